// The shared file operations on real files.

#include "platform/files/FileOperations.h"
#include "platform/files/RunFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(FileOperations, RemoveIgnoresErrorsAndTakesWholeTrees)
{
    QTemporaryDir folder;
    TestFiles::write(folder.filePath("tree/a/b/c"), "x");
    QFile::link(folder.filePath("tree"), folder.filePath("link"));
    // The link points to a folder with content, so following it would empty the tree; the next two
    // checks tell the two outcomes apart.
    FileOperations::remove(folder.filePath("link"));
    EXPECT_FALSE(QFileInfo(folder.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("tree/a/b/c")));
    FileOperations::remove(folder.filePath("tree"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tree")));
    // There is nothing to check afterwards: the call only has to come back quietly when the name
    // does not exist.
    FileOperations::remove(folder.filePath("missing"));
}

TEST(FileOperations, RemoveTakesATreeDeeperThanAnyPathAndKeepsWhatLinksPointTo)
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    TestFiles::write(elsewhere.filePath("kept"), "kept");
    // 10,000 folders deep: far past the longest path and the descriptors a
    // process may hold; a link to elsewhere and a locked folder at the bottom.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder.filePath("tree")).constData(), 0700), 0);
    int fd = ::open(QFile::encodeName(folder.filePath("tree")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each round makes and opens "d" relative to the folder above, then closes that one, so a
    // single descriptor is held and no path grows with the depth. A failed openat leaves -1 in fd,
    // which ends the loop and is caught by the assertion after it.
    for (int depth = 0; depth < 10000 && fd >= 0; ++depth) {
        ::mkdirat(fd, "d", 0700);
        const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = inner;
    }
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::symlinkat(QFile::encodeName(elsewhere.path()).constData(), fd, "link"), 0);
    // The folder starts at 0700 so that a file can be put inside, and only then drops to 0500.
    // Without write permission an ordinary user cannot unlink that file until the mode is changed,
    // so the removal has to deal with it; root is not held back by the mode.
    ASSERT_EQ(::mkdirat(fd, "locked", 0700), 0);
    ::close(::openat(fd, "locked/file", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ::fchmodat(fd, "locked", 0500, 0);
    ::close(fd);

    // This form reports success, unlike the plain call in the test above. True must mean that the
    // whole chain went, including the link and the locked folder at its end.
    EXPECT_TRUE(FileOperations::remove(folder.filePath("tree"), {}));
    EXPECT_FALSE(FileOperations::exists(folder.filePath("tree")));
    EXPECT_EQ(TestFiles::read(elsewhere.filePath("kept")), "kept");
}

TEST(FileOperations, TemporaryItemsLieInAFolderOfTheRunsOwnThatItAloneHolds)
{
    QTemporaryDir temporary;
    const QString folder = RunFolder::in(temporary.path());
    EXPECT_EQ(QFileInfo(folder).path(), temporary.path());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(RunFolder::prefix));
    // A second request for the same parent gives the folder already made, not another one.
    EXPECT_EQ(RunFolder::in(temporary.path()), folder);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700 with none of
    // them set.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Nobody else takes it, alone or shared, while the run lives.
    const int other = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A lock belongs to the opened file, so this second open competes with the run's own even
    // within one process. A shared request is refused only where an exclusive lock is held, and
    // LOCK_NB makes the refusal immediate instead of a wait.
    EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
    ::close(other);
    // Removed from under it, it is made anew.
    QDir(folder).removeRecursively();
    // The same call that gave back the known folder earlier must now notice that it is gone; the
    // replacement also gets a different name.
    const QString again = RunFolder::in(temporary.path());
    EXPECT_NE(again, folder);
    EXPECT_TRUE(QFileInfo(again).isDir());
}

TEST(FileOperations, RemoveLeavesAnotherFileSystemMountedInside)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root (CI runs as root)";
    QTemporaryDir folder;
    // The mount lies two levels down, so the removal meets it on its way through the tree and not
    // at the start.
    const QByteArray mountPoint = QFile::encodeName(folder.filePath("tree/a/mounted"));
    QDir().mkpath(QFile::decodeName(mountPoint));
    ASSERT_EQ(::mount("ombrel-test", mountPoint.constData(), "tmpfs", 0, "size=1m"), 0);
    TestFiles::write(QFile::decodeName(mountPoint) + "/data", "theirs");
    TestFiles::write(folder.filePath("tree/b/ours"), "ours");

    // The result is false because tree, a and mounted have to stay, yet the work does not stop
    // there: the sibling tree/b is still removed, as checked below.
    EXPECT_FALSE(FileOperations::remove(folder.filePath("tree"), {}));
    EXPECT_EQ(TestFiles::read(QFile::decodeName(mountPoint) + "/data"), "theirs");
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tree/b")));
    // A mount point itself is not ours to enter either.
    EXPECT_FALSE(FileOperations::remove(QFile::decodeName(mountPoint), {}));
    EXPECT_EQ(TestFiles::read(QFile::decodeName(mountPoint) + "/data"), "theirs");
    ::umount2(mountPoint.constData(), MNT_DETACH);
}

TEST(FileOperations, MoveNeverReplacesAndExchangeSwapsInOneStep)
{
    QTemporaryDir folder;
    const QString a = folder.filePath("a"), b = folder.filePath("b"), c = folder.filePath("c");
    TestFiles::write(a, "A");
    TestFiles::write(b, "B");
    // The refusal must leave the target's content alone; b still reads "B" afterwards.
    EXPECT_FALSE(FileOperations::move(a, b));
    EXPECT_EQ(TestFiles::read(b), "B");
    EXPECT_TRUE(FileOperations::exchange(a, b));
    EXPECT_EQ(TestFiles::read(a), "B");
    EXPECT_EQ(TestFiles::read(b), "A");
    // After the exchange a holds "B", so that is what arrives in c. The target name is free this
    // time, which is why the same call now succeeds.
    EXPECT_TRUE(FileOperations::move(a, c));
    EXPECT_FALSE(FileOperations::exists(a));
    EXPECT_EQ(TestFiles::read(c), "B");
    // The move has just taken a away, and an exchange needs both names to exist.
    EXPECT_FALSE(FileOperations::exchange(a, c)); // nothing to swap with
}

TEST(FileOperations, NamesAreUniqueAndLinksResolveWherePathsExist)
{
    const QString first = FileOperations::uniqueName("Ombrel-", ".dmg");
    EXPECT_TRUE(first.startsWith("Ombrel-") && first.endsWith(".dmg"));
    // The fixed parts have 7 and 4 characters, so with 36 between them the whole name has 47.
    EXPECT_EQ(first.size(), QString("Ombrel-.dmg").size() + 36);
    // Upper-casing the whole name and then restoring the prefix and suffix gives the same text
    // only if the part between them has no lower-case letters.
    EXPECT_EQ(first, first.toUpper().replace(".DMG", ".dmg").replace("OMBREL-", "Ombrel-"));
    EXPECT_NE(first, FileOperations::uniqueName("Ombrel-", ".dmg"));
    EXPECT_TRUE(FileOperations::temporaryPath("x-").startsWith(FileOperations::temporaryFolder() + "/x-"));

    QTemporaryDir folder;
    // The temporary folder may itself be reached through a link, so the expected paths start from
    // its canonical form.
    const QString real = QFileInfo(folder.path()).canonicalFilePath();
    QDir().mkpath(folder.filePath("real/inside"));
    QFile::link(folder.filePath("real"), folder.filePath("via"));
    EXPECT_EQ(FileOperations::resolvingLinks(folder.filePath("via/inside")), real + "/real/inside");
    // Neither "not" nor "not/yet" exists. The link is resolved as far as the path goes, and the
    // missing rest is appended unchanged.
    EXPECT_EQ(FileOperations::resolvingLinks(folder.filePath("via/not/yet")), real + "/real/not/yet");
    EXPECT_TRUE(FileOperations::exists(folder.filePath("via")));
    QFile::link(folder.filePath("gone"), folder.filePath("dangling"));
    // The link itself counts as existing although its target does not; QFileInfo::exists would
    // follow it and answer false.
    EXPECT_TRUE(FileOperations::exists(folder.filePath("dangling")));
}

} // namespace
