#pragma once
// Opening and reading a file at a path someone else may have put there: a
// final link is never followed, the open never waits (on a FIFO or a device
// put in the file's place), only a regular file is read, never more than a
// limit, and a call a signal interrupts goes on.

#include "platform/files/FileDescriptor.h"

#include <QByteArray>

#include <sys/stat.h>

namespace RegularFile {

// What opening found at the path.
struct Opened {
    enum Outcome {
        opened,     // a regular file, open for reading
        absent,     // nothing at the path
        notRegular, // a link, a FIFO, a device, a folder or a socket
        failed,     // no permission, no descriptor left, an I/O error: error says which
    } outcome = failed;
    FileDescriptor descriptor; // open when opened
    struct stat status {};     // the file's, when opened
    int error = 0;             // errno, when failed
};

Opened open(const QByteArray &path);

// What reading found at the path.
struct Contents {
    enum Outcome {
        read,       // the whole file is in bytes
        absent,     // nothing at the path
        notRegular, // a link, a FIFO, a device, a folder or a socket
        tooLarge,   // its size is over the limit: nothing was read
        failed,     // it could not be opened or read, or it grew past the limit meanwhile (EFBIG)
    } outcome = failed;
    QByteArray bytes;
    FileDescriptor descriptor; // still open when read or tooLarge, for callers that go on with the same file
    struct stat status {};     // the file's once read, or when its size refused it
    int error = 0;             // errno, when failed
};

// The whole file, when it is a regular file of at most limit bytes.
Contents read(const QByteArray &path, qint64 limit);

} // namespace RegularFile
