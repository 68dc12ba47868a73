/*
 * Opens a path, then checks the type on the open descriptor rather than on the path, so the file
 * judged is the very file read. read() builds on open(): it passes on the outcomes that end there,
 * refuses a size over the limit, and otherwise gathers bytes until the end of the file.
 */
#include "platform/files/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace RegularFile {

Opened open(const QByteArray &path)
{
    Opened file;
    int fd = -1;
    do
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // O_NOFOLLOW refuses a final link with ELOOP.
        file.outcome = errno == ENOENT ? Opened::absent : errno == ELOOP ? Opened::notRegular : Opened::failed;
        file.error = errno;
        return file;
    }
    file.descriptor.reset(fd);
    if (::fstat(fd, &file.status) != 0) {
        // Saved before reset(), whose close() may change errno; outcome keeps its initial value,
        // failed.
        file.error = errno;
        file.descriptor.reset();
        return file;
    }
    if (!S_ISREG(file.status.st_mode)) {
        file.outcome = Opened::notRegular;
        file.descriptor.reset();
        return file;
    }
    file.outcome = Opened::opened;
    return file;
}

Contents read(const QByteArray &path, qint64 limit)
{
    Opened opened = open(path);
    Contents file;
    file.status = opened.status;
    file.error = opened.error;
    switch (opened.outcome) {
    case Opened::absent:
        file.outcome = Contents::absent;
        return file;
    case Opened::notRegular:
        file.outcome = Contents::notRegular;
        return file;
    case Opened::failed:
        file.outcome = Contents::failed;
        return file;
    case Opened::opened:
        break;
    }
    file.descriptor = std::move(opened.descriptor);
    if (file.status.st_size > limit) {
        file.outcome = Contents::tooLarge;
        return file;
    }
    // The size may change while reading: never more than the limit is read.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.descriptor.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11 fails with
        // EFBIG. The read of 0 at the end adds nothing, so a file of exactly limit bytes passes.
        if (n < 0 || file.bytes.size() + n > limit) {
            file.outcome = Contents::failed;
            file.error = n < 0 ? errno : EFBIG;
            file.bytes.clear();
            return file;
        }
        if (n == 0)
            break;
        file.bytes.append(buffer, n);
    }
    // Taken again because the file may have changed since open() looked: status then describes it
    // as it was after the last read.
    if (::fstat(file.descriptor.get(), &file.status) != 0) {
        file.outcome = Contents::failed;
        file.error = errno;
        file.bytes.clear();
        return file;
    }
    file.outcome = Contents::read;
    return file;
}

} // namespace RegularFile
