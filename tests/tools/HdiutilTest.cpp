// The hdiutil stand-in on real images: a round trip, its arguments, and
// damaged, foreign and hostile images.

#include "support/Samples.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

namespace {

class HdiutilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = folder.filePath("source");
        ASSERT_TRUE(TestFiles::write(source + "/Ombrel.app/Contents/MacOS/ombrel", "#!/bin/sh\nexit 0\n"));
        // The program gets an execute bit, which the image has to carry through to the mounted
        // copy.
        QFile::setPermissions(source + "/Ombrel.app/Contents/MacOS/ombrel",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(TestFiles::write(source + "/.background/picture", "png"));
        // One absolute and one relative link, because the mounted volume must keep both as links
        // with their targets unchanged.
        ASSERT_TRUE(QFile::link("/Applications", source + "/Applications"));
        ASSERT_TRUE(QFile::link("MacOS/ombrel", source + "/Ombrel.app/Contents/launcher"));
        image = folder.filePath("Ombrel.dmg");
        ASSERT_TRUE(Samples::makeImage(source, image));
    }

    // Attaches with a fixed set of switches and returns the exit code, 0 for success. Tests that
    // need other switches call Samples::run themselves.
    int attach(const QString &file, const QString &mountPoint)
    {
        return Samples::run("hdiutil", {"attach", file, "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mountPoint})
            .exitCode;
    }

    // A copy of the image whose Rock Ridge name `from` reads `to` (same length).
    QString renamed(const QByteArray &from, const QByteArray &to, const QString &name)
    {
        // Works on the raw bytes, and nothing may move: `from` and `to` need equal lengths so that
        // the record's length byte and every later offset stay right.
        QByteArray bytes = TestFiles::read(image);
        // Start of a Rock Ridge name record: "NM", the record's length, version 1 and flags 0,
        // then the name. The length counts these five bytes too, so it is 7 for "zz" and 9 for
        // "dupb". Searching for the record with its header avoids changing the same letters inside
        // a file's content.
        const QByteArray record = "NM" + QByteArray(1, char(5 + from.size())) + QByteArray("\x01\x00", 2);
        int replaced = 0;
        for (qsizetype at = bytes.indexOf(record + from); at >= 0; at = bytes.indexOf(record + from, at + 1), ++replaced)
            bytes.replace(at + record.size(), from.size(), to);
        // If nothing was replaced, the image would be an ordinary one and the caller's test would
        // not be about a changed name.
        EXPECT_GT(replaced, 0) << from.constData();
        const QString path = folder.filePath(name);
        TestFiles::write(path, bytes);
        return path;
    }

    QTemporaryDir folder;
    QString source;
    QString image;
};

TEST_F(HdiutilTest, AttachesTheVolumeReadOnlyAndDetachesIt)
{
    const QString mountPoint = folder.filePath("mount");
    // The switches of attach in another order than the installer's.
    ASSERT_EQ(Samples::run("hdiutil", {"attach", "-mountpoint", mountPoint, "-readonly", image, "-noautoopen",
                                       "-nobrowse"})
                  .exitCode,
              0);
    const QFileInfo executable(mountPoint + "/Ombrel.app/Contents/MacOS/ombrel");
    EXPECT_TRUE(executable.isFile());
    EXPECT_TRUE(executable.isExecutable());
    // Read-only shows in the modes: even the owner's write bit is gone, from the file here and
    // from the folder below.
    EXPECT_FALSE(executable.permission(QFile::WriteOwner));
    EXPECT_FALSE(QFileInfo(mountPoint + "/Ombrel.app").permission(QFile::WriteOwner));
    EXPECT_EQ(QFileInfo(mountPoint + "/Applications").symLinkTarget(), "/Applications");
    // The link is stored as "MacOS/ombrel"; Qt resolves it against the folder it lies in, so the
    // expected target is inside the mount point.
    EXPECT_EQ(QFile::symLinkTarget(mountPoint + "/Ombrel.app/Contents/launcher"),
              mountPoint + "/Ombrel.app/Contents/MacOS/ombrel");
    EXPECT_TRUE(QFileInfo(mountPoint + "/.background/picture").isFile());

    ASSERT_EQ(Samples::run("hdiutil", {"detach", "-force", mountPoint, "-quiet"}).exitCode, 0);
    // The filters count hidden and system entries as well, so a forgotten .background folder would
    // show.
    EXPECT_TRUE(QDir(mountPoint).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // Detached once: a second detach has nothing to do.
    EXPECT_NE(Samples::run("hdiutil", {"detach", mountPoint, "-quiet", "-force"}).exitCode, 0);
}

// Compares each mounted item with its source. Write bits must be gone, and an item that had some
// must carry its former mode in an extended attribute.
TEST_F(HdiutilTest, EveryItemLosesItsWriteBitsAndKeepsItsModeBesideIt)
{
    // Many files in folders of several modes, so that detach has real work.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(TestFiles::write(source + QStringLiteral("/Ombrel.app/Contents/Resources/group%1/file%2").arg(i % 7).arg(i),
                                     QByteArray::number(i)));
    ::chmod(QFile::encodeName(source + "/Ombrel.app/Contents/Resources/group3").constData(), 0750);
    ::chmod(QFile::encodeName(source + "/Ombrel.app/Contents/Resources/group4/file4").constData(), 0444);
    // The image made by SetUp does not have the new files and modes, so it is made again.
    ASSERT_TRUE(Samples::makeImage(source, image));
    const QString mountPoint = folder.filePath("mount");
    ASSERT_EQ(attach(image, mountPoint), 0);

    // Reads the attribute without following links and answers "none" when it cannot be read. The
    // buffer is zeroed and one byte is held back, though the text is built from the returned
    // length.
    const auto storedMode = [](const std::string &path) -> std::string {
        char text[16] = {};
        const ssize_t n = ::lgetxattr(path.c_str(), "user.ombrel.volume-mode", text, sizeof text - 1);
        return n < 0 ? std::string("none") : std::string(text, std::size_t(n));
    };
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(mountPoint).toStdString());
    const fs::path from(QFile::encodeName(source).toStdString());
    int items = 0;
    // The iterator does not enter linked folders by default, so the Applications link is visited
    // but not what it points to. The count is in the loop header, so links skipped by `continue`
    // are counted too.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it, ++items) {
        const fs::path relative = it->path().lexically_relative(root);
        struct stat mounted {}, original {};
        ASSERT_EQ(::lstat(it->path().c_str(), &mounted), 0);
        ASSERT_EQ(::lstat((from / relative).c_str(), &original), 0) << relative;
        // Links have no mode of their own worth comparing; they must only be free of the
        // attribute.
        if (S_ISLNK(mounted.st_mode)) {
            EXPECT_EQ(storedMode(it->path()), "none") << relative;
            continue;
        }
        // The mask 07555 drops the three write bits: the folder group3 goes from 0750 to 0550,
        // while group4/file4 stays at 0444.
        EXPECT_EQ(mounted.st_mode & 07777, original.st_mode & 07555) << relative;
        // The attribute holds the mode in decimal, so 0750 is expected as "488". For file4, which
        // had no write bit to lose, nothing is stored.
        const std::string expected = (original.st_mode & 0222) ? std::to_string(original.st_mode & 0777) : "none";
        EXPECT_EQ(storedMode(it->path()), expected) << relative;
    }
    // Guards against a loop that compared little or nothing: the 300 files and their folders must
    // have been seen.
    EXPECT_GT(items, 300);
    // The iterator yields what is inside the mount point but not the mount point itself, so that
    // is checked here.
    struct stat top {};
    ASSERT_EQ(::lstat(root.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 0222, 0u);
    EXPECT_NE(storedMode(root), "none");

    ASSERT_EQ(Samples::run("hdiutil", {"detach", mountPoint, "-quiet", "-force"}).exitCode, 0);
    EXPECT_TRUE(QDir(mountPoint).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// Detach deletes what it finds at a mount point, so it must refuse a folder that attach did not
// fill, even with -force.
TEST_F(HdiutilTest, DetachEmptiesOnlyWhatAttachFilled)
{
    const QString other = folder.filePath("precious");
    ASSERT_TRUE(TestFiles::write(other + "/file", "keep"));
    EXPECT_NE(Samples::run("hdiutil", {"detach", other, "-quiet", "-force"}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(other + "/file"));
    // Nor does attach fill a folder that is not empty.
    EXPECT_NE(attach(image, other), 0);
    EXPECT_FALSE(QFile::exists(other + "/Ombrel.app"));
    EXPECT_TRUE(QFile::exists(other + "/file"));
}

TEST_F(HdiutilTest, RefusesEveryOtherCommandLine)
{
    const QString mountPoint = folder.filePath("mount");
    // Covers no command, an unknown one, missing values, a second image, a repeated switch,
    // unknown switches and incomplete forms of create. Each must end with code 2 and the usage
    // text.
    const std::vector<QStringList> cases{
        {},
        {"mount", image},
        {"attach", image},
        {"attach", image, "-mountpoint"},
        {"attach", image, image, "-mountpoint", mountPoint},
        {"attach", image, "-nobrowse", "-nobrowse", "-mountpoint", mountPoint},
        {"attach", image, "-shadow", "-mountpoint", mountPoint},
        {"detach"},
        {"detach", mountPoint, "-verbose"},
        {"create", "-srcfolder", source, folder.filePath("x.dmg")},
        {"create", "-srcfolder", source, "-volname", "V"},
        {"create", "-srcfolder", source, "-volname", "V", "-format", "UDZO", folder.filePath("x.dmg")},
    };
    for (const QStringList &arguments : cases) {
        const Samples::Outcome outcome = Samples::run("hdiutil", arguments);
        EXPECT_EQ(outcome.exitCode, 2) << qPrintable(arguments.join(' '));
        EXPECT_TRUE(outcome.errorOutput.startsWith("usage:")) << qPrintable(arguments.join(' '));
    }
    // A refused command line must have no effect, not even an empty mount point.
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

TEST_F(HdiutilTest, ADamagedOrForeignFileFailsAndLeavesNothing)
{
    const QByteArray bytes = TestFiles::read(image);
    struct Case {
        const char *name;
        QByteArray content;
    };
    // Broken files of several kinds, most of them cut from the good image. An ISO 9660 image has
    // its descriptors from byte 32768 on, so the 40960 bytes of "header only" keep the first of
    // them but not what lies further on.
    const std::vector<Case> cases{
        {"empty", {}},
        {"text", "this is not a disk image\n"},
        {"zeros", QByteArray(bytes.size(), '\0')},
        {"first half", bytes.left(bytes.size() / 2)},
        {"header only", bytes.left(40 * 1024)},
        {"tail cut", bytes.left(bytes.size() - 4096)},
    };
    for (const Case &c : cases) {
        const QString file = folder.filePath(QString("damaged-%1").arg(c.name));
        ASSERT_TRUE(TestFiles::write(file, c.content));
        // Each file is tried on a mount point that does not exist and on an empty one that does.
        // After the failure the first must not be there, and the second must hold nothing.
        const QString fresh = folder.filePath(QString("fresh-%1").arg(c.name));
        const QString existing = folder.filePath(QString("existing-%1").arg(c.name));
        QDir().mkpath(existing);
        EXPECT_NE(attach(file, fresh), 0) << c.name;
        EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
        EXPECT_NE(attach(file, existing), 0) << c.name;
        EXPECT_TRUE(QDir(existing).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << c.name;
    }
    EXPECT_NE(attach(folder.filePath("missing.dmg"), folder.filePath("m")), 0);
    // A folder given as the image must fail like a file that is absent.
    EXPECT_NE(attach(folder.path(), folder.filePath("m")), 0);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("m")));
}

TEST_F(HdiutilTest, HostileEntriesAreRefusedAndNothingIsWrittenOutside)
{
    // The source holds names of the lengths that the hostile ones take;
    // patching the names in the image gives entries that a tool would never
    // write.
    const QString outside = folder.filePath("outside");
    QDir().mkpath(outside);
    // Clears the application that SetUp made, so that the image holds only the entries named
    // below.
    QDir(source).removeRecursively();
    ASSERT_TRUE(TestFiles::write(source + "/zz", "climb"));
    ASSERT_TRUE(TestFiles::write(source + "/xtmp", "absolute"));
    ASSERT_TRUE(TestFiles::write(source + "/linl/payload", "through"));
    ASSERT_TRUE(TestFiles::write(source + "/dupa", "one"));
    ASSERT_TRUE(TestFiles::write(source + "/dupb", "two"));
    // A real link to the outside folder. Once "linl" is renamed to "link", its payload has a path
    // that leads through this link.
    ASSERT_TRUE(QFile::link(outside, source + "/link"));
    ASSERT_TRUE(Samples::makeImage(source, image));

    // Each image differs from the good one in one name: ".." climbs out of the mount point, "/tmp"
    // is absolute, "link" exists as both link and folder, and "dupa" appears twice. Attach must
    // refuse the image as a whole, leaving no mount point.
    const std::vector<std::pair<QString, QString>> cases{
        {"dot-dot", renamed("zz", "..", "dotdot.dmg")},
        {"absolute", renamed("xtmp", "/tmp", "absolute.dmg")},
        {"through a link", renamed("linl", "link", "through.dmg")},
        {"duplicate", renamed("dupb", "dupa", "duplicate.dmg")},
    };
    for (const auto &[name, file] : cases) {
        const QString mountPoint = folder.filePath("mount-" + name);
        EXPECT_NE(attach(file, mountPoint), 0) << qPrintable(name);
        EXPECT_FALSE(QFileInfo::exists(mountPoint)) << qPrintable(name);
        EXPECT_TRUE(QDir(outside).isEmpty()) << qPrintable(name);
    }
    EXPECT_FALSE(QFileInfo::exists("/tmp/absolute"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("climb")));
}

TEST_F(HdiutilTest, AnEntryLargerThanTheImageIsRefused)
{
    // 256 MiB of zeros compressed (zisofs) into a small image: the entry
    // claims far more than the image holds, and would land as a huge sparse
    // file that every later read crawls through.
    const QString bomb = folder.filePath("bomb.dmg");
    archive *out = archive_write_new();
    archive_write_set_format_iso9660(out);
    // Asks for zisofs compression and no Joliet names; the ASSERT stops the test where libarchive
    // cannot provide them.
    ASSERT_EQ(archive_write_set_options(out, "iso9660:zisofs,iso9660:!joliet"), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(out, QFile::encodeName(bomb).constData()), ARCHIVE_OK);
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "big");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    const qint64 size = qint64(256) << 20;
    // The size belongs to the header, so it is set before archive_write_header; the loop then
    // supplies exactly that much, 256 blocks of 1 MiB.
    archive_entry_set_size(entry, size);
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 written = 0; written < size; written += zeros.size())
        archive_write_data(out, zeros.constData(), zeros.size());
    archive_entry_free(entry);
    archive_write_close(out);
    archive_write_free(out);
    // Confirms the premise: the image must be under 16 MiB for an entry of 256 MiB.
    ASSERT_LT(QFileInfo(bomb).size(), size / 16);

    const QString mountPoint = folder.filePath("mount");
    EXPECT_NE(attach(bomb, mountPoint), 0);
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
}

TEST_F(HdiutilTest, NoPrivilegeBitsSurviveTheImage)
{
    const QString tool = source + "/Ombrel.app/Contents/MacOS/ombrel";
    QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOther);
    // 06755 adds the set-user-ID and set-group-ID bits to 0755. This comes before makeImage, so
    // that the image is made from a file that has them.
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 06755), 0);
    ASSERT_TRUE(Samples::makeImage(source, image));
    const QString mountPoint = folder.filePath("mount");
    ASSERT_EQ(attach(image, mountPoint), 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mountPoint + "/Ombrel.app/Contents/MacOS/ombrel").constData(), &info), 0);
    // The mask 07777 includes the special bits, so one that survived would show. 06755 must arrive
    // as 0555, without those bits and without the write bit.
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    // Empties the mount point before the temporary folder is removed, because an ordinary user
    // cannot delete entries from folders without write permission.
    Samples::run("hdiutil", {"detach", mountPoint, "-quiet", "-force"});
}

} // namespace
