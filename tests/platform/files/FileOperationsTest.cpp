// The shared file operations on real files.

#include "platform/files/FileOperations.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(FileOperations, RemoveIgnoresErrorsAndTakesWholeTrees)
{
    QTemporaryDir folder;
    TestFiles::write(folder.filePath("tree/a/b/c"), "x");
    QFile::link(folder.filePath("tree"), folder.filePath("link"));
    FileOperations::remove(folder.filePath("link"));
    EXPECT_FALSE(QFileInfo(folder.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("tree/a/b/c")));
    FileOperations::remove(folder.filePath("tree"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tree")));
    FileOperations::remove(folder.filePath("missing"));
}

TEST(FileOperations, MoveNeverReplacesAndExchangeSwapsInOneStep)
{
    QTemporaryDir folder;
    const QString a = folder.filePath("a"), b = folder.filePath("b"), c = folder.filePath("c");
    TestFiles::write(a, "A");
    TestFiles::write(b, "B");
    EXPECT_FALSE(FileOperations::move(a, b));
    EXPECT_EQ(TestFiles::read(b), "B");
    EXPECT_TRUE(FileOperations::exchange(a, b));
    EXPECT_EQ(TestFiles::read(a), "B");
    EXPECT_EQ(TestFiles::read(b), "A");
    EXPECT_TRUE(FileOperations::move(a, c));
    EXPECT_FALSE(FileOperations::exists(a));
    EXPECT_EQ(TestFiles::read(c), "B");
    EXPECT_FALSE(FileOperations::exchange(a, c)); // nothing to swap with
}

TEST(FileOperations, NamesAreUniqueAndLinksResolveWherePathsExist)
{
    const QString first = FileOperations::uniqueName("Ombrel-", ".dmg");
    EXPECT_TRUE(first.startsWith("Ombrel-") && first.endsWith(".dmg"));
    EXPECT_EQ(first.size(), QString("Ombrel-.dmg").size() + 36);
    EXPECT_EQ(first, first.toUpper().replace(".DMG", ".dmg").replace("OMBREL-", "Ombrel-"));
    EXPECT_NE(first, FileOperations::uniqueName("Ombrel-", ".dmg"));
    EXPECT_TRUE(FileOperations::temporaryPath("x-").startsWith(QDir::tempPath() + "/x-"));

    QTemporaryDir folder;
    const QString real = QFileInfo(folder.path()).canonicalFilePath();
    QDir().mkpath(folder.filePath("real/inside"));
    QFile::link(folder.filePath("real"), folder.filePath("via"));
    EXPECT_EQ(FileOperations::resolvingLinks(folder.filePath("via/inside")), real + "/real/inside");
    EXPECT_EQ(FileOperations::resolvingLinks(folder.filePath("via/not/yet")), real + "/real/not/yet");
    EXPECT_TRUE(FileOperations::exists(folder.filePath("via")));
    QFile::link(folder.filePath("gone"), folder.filePath("dangling"));
    EXPECT_TRUE(FileOperations::exists(folder.filePath("dangling")));
}

} // namespace
