// The ditto stand-in and copying the application with progress.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/CopyApp.h"
#include "support/TestFiles.h"
#include "values/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace Fixtures;

namespace {

struct stat lstatOf(const QString &path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// The value has no terminating zero, so the returned length decides where it ends. A missing
// attribute and one longer than 256 bytes both make the call fail and read as empty, the same as
// an attribute set to nothing.
QByteArray attribute(const QString &path, const char *name)
{
    char value[256];
    const ssize_t length = lgetxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return length < 0 ? QByteArray() : QByteArray(value, length);
}

// Not every file system takes user attributes, so this tries to set one and lets the test skip
// those checks where it fails. On success the probe attribute stays on the file.
bool hasAttributeSupport(const QString &path)
{
    return lsetxattr(QFile::encodeName(path).constData(), "user.ombrel.probe", "1", 1, 0) == 0;
}

} // namespace

TEST(Ditto, CopiesLinksModesTimesAndAttributesButNotQuarantine)
{
    Sandbox box;
    const QString source = box.file("Source.app");
    TestFiles::write(source + "/Contents/MacOS/Ombrel", "#!/bin/sh\n");
    TestFiles::write(source + "/Contents/Resources/.hidden", "secret");
    // The seven odd bytes leave a short last block, so a copy working in round blocks has to get
    // its end right too.
    TestFiles::write(source + "/Contents/Resources/big.bin", QByteArray(3 * 1024 * 1024 + 7, 'x'));
    // An unusual mode, one that a newly created file would hardly get by default.
    chmod(QFile::encodeName(source + "/Contents/MacOS/Ombrel").constData(), 0751);
    // The target is relative to Contents, so the same link text leads to the source's file in the
    // source and to the copy's file in the copy.
    QFile::link("Resources/big.bin", source + "/Contents/link");
    QFile::link("/nonexistent/target", source + "/Contents/dangling");
    // The first entry is the access time, the second the modification time. The nanoseconds show
    // whether times are carried over more finely than whole seconds.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
    utimensat(AT_FDCWD, QFile::encodeName(source + "/Contents/Resources/big.bin").constData(), old, 0);
    // Without AT_SYMLINK_NOFOLLOW this would set the time of big.bin and leave the link's own time
    // as it was.
    utimensat(AT_FDCWD, QFile::encodeName(source + "/Contents/link").constData(), old, AT_SYMLINK_NOFOLLOW);
    const bool attributes = hasAttributeSupport(source + "/Contents/MacOS/Ombrel");
    if (attributes) {
        lsetxattr(QFile::encodeName(source + "/Contents/MacOS/Ombrel").constData(), "user.kept", "yes", 3, 0);
        lsetxattr(QFile::encodeName(source + "/Contents/MacOS/Ombrel").constData(), "user.com.apple.quarantine",
                  "0081;x", 6, 0);
    }
    // A read-only source tree, as a mounted image is.
    chmod(QFile::encodeName(source + "/Contents/Resources").constData(), 0555);
    // The modes come last because an ordinary user can create nothing in a 0555 folder. The copy
    // faces the same order: its folders must be filled before they take on the mode of the source.
    chmod(QFile::encodeName(source + "/Contents").constData(), 0555);

    const QString copy = box.file("Copy.app");
    ASSERT_EQ(runProgram(tool("ditto"), {"--noqtn", source, copy}), 0);

    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(lstatOf(copy + "/Contents").st_mode & 07777, 0555u);
    EXPECT_EQ(lstatOf(copy + "/Contents/MacOS/Ombrel").st_mode & 07777, 0751u);
    EXPECT_TRUE(S_ISLNK(lstatOf(copy + "/Contents/link").st_mode));
    // symLinkTarget returns an absolute path resolved from where the link lies. A link rewritten
    // to point into the source tree would give a path under Source.app instead.
    EXPECT_EQ(QFile::symLinkTarget(copy + "/Contents/link"), copy + "/Contents/Resources/big.bin");
    EXPECT_TRUE(S_ISLNK(lstatOf(copy + "/Contents/dangling").st_mode));
    EXPECT_EQ(lstatOf(copy + "/Contents/link").st_mtim.tv_sec, 1000000000);
    const struct stat big = lstatOf(copy + "/Contents/Resources/big.bin");
    EXPECT_EQ(big.st_size, 3 * 1024 * 1024 + 7);
    EXPECT_EQ(big.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(big.st_mtim.tv_nsec, 123456789);
    QFile hidden(copy + "/Contents/Resources/.hidden");
    ASSERT_TRUE(hidden.open(QIODevice::ReadOnly));
    EXPECT_EQ(hidden.readAll(), "secret");
    if (attributes) {
        EXPECT_EQ(attribute(copy + "/Contents/MacOS/Ombrel", "user.kept"), "yes");
        EXPECT_TRUE(attribute(copy + "/Contents/MacOS/Ombrel", "user.com.apple.quarantine").isEmpty());
    }
    // Gives the owner write permission again in both trees, as the entries of a 0555 folder cannot
    // be deleted by an ordinary user.
    chmod(QFile::encodeName(source + "/Contents").constData(), 0755);
    chmod(QFile::encodeName(source + "/Contents/Resources").constData(), 0755);
    chmod(QFile::encodeName(copy + "/Contents").constData(), 0755);
    chmod(QFile::encodeName(copy + "/Contents/Resources").constData(), 0755);
}

// Exit status 2 means wrong usage, and another non-zero status means that the copy itself failed.
// The usage cases are a single path, an option the tool does not take and a third path.
TEST(Ditto, RejectsBadUsageAndMissingSources)
{
    Sandbox box;
    TestFiles::write(box.file("A.app/file"), "a");
    const struct {
        QStringList arguments;
        bool usage;
    } cases[] = {
        {{"--noqtn", box.file("A.app")}, true},
        {{"--noqtn", "--rsrc", box.file("A.app"), box.file("B.app")}, true},
        {{"--noqtn", box.file("A.app"), box.file("B.app"), box.file("C.app")}, true},
        {{"--noqtn", box.file("Missing.app"), box.file("B.app")}, false},
    };
    for (const auto &c : cases) {
        const int status = runProgram(tool("ditto"), c.arguments);
        EXPECT_NE(status, 0) << c.arguments.join(' ').toStdString();
        // Comparing two booleans checks both directions: a usage error must give 2, and a missing
        // source must give something else.
        EXPECT_EQ(status == 2, c.usage) << c.arguments.join(' ').toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(box.file("B.app")));
}

// The expected 123 is 100 + 20 + 3, with the hidden folder counted. Following link-to-file would
// add 10,000 bytes, and following link-to-folder would lead back to the sandbox that holds the
// tree being measured.
TEST(ByteSize, CountsRegularFilesOnlyWithoutFollowingLinks)
{
    Sandbox box;
    TestFiles::write(box.file("outside.bin"), QByteArray(10000, 'x'));
    TestFiles::write(box.file("A.app/Contents/a"), QByteArray(100, 'a'));
    TestFiles::write(box.file("A.app/Contents/.hidden/b"), QByteArray(20, 'b'));
    TestFiles::write(box.file("A.app/Contents/Frameworks/X.framework/c"), QByteArray(3, 'c'));
    QFile::link(box.file("outside.bin"), box.file("A.app/Contents/link-to-file"));
    QFile::link(box.path(), box.file("A.app/Contents/link-to-folder"));

    EXPECT_EQ(Placement::byteSize(QUrl::fromLocalFile(box.file("A.app"))), 123);
    // A tree that does not exist measures 0 and raises no error, which lets a copy be watched
    // before its first file appears.
    EXPECT_EQ(Placement::byteSize(QUrl::fromLocalFile(box.file("Missing.app"))), 0);
}

// The share is spread over 0.35 to 0.85. With 50 of 100 bytes present it is 0.35 + 0.5 × 0.5 =
// 0.6; with 50 bytes against a total of 1 it stops at 0.85; with no destination yet it is 0.35.
TEST(WatchCopy, ReportsTheShareCopiedCappedAtTheEndOfItsRange)
{
    Sandbox box;
    TestFiles::write(box.file("Copy.app/a"), QByteArray(50, 'a'));
    const struct {
        QString destination;
        double total;
        double first;
    } cases[] = {
        {box.file("Copy.app"), 100, 0.6},
        {box.file("Copy.app"), 1, 0.85}, // a copy larger than measured
        {box.file("NotYet.app"), 100, 0.35},
    };
    for (const auto &c : cases) {
        std::stop_source stop;
        std::vector<double> samples;
        std::optional<Qt::HANDLE> thread;
        // The watch goes on sampling until it is stopped. The second sample requests the stop, so
        // exactly two samples also show that none follows it and that the wait ends normally,
        // without an exception.
        TestSupport::await(Placement::watchCopy(
            QUrl::fromLocalFile(c.destination), c.total,
            [&](double value) {
                samples.push_back(value);
                thread = QThread::currentThreadId();
                if (samples.size() == 2)
                    stop.request_stop();
            },
            stop.get_token()));
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_DOUBLE_EQ(samples[0], c.first);
        // The callback must run on the thread that awaits the watch, since callers touch their own
        // state in it without locking.
        EXPECT_EQ(thread, QThread::currentThreadId());
    }
}

TEST(CopyApp, CopiesVerifiesAndReportsProgressOnTheGuiThread)
{
    Sandbox box;
    makeBundle(box.file("Source.app"), "com.veltrox.ombrel", "2.0", 8 * 1024 * 1024);
    const QString destination = box.file(".Ombrel-incoming-X.app");
    std::vector<double> reported;
    bool progressOffGui = false;
    // The verifier runs on another thread, so what it writes is atomic. The progress callback
    // belongs to the GUI thread and fills plain variables.
    std::atomic<bool> verifyOnGui = false;
    std::atomic<int> verified = 0;
    TestSupport::await(Placement::copyApp(
        QUrl::fromLocalFile(box.file("Source.app")), QUrl::fromLocalFile(destination),
        [&](const QUrl &bundle, const std::stop_token &) {
            verifyOnGui = QThread::currentThread() == qApp->thread();
            ++verified;
            // Accepts only the destination, so handing the verifier the source or some other path
            // would make the copy fail.
            return bundle.toLocalFile() == destination;
        },
        [&](double value) {
            progressOffGui |= QThread::currentThread() != qApp->thread();
            reported.push_back(value);
        }));

    EXPECT_EQ(verified, 1);
    EXPECT_FALSE(verifyOnGui);
    EXPECT_FALSE(progressOffGui);
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 0.9), 1);
    // Leaving out the single 0.9, the values must stay within the range of the copying step.
    for (double value : reported)
        if (value != 0.9) {
            EXPECT_GE(value, 0.35);
            EXPECT_LE(value, 0.85);
        }
    EXPECT_EQ(Placement::byteSize(QUrl::fromLocalFile(destination)),
              Placement::byteSize(QUrl::fromLocalFile(box.file("Source.app"))));
    EXPECT_EQ(versionOf(destination), "2.0");
}

// The three cases fail at different points: the verifier refuses a complete copy, the source does
// not exist, and the tool stops partway. In the last two the verifier would say yes, so the
// expected failure can only come from the copying.
TEST(CopyApp, RemovesTheDestinationOnEveryFailure)
{
    Sandbox box;
    makeBundle(box.file("Source.app"), "com.veltrox.ombrel", "2.0");
    // A socket is something the copy tool cannot copy, found after part of
    // the tree has already been written.
    makeBundle(box.file("Partial.app"), "com.veltrox.ombrel", "2.0");
    // The socket file exists only while the server listens, so this object has to outlive the loop
    // below.
    QLocalServer socket;
    ASSERT_TRUE(socket.listen(box.file("Partial.app/Contents/zz.socket")));

    const struct {
        QString source;
        bool genuine;
        AppInstall::Failure expected;
    } cases[] = {
        {box.file("Source.app"), false, AppInstall::Failure::notOurs},
        {box.file("Missing.app"), true, AppInstall::Failure::replace},
        {box.file("Partial.app"), true, AppInstall::Failure::replace},
    };
    for (const auto &c : cases) {
        const QString destination = box.file("Copy.app");
        std::vector<double> reported;
        try {
            TestSupport::await(Placement::copyApp(
                QUrl::fromLocalFile(c.source), QUrl::fromLocalFile(destination),
                [&](const QUrl &, const std::stop_token &) { return c.genuine; },
                [&](double value) { reported.push_back(value); }));
            ADD_FAILURE() << "copy of " << c.source.toStdString() << " succeeded";
        } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
            EXPECT_EQ(failure, c.expected) << c.source.toStdString();
        }
        // The cases share one destination, so this also makes sure that the next one starts
        // without remains of the last.
        EXPECT_FALSE(QFileInfo::exists(destination)) << c.source.toStdString();
        // Even where all bytes were copied and only the verifier refused, 0.9 must not have been
        // reported.
        EXPECT_EQ(std::count(reported.begin(), reported.end(), 0.9), 0);
    }
}
