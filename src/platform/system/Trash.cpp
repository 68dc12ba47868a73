#include "platform/system/Trash.h"

#include "runtime/Tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMetaObject>

namespace Trash {

bool moveToTrash(const QString &path)
{
    // Qt makes the home Trash only inside a data folder that exists; a fresh
    // account may not have one yet.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        return false;
    // When it finds no Trash, Qt may fall back to "files/" under the working
    // folder; the item goes back where it was, and that is no trashing.
    if (QDir::isRelativePath(inTrash)) {
        QDir().rename(inTrash, path);
        QFile::remove(QStringLiteral("info/") + QFileInfo(inTrash).fileName() + QStringLiteral(".trashinfo"));
        return false;
    }
    return true;
}

void recycle(const QStringList &paths, std::function<void()> completion)
{
    QThreadPool *pool = Tasks::pool();
    pool->start([paths, completion = std::move(completion)] {
        for (const QString &path : paths)
            moveToTrash(path);
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, completion, Qt::QueuedConnection);
    });
}

} // namespace Trash
