// Reading a file at a path someone else may have put there, on real files,
// links, FIFOs and folders.

#include "platform/files/RegularFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

using Contents = RegularFile::Contents;

TEST(RegularFile, OnlyARegularFileWithinTheLimitIsRead)
{
    constexpr qint64 limit = 16;
    const struct {
        const char *name;
        std::function<void(const QString &folder, const QString &path)> make;
        Contents::Outcome outcome;
        QByteArray bytes;
    } cases[] = {
        {"missing", [](const QString &, const QString &) {}, Contents::absent, {}},
        {"empty", [](const QString &, const QString &path) { TestFiles::write(path, {}); }, Contents::read, {}},
        {"as long as the limit", [](const QString &, const QString &path) { TestFiles::write(path, "0123456789abcdef"); },
         Contents::read, "0123456789abcdef"},
        {"one byte over the limit",
         [](const QString &, const QString &path) { TestFiles::write(path, "0123456789abcdefg"); }, Contents::tooLarge,
         {}},
        {"link to a regular file",
         [](const QString &folder, const QString &path) {
             TestFiles::write(folder + "/elsewhere", "small");
             ASSERT_TRUE(QFile::link(folder + "/elsewhere", path));
         },
         Contents::notRegular, {}},
        {"dangling link",
         [](const QString &folder, const QString &path) { ASSERT_TRUE(QFile::link(folder + "/nothing", path)); },
         Contents::notRegular, {}},
        // Opened without waiting for a writer that never comes.
        {"FIFO",
         [](const QString &, const QString &path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         Contents::notRegular, {}},
        {"folder", [](const QString &, const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); },
         Contents::notRegular, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("file");
        c.make(folder.path(), path);
        const Contents file = RegularFile::read(QFile::encodeName(path), limit);
        EXPECT_EQ(file.outcome, c.outcome);
        EXPECT_EQ(file.bytes, c.bytes);
        // The file read stays open for whoever goes on with it.
        EXPECT_EQ(file.descriptor.isOpen(), c.outcome == Contents::read || c.outcome == Contents::tooLarge);
    }
}

// A file whose size says nothing of what it holds (as the kernel's own files
// do) is read no further than the limit.
TEST(RegularFile, AFileLongerThanItsSizeSaysIsNotReadPastTheLimit)
{
    const Contents small = RegularFile::read("/proc/self/status", 16);
    ASSERT_EQ(small.status.st_size, 0);
    EXPECT_EQ(small.outcome, Contents::failed);
    EXPECT_EQ(small.error, EFBIG);
    EXPECT_TRUE(small.bytes.isEmpty());

    const Contents whole = RegularFile::read("/proc/self/status", 1024 * 1024);
    EXPECT_EQ(whole.outcome, Contents::read);
    EXPECT_TRUE(whole.bytes.startsWith("Name:"));
}

// The size refuses a file before a byte of it is read: a sparse file far
// over the limit answers at once.
TEST(RegularFile, ASizeOverTheLimitIsRefusedWithoutReading)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("large");
    TestFiles::write(path, "x");
    ASSERT_TRUE(QFile(path).resize(qint64(1) << 30));
    const Contents file = RegularFile::read(QFile::encodeName(path), 1024);
    EXPECT_EQ(file.outcome, Contents::tooLarge);
    EXPECT_EQ(file.status.st_size, qint64(1) << 30);
    EXPECT_EQ(::lseek(file.descriptor.get(), 0, SEEK_CUR), 0);
}

TEST(RegularFile, OpeningTellsWhyAFileCannotBeRead)
{
    QTemporaryDir folder;
    TestFiles::write(folder.filePath("file"), "bytes");
    EXPECT_EQ(RegularFile::open(QFile::encodeName(folder.filePath("file"))).outcome, RegularFile::Opened::opened);
    EXPECT_EQ(RegularFile::open(QFile::encodeName(folder.filePath("missing"))).outcome, RegularFile::Opened::absent);
    // A folder on the way that is a file.
    const RegularFile::Opened below = RegularFile::open(QFile::encodeName(folder.filePath("file/below")));
    EXPECT_EQ(below.outcome, RegularFile::Opened::failed);
    EXPECT_EQ(below.error, ENOTDIR);
}

} // namespace
