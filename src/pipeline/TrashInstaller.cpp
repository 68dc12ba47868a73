/*
 * Finds the bundle's real location, checks that it is the installer, and moves it to the Trash,
 * falling back to a recycle that reports back through a callback. The checks and both moves use
 * the same resolved path, so the item checked is the item moved. While the recycle runs, the event
 * loop is turned in short slices until the callback or the deadline.
 */
#include "pipeline/TrashInstaller.h"

#include "deployment/Deployment.h"
#include "platform/system/Bundle.h"
#include "platform/system/Trash.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace Placement {
namespace {

using IsTranslocated = bool (*)(const char *path, bool *isTranslocated, void **error);
using CreateOriginalPath = char *(*)(const char *path, void **error);

} // namespace

QUrl resolveTranslocation(const QUrl &url, const char *library)
{
    void *handle = dlopen(library, RTLD_LAZY);
    if (!handle)
        return url;
    auto isTranslocated = reinterpret_cast<IsTranslocated>(dlsym(handle, "SecTranslocateIsTranslocatedURL"));
    auto createOriginalPath =
        reinterpret_cast<CreateOriginalPath>(dlsym(handle, "SecTranslocateCreateOriginalPathForURL"));
    if (!isTranslocated || !createOriginalPath)
        return url;

    const QByteArray path = QFile::encodeName(url.toLocalFile());
    bool translocated = false;
    // A failed query and a bundle that isn't translocated both keep the given URL.
    if (!isTranslocated(path.constData(), &translocated, nullptr) || !translocated)
        return url;
    char *original = createOriginalPath(path.constData(), nullptr);
    if (!original)
        return url;
    // decodeName builds its own string, so the buffer can be freed right after.
    const QUrl resolved = QUrl::fromLocalFile(QFile::decodeName(original));
    std::free(original);
    return resolved;
}

void trashInstaller(const QUrl &bundle)
{
    trashInstaller(bundle, TrashServices());
}

void trashInstaller(const QUrl &given, const TrashServices &chosen)
{
    TrashServices services = chosen;
    if (!services.moveToTrash)
        services.moveToTrash = Trash::moveToTrash;
    if (!services.recycle)
        services.recycle = Trash::recycle;

    const QUrl bundle = resolveTranslocation(given, services.library);
    // cleanPath drops a trailing slash, without which the suffix test below would see an empty
    // name: "/x/A.app/" becomes "/x/A.app".
    const QString path = QDir::cleanPath(bundle.toLocalFile());
    const std::optional<QString> identifier = Bundle::at(path).bundleIdentifier();
    if (QFileInfo(path).suffix() != QLatin1String("app"))
        return;
    // A missing identifier is an empty optional, which equals no string, so such a bundle stays
    // where it is.
    if (identifier != QString::fromUtf8(Deployment::installerBundleIdentifier))
        return;
    // One deadline for both steps: a direct move that hangs leaves the
    // recycle no time to be waited for.
    const QDeadlineTimer deadline(services.wait);
    if (services.moveToTrash(path, deadline))
        return;

    // The completion may arrive after the wait gave up, so it shares the flag.
    auto done = std::make_shared<bool>(false);
    services.recycle({path}, [done] { *done = true; });
    // One slice handles whatever arrives first, at the latest the timer's end.
    QTimer slice;
    slice.setSingleShot(true);
    while (!*done && !deadline.hasExpired()) {
        // The slice never outlasts the deadline: with 20 ms left the timer runs 20 ms, not 50.
        slice.start(int(std::min<qint64>(50, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

} // namespace Placement
