// GIO first: its headers use "signals" as a plain name, which Qt makes a keyword.
#include "platform/system/Gio.h"

#include "platform/system/Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Trash {

bool moveNow(const QString &path)
{
    // GIO takes the data folder as it finds it; a relative one would put a
    // Trash into whatever the working folder is.
    const Gio::Library *gio = Gio::library();
    if (!gio || !QDir::isAbsolutePath(QFile::decodeName(gio->get_user_data_dir())) || !QDir::isAbsolutePath(path))
        return false;
    // The local file system's own implementation: no desktop service is
    // asked to find the file.
    GFile *file = gio->vfs_get_file_for_path(gio->vfs_get_local(), QFile::encodeName(path).constData());
    GError *error = nullptr;
    const bool trashed = gio->file_trash(file, nullptr, &error);
    if (error)
        gio->error_free(error);
    gio->object_unref(file);
    return trashed;
}

bool moveToTrash(const QString &path, QDeadlineTimer deadline)
{
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<bool> trashed;
    };
    // Shared with the thread, which may outlive this call.
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, path] {
        const bool trashed = moveNow(path);
        const std::lock_guard lock(outcome->mutex);
        outcome->trashed = trashed;
        outcome->ended.notify_all();
    }).detach();

    std::unique_lock lock(outcome->mutex);
    outcome->ended.wait_until(lock, deadline.deadline<std::chrono::steady_clock>(),
                              [&] { return outcome->trashed.has_value(); });
    return outcome->trashed.value_or(false);
}

void recycle(const QStringList &paths, std::function<void()> completion)
{
    // A thread of its own rather than a pool's: a move that never ends must
    // hold neither other work nor the program's exit, which waits for pools.
    std::thread([paths, completion = std::move(completion)] {
        for (const QString &path : paths)
            moveNow(path);
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, completion, Qt::QueuedConnection);
    }).detach();
}

} // namespace Trash
