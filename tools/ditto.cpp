// ditto --noqtn SOURCE DESTINATION
//
// Copies a bundle tree: symbolic links stay links (never followed), and every
// item keeps its mode, its times and its extended attributes, except the
// quarantine attribute, which is left out. Ownership is kept when running as
// root. When DESTINATION is an existing folder the contents of SOURCE are
// merged into it, as the system tool does. Once everything is written, the
// file system that holds DESTINATION is flushed to disk in one go (every file
// and folder of the copy, and the folder that holds it) before the tool exits
// 0: whoever runs it may then replace the only other copy. Exits 0 on
// success, 1 when any item could not be copied, closed or flushed, 2 on a
// usage error.

#include "CommandLine.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool asRoot = false;

bool fail(const std::string &path, const char *what)
{
    std::fprintf(stderr, "ditto: %s: %s: %s\n", path.c_str(), what, std::strerror(errno));
    return false;
}

// Closes the descriptors handed to it, on threads of its own while the copy
// goes on, and tells whether every close succeeded. The flush to disk is one
// for the whole file system at the end: a flush of each file would wait for
// a journal commit of its own.
class Flusher {
public:
    explicit Flusher(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    ~Flusher() { finish(); }

    // Takes the descriptor; waits while many are in flight, so that the copy
    // never holds more descriptors than that.
    void add(int fd, std::string path)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_queue.size() < maxQueued; });
        m_queue.emplace_back(fd, std::move(path));
        m_ready.notify_one();
    }

    // Waits until everything handed over is closed; false when a close
    // failed (each said on standard error).
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
        return m_ok;
    }

private:
    static constexpr std::size_t maxQueued = 64;

    void work()
    {
        for (;;) {
            std::pair<int, std::string> item;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                item = std::move(m_queue.front());
                m_queue.pop_front();
                m_room.notify_one();
            }
            const bool closed = close(item.first) == 0 || fail(item.second, "close");
            if (!closed) {
                std::lock_guard lock(m_mutex);
                m_ok = false;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::pair<int, std::string>> m_queue;
    bool m_done = false;
    bool m_ok = true;
    std::vector<std::thread> m_threads;
};

Flusher *flusher = nullptr;

bool isQuarantine(const char *name)
{
    return std::strcmp(name, "com.apple.quarantine") == 0 || std::strcmp(name, "user.com.apple.quarantine") == 0;
}

// Set by the hdiutil stand-in on a mounted volume, whose items lose their
// write bits: the mode the item had in the image. The copy gets that mode
// back, as a copy from a real read-only volume would, and not the attribute.
constexpr const char *volumeModeAttribute = "user.ombrel.volume-mode";

std::optional<mode_t> volumeMode(const std::string &from, int in)
{
    char text[16] = {};
    const ssize_t length = in >= 0 ? fgetxattr(in, volumeModeAttribute, text, sizeof text - 1)
                                   : lgetxattr(from.c_str(), volumeModeAttribute, text, sizeof text - 1);
    if (length <= 0)
        return std::nullopt;
    char *end = nullptr;
    const unsigned long mode = std::strtoul(text, &end, 10);
    if (end != text + length || mode > 0777)
        return std::nullopt;
    return static_cast<mode_t>(mode);
}

// Extended attributes of the item itself (never of a link's target), through
// a descriptor where there is one. A file system without attribute support
// simply has none to copy.
bool copyAttributes(const std::string &from, const std::string &to, int in, int out)
{
    auto list = [&](char *names, size_t size) {
        return in >= 0 ? flistxattr(in, names, size) : llistxattr(from.c_str(), names, size);
    };
    auto get = [&](const char *name, void *value, size_t size) {
        return in >= 0 ? fgetxattr(in, name, value, size) : lgetxattr(from.c_str(), name, value, size);
    };
    auto set = [&](const char *name, const void *value, size_t size) {
        return out >= 0 ? fsetxattr(out, name, value, size, 0) : lsetxattr(to.c_str(), name, value, size, 0);
    };
    char small[1024];
    ssize_t size = list(small, sizeof small);
    std::vector<char> large;
    const char *names = small;
    if (size < 0 && errno == ERANGE) {
        size = list(nullptr, 0);
        if (size >= 0) {
            large.resize(static_cast<size_t>(size) + 1);
            size = list(large.data(), large.size());
            names = large.data();
        }
    }
    if (size < 0)
        return errno == ENOTSUP || errno == ENODATA ? true : fail(from, "list attributes");
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char *name = names + at;
        if (isQuarantine(name) || std::strcmp(name, volumeModeAttribute) == 0)
            continue;
        ssize_t length = get(name, nullptr, 0);
        if (length < 0)
            return fail(from, "read attribute");
        std::vector<char> value(static_cast<size_t>(length) + 1);
        length = get(name, value.data(), value.size());
        if (length < 0)
            return fail(from, "read attribute");
        if (set(name, value.data(), static_cast<size_t>(length)) != 0) {
            // Unprivileged users cannot set attributes outside the user
            // namespace (security.*, trusted.*); those are not the bundle's.
            if (!asRoot && std::strncmp(name, "user.", 5) != 0)
                continue;
            return fail(to, "write attribute");
        }
    }
    return true;
}

// Owner (root only), mode and times, applied after the item's contents so that
// a read-only source folder still gets filled. Descriptors (-1 for none) save
// the path lookups.
bool copyMetadata(const std::string &from, const std::string &to, const struct stat &info, int in = -1,
                  int out = -1)
{
    if (asRoot && (out >= 0 ? fchown(out, info.st_uid, info.st_gid) : lchown(to.c_str(), info.st_uid, info.st_gid)) != 0)
        return fail(to, "set owner");
    if (!copyAttributes(from, to, in, out))
        return false;
    const mode_t mode = volumeMode(from, in).value_or(info.st_mode & 07777);
    if (!S_ISLNK(info.st_mode) && (out >= 0 ? fchmod(out, mode) : chmod(to.c_str(), mode)) != 0)
        return fail(to, "set mode");
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if ((out >= 0 ? futimens(out, times) : utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW)) != 0)
        return fail(to, "set times");
    return true;
}

bool copyContents(int in, int out, off_t size, const std::string &from)
{
    off_t left = size;
    while (left > 0) {
        ssize_t moved = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (moved < 0) {
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                break;
            return fail(from, "copy");
        }
        if (moved == 0)
            break;
        left -= moved;
    }
    if (left == 0)
        return true;
    // Plain reads for what copy_file_range would not do, and for a file that
    // changed size while it was copied.
    static thread_local std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(from, "read");
        }
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return fail(from, "write");
            }
            done += put;
        }
    }
}

bool copyFile(const std::string &from, const std::string &to, const struct stat &info)
{
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(from, "open");
    // O_EXCL with O_NOFOLLOW: never write through something already there.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST && unlink(to.c_str()) == 0)
        out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return fail(to, "create");
    }
    const bool ok = copyContents(in, out, info.st_size, from) && copyMetadata(from, to, info, in, out);
    close(in);
    if (!ok) {
        close(out);
        return false;
    }
    flusher->add(out, to);
    return true;
}

bool copyLink(const std::string &from, const std::string &to, const struct stat &info)
{
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    ssize_t length = readlink(from.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size())
        return fail(from, "read link");
    target[static_cast<size_t>(length)] = '\0';
    unlink(to.c_str());
    if (symlink(target.data(), to.c_str()) != 0)
        return fail(to, "make link");
    return copyMetadata(from, to, info);
}

bool copyItem(const std::string &from, const std::string &to);

bool copyFolder(const std::string &from, const std::string &to, const struct stat &info)
{
    struct stat existing;
    if (lstat(to.c_str(), &existing) == 0) {
        if (!S_ISDIR(existing.st_mode)) {
            errno = ENOTDIR;
            return fail(to, "merge");
        }
    } else if (mkdir(to.c_str(), 0700) != 0) {
        return fail(to, "make folder");
    } else if (chmod(to.c_str(), 0700) != 0) {
        return fail(to, "set mode");
    }
    DIR *folder = opendir(from.c_str());
    if (!folder)
        return fail(from, "open folder");
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent *entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    bool listed = errno == 0;
    closedir(folder);
    if (!listed)
        return fail(from, "list folder");
    for (const std::string &name : names)
        if (!copyItem(from + "/" + name, to + "/" + name))
            return false;
    // Links and FIFOs have no descriptor to flush: their folder's flush
    // takes them along.
    const int out = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0)
        return fail(to, "open folder");
    if (!copyMetadata(from, to, info, -1, out)) {
        close(out);
        return false;
    }
    flusher->add(out, to);
    return true;
}

// Every file and folder of the copy, and DESTINATION's entry in its folder:
// the whole file system that holds that folder, flushed in one go.
bool flushFileSystemOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string::size_type slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(parent, "open folder");
    const bool flushed = syncfs(fd) == 0 || fail(parent, "flush");
    close(fd);
    return flushed;
}

bool copyItem(const std::string &from, const std::string &to)
{
    struct stat info;
    if (lstat(from.c_str(), &info) != 0)
        return fail(from, "stat");
    if (S_ISDIR(info.st_mode))
        return copyFolder(from, to, info);
    if (S_ISREG(info.st_mode))
        return copyFile(from, to, info);
    if (S_ISLNK(info.st_mode))
        return copyLink(from, to, info);
    if (S_ISFIFO(info.st_mode)) {
        unlink(to.c_str());
        if (mkfifo(to.c_str(), 0600) != 0)
            return fail(to, "make fifo");
        return copyMetadata(from, to, info);
    }
    errno = ENOTSUP;
    return fail(from, "kind of item");
}

} // namespace

int main(int argc, char **argv)
{
    // The quarantine attribute is always left out; the flag is accepted so
    // that callers can say so explicitly.
    const QCommandLineOption noQuarantine(QStringLiteral("noqtn"));
    QCommandLineParser parser;
    if (!CommandLine::parse(parser, {noQuarantine}, CommandLine::arguments(argc, argv)))
        return std::fprintf(stderr, "ditto: %s\n", qPrintable(parser.errorText())), 2;
    const QStringList paths = parser.positionalArguments();
    if (paths.size() != 2 || paths[0].isEmpty() || paths[1].isEmpty())
        return std::fprintf(stderr, "usage: ditto [--noqtn] source destination\n"), 2;
    umask(0);
    asRoot = geteuid() == 0;
    Flusher flushing(16);
    flusher = &flushing;
    const std::string to = QFile::encodeName(paths[1]).toStdString();
    const bool copied = copyItem(QFile::encodeName(paths[0]).toStdString(), to);
    const bool closed = flushing.finish();
    return copied && closed && flushFileSystemOf(to) ? 0 : 1;
}
