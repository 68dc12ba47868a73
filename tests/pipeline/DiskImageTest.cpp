// The disk image: its digest against the release's, mounting and detaching a
// real image with the hdiutil stand-in.

#include "platform/files/FileOperations.h"
#include "PlacementFixtures.h"
#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "support/Samples.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <system_error>

namespace {

using AppInstall::Failure;
using Fixtures::failureOf;
using Fixtures::release;

// Follows a disk image from its digest to the application found on it: the file is hashed and
// compared with the release, mounted in a new folder under the temporary folder, searched for an
// acceptable bundle and detached. The mount tests point TMPDIR at a private folder, and the
// listing here includes hidden and system entries, so that a mount folder left behind is noticed.
// Refusals are compared as values through failureOf, which gives nothing when the call succeeds.
QStringList mountFolders()
{
    return QDir(FileOperations::temporaryFolder()).entryList({"Ombrel-mount-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// The empty file and "abc" have well-known SHA-256 digests. The large file is checked against Qt's
// hash of the same bytes taken in one go, which would differ if a block were lost or repeated
// between reads.
TEST(DiskImage, DigestsFilesAsLowerCaseHex)
{
    QTemporaryDir folder;
    const QString empty = folder.filePath("empty");
    const QString abc = folder.filePath("abc");
    const QString large = folder.filePath("large"); // spans more than one read
    TestFiles::write(empty, {});
    TestFiles::write(abc, "abc");
    TestFiles::write(large, QByteArray(9 * 1024 * 1024 + 7, 'a'));
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(empty)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(large)),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(9 * 1024 * 1024 + 7, 'a'),
                                                           QCryptographicHash::Sha256)
                                      .toHex()));
    // A missing file gives no value. Returning a digest of nothing would make it look the same as
    // an empty file.
    EXPECT_FALSE(AppInstall::sha256(QUrl::fromLocalFile(folder.filePath("missing"))).has_value());
}

TEST(DiskImage, TheDigestMustMatchTheReleaseExactly)
{
    QTemporaryDir folder;
    const QUrl image = QUrl::fromLocalFile(folder.filePath("image"));
    TestFiles::write(image.toLocalFile(), "abc");
    const QString digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Letter case is the only difference allowed; a space or newline at either end is not trimmed
    // away. The digest ends in "d", so left(63) + "e" has the right length and one wrong
    // character. A release with an empty or absent digest is refused and does not pass unchecked.
    const std::vector<std::pair<std::optional<QString>, bool>> cases{
        {digest, true},
        {digest.toUpper(), true},
        {digest + " ", false},
        {digest + "\n", false},
        {" " + digest, false},
        {digest.left(63) + "e", false},
        {QString(), false},
        {std::nullopt, false},
    };
    for (const auto &[sha, accepted] : cases) {
        const auto failure = failureOf([&] { Placement::checkDigest(image, release("1.0", sha)); });
        EXPECT_EQ(failure, accepted ? std::nullopt : std::optional(Failure::unverified)) << qPrintable(sha.value_or("none"));
    }
    // A file that cannot be read counts as unverified, the same failure as a digest that differs.
    EXPECT_EQ(failureOf([&] {
                  Placement::checkDigest(QUrl::fromLocalFile(folder.filePath("missing")), release("1.0", digest));
              }),
              Failure::unverified);
}

TEST(DiskImage, DigestTakenWhileDownloadingHoldsOnlyForTheFileAsItWas)
{
    QTemporaryDir folder;
    const QUrl image = QUrl::fromLocalFile(folder.filePath("image"));
    const QString abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Has the 32 bytes of a SHA-256 digest but reads as 64 ones in hex, so it cannot be confused
    // with the digest of the file.
    const QByteArray remembered(32, '\x11');
    TestFiles::write(image.toLocalFile(), "abc");

    // The remembered digest stands in for reading the file (shown by one
    // that is not the file's), once.
    AppInstall::rememberDigest(image, remembered);
    EXPECT_EQ(AppInstall::sha256(image), QString::fromLatin1(remembered.toHex()));
    EXPECT_EQ(AppInstall::sha256(image), abc);

    // A file changed since, even to the same size, is read again. (Its
    // times are set apart: two writes may fall in the same clock tick.)
    AppInstall::rememberDigest(image, remembered);
    TestFiles::write(image.toLocalFile(), "abd");
    QFile(image.toLocalFile()).setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    EXPECT_EQ(AppInstall::sha256(image),
              QString::fromLatin1(QCryptographicHash::hash("abd", QCryptographicHash::Sha256).toHex()));
    // The release expects the digest of "abc" while the file now holds "abd", so the check refuses
    // it.
    EXPECT_EQ(failureOf([&] { Placement::checkDigest(image, release("1.0", abc)); }), Failure::unverified);
}

// Mount folders go to the temporary folder; a private one keeps the count of
// them free of other tests running alongside.
class DiskImageMount : public ::testing::Test {
protected:
    // Must stay declared before the variable below, whose initialiser uses its path. Members are
    // built in the order of declaration.
    QTemporaryDir temporary;
    TestSupport::ScopedVariable temporaryFolder{"TMPDIR", temporary.path()};
};

TEST_F(DiskImageMount, MountsFindsAndDetachesARealImage)
{
    QTemporaryDir folder;
    const QString image = folder.filePath("Ombrel.dmg");
    // Leaves two things behind: the image, and the folder it was made from, which is changed and
    // packed again further down.
    ASSERT_EQ(Samples::run("make-sample-release",
                           {"--output", folder.filePath("volume"), "--version", "3.2", "--image", image})
                  .exitCode,
              0);
    // Starting from none lets the same listing after the detach prove that this mount removed its
    // own folder.
    ASSERT_TRUE(mountFolders().isEmpty());
    const QUrl mountPoint = AppInstall::mount(QUrl::fromLocalFile(image));
    EXPECT_TRUE(QFileInfo(mountPoint.toLocalFile()).fileName().contains(
        QRegularExpression("^Ombrel-mount-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")));
    // The bundle has version 3.2. That satisfies a release 3.0, as a newer bundle is accepted,
    // while a release 3.3 makes the same bundle too old.
    const QUrl app = Placement::findApp(mountPoint, release("3.0"), AppInstall::isSigned);
    EXPECT_EQ(app.toLocalFile(), mountPoint.toLocalFile() + "/Ombrel.app");
    EXPECT_EQ(failureOf([&] { Placement::findApp(mountPoint, release("3.3"), AppInstall::isSigned); }), Failure::older);
    AppInstall::detach(mountPoint);
    EXPECT_FALSE(QFileInfo::exists(mountPoint.toLocalFile()));
    EXPECT_TRUE(mountFolders().isEmpty());

    // A signed image whose bundle a later hand changed.
    const QString tampered = folder.filePath("Tampered.dmg");
    // The extra file is added after signing. The new image still mounts and its version 3.2 would
    // do for release 3.0, so only the signature check can refuse it.
    TestFiles::write(folder.filePath("volume/Ombrel.app/Contents/Resources/extra"), "x");
    ASSERT_TRUE(Samples::makeImage(folder.filePath("volume"), tampered));
    const QUrl second = AppInstall::mount(QUrl::fromLocalFile(tampered));
    EXPECT_EQ(failureOf([&] { Placement::findApp(second, release("3.0"), AppInstall::isSigned); }), Failure::notOurs);
    AppInstall::detach(second);
}

// One path holds a web page in place of an image and the other does not exist. Both must end as a
// mount failure, and a folder prepared for the mount must be gone again.
TEST_F(DiskImageMount, AFileThatIsNotAnImageLeavesNoMountFolder)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("not-an-image.dmg");
    TestFiles::write(file, "<html>not found</html>");
    for (const QString &path : {file, folder.filePath("missing.dmg")})
        EXPECT_EQ(failureOf([&] { AppInstall::mount(QUrl::fromLocalFile(path)); }), Failure::mount);
    EXPECT_TRUE(mountFolders().isEmpty());
}

TEST_F(DiskImageMount, AMountFolderThatCannotBeMadeIsTheFileSystemsError)
{
    const QString notAFolder = temporary.filePath("file");
    TestFiles::write(notAFolder, "x");
    // With TMPDIR naming a regular file, no folder can be made below it. The image is no real one
    // either, so getting a system_error and not a mount failure shows that making the folder is
    // tried first.
    temporaryFolder.set(notAFolder);
    TestFiles::write(temporary.filePath("image.dmg"), "x");
    EXPECT_THROW(AppInstall::mount(QUrl::fromLocalFile(temporary.filePath("image.dmg"))), std::system_error);
}

TEST_F(DiskImageMount, DetachRemovesTheFolderEvenWhenHdiutilRefuses)
{
    // Never attached: hdiutil refuses to detach it, the folder goes anyway.
    const QString folder = temporary.filePath("Ombrel-mount-X");
    // The file inside matters: a folder with content cannot be removed by a plain rmdir, so detach
    // has to clear it out.
    TestFiles::write(folder + "/leftover", "x");
    AppInstall::detach(QUrl::fromLocalFile(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

} // namespace
