#include "platform/system/Trash.h"

#include "runtime/Tasks.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

namespace Trash {

bool moveToTrash(const QString &path)
{
    return QFile::moveToTrash(path);
}

void recycle(const QStringList &paths, std::function<void()> completion)
{
    QThreadPool *pool = Tasks::pool();
    pool->start([paths, completion = std::move(completion)] {
        for (const QString &path : paths)
            QFile::moveToTrash(path);
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, completion, Qt::QueuedConnection);
    });
}

} // namespace Trash
