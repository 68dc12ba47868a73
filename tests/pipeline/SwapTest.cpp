// Swapping the new copy in beside odd installed copies: a link to a bundle
// elsewhere, and a new copy that cannot be moved in.

#include "PlacementFixtures.h"

#include "pipeline/CopyApp.h"
#include "pipeline/InstallSequence.h"
#include "platform/files/FileOperations.h"
#include "values/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// Every item below a folder with its mode and, for files and links, content
// or target; links are not followed.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> items;
    std::function<void(const QString &)> visit = [&](const QString &folder) {
        const auto entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            struct stat info {};
            ::lstat(QFile::encodeName(entry.filePath()).constData(), &info);
            QString description = QString::number(info.st_mode, 8);
            if (entry.isSymLink()) {
                description += " -> " + entry.symLinkTarget();
            } else if (entry.isDir()) {
                visit(entry.filePath());
            } else {
                QFile file(entry.filePath());
                file.open(QIODevice::ReadOnly);
                description += " " + QString::fromLatin1(file.readAll().toHex());
            }
            items[entry.filePath().mid(root.size())] = description;
        }
    };
    visit(root);
    return items;
}

// Locks every folder of a tree as a copy out of the read-only volume has it.
void lockFolders(const QString &root)
{
    std::function<void(const QString &)> visit = [&](const QString &folder) {
        for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            visit(entry.filePath());
        ::chmod(QFile::encodeName(folder).constData(), 0555);
    };
    visit(root);
}

TEST(Swap, AnInstalledCopyThatIsALinkIsReplacedAsALinkAndItsTargetIsLeftAlone)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath("elsewhere/Ombrel.app");
    makeBundle(elsewhere, "com.veltrox.ombrel", "1.0");
    lockFolders(dir.filePath("elsewhere"));
    const auto before = snapshot(dir.filePath("elsewhere"));

    const QString applications = dir.filePath("Applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(QFile::link(elsewhere, applications + "/Ombrel.app"));
    const QString incoming = applications + "/.Ombrel-incoming-1.app";
    makeBundle(incoming, "com.veltrox.ombrel", "2.0");
    lockFolders(incoming);

    AppInstall::replace(QUrl::fromLocalFile(applications + "/Ombrel.app"), QUrl::fromLocalFile(incoming));

    EXPECT_FALSE(QFileInfo(applications + "/Ombrel.app").isSymLink());
    EXPECT_EQ(versionOf(applications + "/Ombrel.app"), QStringLiteral("2.0"));
    EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
    EXPECT_EQ(snapshot(dir.filePath("elsewhere")), before);
    FileOperations::remove(applications);
}

TEST(Swap, RemovingALinkOrATreeWithLinksNeverChangesWhatTheyPointAt)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    makeBundle(outside + "/Other.app", "com.example.other", "1.0");
    lockFolders(outside);
    const auto before = snapshot(outside);

    const QString link = dir.filePath("link.app");
    ASSERT_TRUE(QFile::link(outside + "/Other.app", link));
    const QString tree = dir.filePath("tree.app");
    makeBundle(tree, "com.veltrox.ombrel", "1.0");
    ASSERT_TRUE(QFile::link(outside + "/Other.app/Contents", tree + "/Contents/Linked"));
    lockFolders(tree);

    FileOperations::remove(link);
    FileOperations::remove(tree);

    EXPECT_EQ(entries(dir.path()), QStringList{"outside"});
    EXPECT_EQ(snapshot(outside), before);
    FileOperations::remove(outside);
}

// As the user, whose removal cannot take a link out of a locked folder
// without unlocking it first: the link's target, the user's own read-only
// file, must keep its mode.
TEST(Swap, RemovingATreeAsItsOwnerNeverUnlocksWhatALinkInsidePointsAt)
{
    if (!canRunAsUser())
        GTEST_SKIP() << "cannot hand the removal to an ordinary user here";
    Sandbox box;
    const QString target = box.file("precious");
    QFile(target).open(QIODevice::WriteOnly);
    const QString temporary = box.file("tmp");
    const QString tree = temporary + "/Ombrel-mount-1";
    ASSERT_TRUE(QDir().mkpath(tree + "/Ombrel.app/Contents"));
    ASSERT_TRUE(QFile::link(target, tree + "/Ombrel.app/Contents/link"));
    for (const QString &item : {target, temporary, tree, tree + "/Ombrel.app", tree + "/Ombrel.app/Contents"})
        ASSERT_EQ(::lchown(QFile::encodeName(item).constData(), 65534, 65534), 0);
    ::lchown(QFile::encodeName(tree + "/Ombrel.app/Contents/link").constData(), 65534, 65534);
    ::chmod(QFile::encodeName(target).constData(), 0444);
    lockFolders(tree);

    EXPECT_EQ(runProgram(PLACEMENT_PROBE, {"--user", "--remove", tree}), 0);

    EXPECT_FALSE(QFileInfo::exists(tree));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// The new copy lies on another file system, so it can be neither exchanged
// with nor renamed onto the old one, while the old one can still be moved
// aside: the old copy must come back.
TEST(Swap, ANewCopyThatCannotBeMovedInBringsTheOldCopyBack)
{
    QTemporaryDir dir;
    QTemporaryDir otherVolume(QStringLiteral("/dev/shm/ombrel-swap-XXXXXX"));
    struct stat here {}, there {};
    if (!otherVolume.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(otherVolume.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system for the new copy";
    const QString applications = dir.filePath("Applications");
    const QString target = applications + "/Ombrel.app";
    makeBundle(target, "com.veltrox.ombrel", "1.0");
    const auto before = snapshot(applications);
    const QString incoming = otherVolume.filePath("Ombrel.app");
    makeBundle(incoming, "com.veltrox.ombrel", "2.0");

    EXPECT_THROW(AppInstall::replace(QUrl::fromLocalFile(target), QUrl::fromLocalFile(incoming)),
                 AppInstall::Error);

    EXPECT_EQ(snapshot(applications), before);
    EXPECT_FALSE(QFileInfo::exists(incoming));
}

} // namespace
