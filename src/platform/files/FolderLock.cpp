#include "platform/files/FolderLock.h"

#include <QFile>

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

bool FolderLock::share(std::chrono::milliseconds patience)
{
    using namespace std::chrono_literals;
    if (m_fd < 0)
        return false;
    // Looked at again and again rather than waited for in the call, so that
    // whoever holds it alone cannot hold this run up for longer than patience.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
