#include "platform/files/RunFolder.h"

#include "platform/files/FileDescriptor.h"

#include <QFile>
#include <QUuid>

#include <cstdlib>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunFolder {

namespace {

struct Held {
    QString path;
    FileDescriptor descriptor;
};

// The folder at path is the one the descriptor holds.
bool stillThere(const Held &held)
{
    struct stat atPath {};
    struct stat opened {};
    return ::lstat(QFile::encodeName(held.path).constData(), &atPath) == 0
           && ::fstat(held.descriptor.get(), &opened) == 0 && atPath.st_dev == opened.st_dev
           && atPath.st_ino == opened.st_ino;
}

Held make(const QString &temporaryFolder)
{
    Held held;
    for (int attempt = 0; attempt < 8; ++attempt) {
        held.path = temporaryFolder + u'/' + QLatin1String(prefix)
                    + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QByteArray path = QFile::encodeName(held.path);
        if (::mkdir(path.constData(), 0700) != 0)
            break;
        // Another start finishing what ended runs left may have locked (and
        // removed) it in the moment before the lock: a new one is made then.
        held.descriptor.reset(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held.descriptor.isOpen() && ::flock(held.descriptor.get(), LOCK_EX | LOCK_NB) == 0 && stillThere(held))
            return held;
        held.descriptor.reset();
    }
    return held;
}

std::mutex guard;
// Kept to the end of the process, so the locks are never let go before.
auto *const folders = new std::map<QString, Held>();

// A run that ends as it should leaves no empty folder behind; what still
// holds something stays for a later start.
void removeEmpty()
{
    const std::lock_guard lock(guard);
    for (const auto &[temporary, held] : *folders)
        if (held.descriptor.isOpen() && stillThere(held))
            ::rmdir(QFile::encodeName(held.path).constData());
}

} // namespace

QString in(const QString &temporaryFolder)
{
    static const bool atExit = std::atexit(removeEmpty) == 0;
    Q_UNUSED(atExit);
    const std::lock_guard lock(guard);
    Held &held = (*folders)[temporaryFolder];
    if (!held.descriptor.isOpen() || !stillThere(held))
        held = make(temporaryFolder);
    return held.path;
}

} // namespace RunFolder
