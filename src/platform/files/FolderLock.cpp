#include "platform/files/FolderLock.h"

#include <QFile>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderLock::takeAlone()
{
    return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

bool FolderLock::share(const std::stop_token &stop)
{
    using namespace std::chrono_literals;
    if (m_fd < 0)
        return false;
    // Looked at again and again rather than waited for in the call, so that a
    // stop ends the wait.
    while (::flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
        if (stop.stop_requested())
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
