#pragma once
// An open file descriptor, closed when it goes out of scope.

#include <unistd.h>

class FileDescriptor {
public:
    // Takes fd (-1 for none).
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};
