// The image checks on real files, real images and real signed bundles.

#include "Samples.h"
#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "pipeline/SystemProgram.h"
#include "platform/files/FileOperations.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <system_error>

namespace {

using AppInstall::Failure;

// The first field stays at 9.9.9, above every version the sample bundles carry, so a bundle that
// passes shows that the minimum decides and not this number. Leaving out the digest gives a
// release without one, which checkDigest refuses; the findApp tests do not need it.
InstallerRelease release(const QString &minimum, std::optional<QString> sha256 = std::nullopt)
{
    return InstallerRelease{"9.9.9", minimum, "https://example.invalid/Ombrel.dmg", std::move(sha256)};
}

// QDir::temp() follows TMPDIR at each call, so under ImageChecksMount this lists the fixture's
// private folder. Hidden and System widen the filter, so that a leftover of an unusual kind, such
// as a broken link, is counted too.
QStringList mountFolders()
{
    return QDir::temp().entryList({"Ombrel-mount-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Turns a thrown Failure into a value that can be compared; nullopt means that the call returned
// normally. Other exception types pass through and fail the test, so an unexpected system error is
// not mistaken for a refusal. The result of the call is dropped, and callers that need it assign
// it inside the lambda.
template <typename F>
std::optional<Failure> failureOf(F &&f)
{
    try {
        f();
    } catch (Failure failure) {
        return failure;
    }
    return std::nullopt;
}

// The result is the difference at the first of the three numbers that differs, not just a sign:
// 1.5 against 1.2 gives 5 - 2 = 3, and 1.2.3 against 1.3 gives 2 - 3 = -1.
TEST(ImageChecks, ComparesVersionsByTheirFirstThreeNumbers)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // Missing numbers count as 0, so 1.2 equals 1.2.0, and so do parts that are not whole numbers,
    // such as "x", "v2", "+" or " 2" with its space. Empty parts are skipped instead: "1..2" reads
    // as 1, 2 and not as 1, 0, 2. A leading sign is accepted.
    const std::vector<std::tuple<QString, QString, qint64>> cases{
        {"1.2.3", "1.2.3", 0},
        {"1.10", "1.9", 1},
        {"2", "1.9.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.3.4", "1.2.3.5", 0},
        {"1.2.3", "1.3", -1},
        {"1.x", "1.0", 0},
        {"v2.0", "0.0.0", 0},
        {"+2.1", "2.1", 0},
        {"-1.5", "0.0.0", -1},
        {"1..2", "1.2", 0},
        {"", "0", 0},
        {"1.5", "1.2", 3},
        {".1.", "1", 0},
        {"1. 2", "1.0", 0},
        {"1.+", "1.0", 0},
        {"9223372036854775807", "9223372036854775806", 1},
        {"9223372036854775808", "0", 0}, // beyond the range: counts as 0
        {"-9223372036854775808", "0", std::numeric_limits<qint64>::min()},
        // Differences beyond the range saturate, keeping the order.
        {"9223372036854775807", "-1", max},
        {"-9223372036854775808", "1", std::numeric_limits<qint64>::min()},
        {"1.9223372036854775807", "1.-9223372036854775808", max},
    };
    for (const auto &[a, b, expected] : cases)
        EXPECT_EQ(AppInstall::compareVersions(a, b), expected) << qPrintable(a) << " vs " << qPrintable(b);
}

// The digests of the empty file and of "abc" are written out, so they do not depend on Qt's own
// hash; only the large file is compared with QCryptographicHash.
TEST(ImageChecks, DigestsFilesAsLowerCaseHex)
{
    QTemporaryDir folder;
    const QString empty = folder.filePath("empty");
    const QString abc = folder.filePath("abc");
    const QString large = folder.filePath("large"); // spans more than one read
    Samples::writeFile(empty, {});
    Samples::writeFile(abc, "abc");
    // Seven bytes past 9 MiB leave a short last read with a buffer of any usual power-of-two size,
    // so dropping or padding the tail would change the digest.
    Samples::writeFile(large, QByteArray(9 * 1024 * 1024 + 7, 'a'));
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(empty)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(AppInstall::sha256(QUrl::fromLocalFile(large)),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(9 * 1024 * 1024 + 7, 'a'),
                                                           QCryptographicHash::Sha256)
                                      .toHex()));
    // An unreadable file must give no value. The digest of nothing would be the valid digest of an
    // empty file, as checked first.
    EXPECT_FALSE(AppInstall::sha256(QUrl::fromLocalFile(folder.filePath("missing"))).has_value());
}

// Only the case of the hex letters is forgiven. Surrounding white space is not trimmed, and a
// release with no digest is refused like one with a wrong digest, so leaving the digest out cannot
// skip the check.
TEST(ImageChecks, TheDigestMustMatchTheReleaseExactly)
{
    QTemporaryDir folder;
    const QUrl image = QUrl::fromLocalFile(folder.filePath("image"));
    Samples::writeFile(image.toLocalFile(), "abc");
    const QString digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // The digest ends in "5ad"; keeping 63 characters and adding "e" gives "5ae", a text of the
    // right length that differs in its last digit alone. The null text and nullopt are separate
    // cases because the optional can hold an empty value.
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
    // An image that cannot be read has no digest to compare, and this too is reported as
    // unverified.
    EXPECT_EQ(failureOf([&] {
                  Placement::checkDigest(QUrl::fromLocalFile(folder.filePath("missing")), release("1.0", digest));
              }),
              Failure::unverified);
}

TEST(ImageChecks, RunsProgramsWithoutAShell)
{
    QTemporaryDir folder;
    // One file name with spaces, quotes, a star, a semicolon and a command substitution. A shell
    // would split it or run the inner touch; passed as a single argument it is just a name.
    const QString marker = folder.filePath("marker; touch injected $(touch injected) 'q\" *");
    EXPECT_TRUE(AppInstall::run("/bin/true", {}));
    EXPECT_FALSE(AppInstall::run("/bin/false", {}));
    // A program that cannot be started gives false, the same answer as one that exits with a
    // status other than 0.
    EXPECT_FALSE(AppInstall::run(folder.filePath("missing"), {}));
    EXPECT_FALSE(AppInstall::run("/bin/sh", {"-c", "exit 3"}));
    // Arguments reach the program as they are, and a flood of output does
    // not stall it.
    EXPECT_TRUE(AppInstall::run("/usr/bin/touch", {marker}));
    EXPECT_TRUE(QFileInfo::exists(marker));
    // Exactly one file shows that the name was not split into several arguments.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    // The relative path is looked up in the working directory, where a touch started by a shell
    // would have left its file.
    EXPECT_FALSE(QFileInfo::exists("injected"));
    // 20 MB on each stream is far more than a pipe holds. If either were a pipe that nobody
    // empties, the program would block while writing and run would not return.
    EXPECT_TRUE(AppInstall::run("/bin/sh", {"-c", "head -c 20000000 /dev/zero; head -c 20000000 /dev/zero >&2"}));
}

// Containment is decided on resolved paths, not on their text. The candidate itself must exist,
// must not be a link and must lie below the folder; the folder is not inside itself.
TEST(ImageChecks, IsInsideMeansStrictlyBelowWithoutLinks)
{
    QTemporaryDir folder;
    const QString base = folder.filePath("x");
    QDir().mkpath(base + "/A.app");
    // "xy" begins with the same letters as "x", so a comparison of path texts without a separator
    // would wrongly put this bundle inside x.
    QDir().mkpath(folder.filePath("xy/A.app"));
    QDir().mkpath(folder.filePath("elsewhere/B.app"));
    QFile::link(folder.filePath("elsewhere/B.app"), base + "/Link.app");
    QFile::link(base, folder.filePath("via"));
    // The last case starts inside and climbs out: from x/A.app the two ".." steps lead to x and
    // then to its parent, so the path ends at xy/A.app, outside x.
    const std::vector<std::tuple<QString, QString, bool>> cases{
        {base + "/A.app", base, true},
        {folder.filePath("xy/A.app"), base, false},
        {base, base, false},
        {base + "/Link.app", base, false},
        {base + "/Missing.app", base, false},
        {folder.filePath("via/A.app"), base, true}, // links above the candidate resolve alike
        {base + "/A.app", folder.filePath("via"), true},
        {base + "/A.app/../../xy/A.app", base, false},
    };
    for (const auto &[candidate, within, expected] : cases)
        EXPECT_EQ(AppInstall::isInside(QUrl::fromLocalFile(candidate), QUrl::fromLocalFile(within)), expected)
            << qPrintable(candidate) << " in " << qPrintable(within);
}

// Takes over the version node: the dictionary owns it once it is set, and plist_free releases
// both, so the caller must not free it. A binary list contains zero bytes, hence the copy by
// length; the buffer from the library is released separately after that copy.
QByteArray binaryInfo(plist_t version)
{
    plist_t dictionary = plist_new_dict();
    plist_dict_set_item(dictionary, "CFBundleShortVersionString", version);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    QByteArray result(bytes, length);
    std::free(bytes);
    plist_free(dictionary);
    return result;
}

// A version is returned only when Info.plist can be read and holds it as a text. No version, no
// bundle, a value of another type and a damaged file all give no value.
TEST(ImageChecks, ReadsTheBundleVersionFromXmlOrBinaryInfo)
{
    QTemporaryDir folder;
    const QString xml = Samples::makeApp(folder.filePath("xml"), {"--unsigned", "--version", "2.4.1"});
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(xml)), "2.4.1");
    const QString none = Samples::makeApp(folder.filePath("none"), {"--unsigned", "--no-version"});
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(none)).has_value());
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(folder.filePath("missing.app"))).has_value());

    // Binary property lists: a version that is a text, and one that is a number.
    const QString text = folder.filePath("Text.app");
    // Info.plist is the only file in this folder; reading the version needs neither an executable
    // nor a signature.
    Samples::writeFile(text + "/Contents/Info.plist", binaryInfo(plist_new_string("3.1")));
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(text)), "3.1");
    const QString number = folder.filePath("Number.app");
    // The number 3 is not turned into the text "3"; it counts as no version.
    Samples::writeFile(number + "/Contents/Info.plist", binaryInfo(plist_new_uint(3)));
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(number)).has_value());
    const QString broken = folder.filePath("Broken.app");
    // Twenty bytes keep the header that marks a binary property list but lose the trailer at its
    // end, without which the objects cannot be found.
    Samples::writeFile(broken + "/Contents/Info.plist", binaryInfo(plist_new_string("3.1")).left(20));
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(broken)).has_value());
}

TEST(ImageChecks, AnInfoPlistHoldingANulIsRefusedNotFatal)
{
    // Texts and keys holding a NUL made the property-list library abort.
    QTemporaryDir folder;
    const QString fixtures = QStringLiteral(OMBREL_SOURCE_DIR "/tests/checks/fixtures/");
    std::vector<QByteArray> contents;
    for (const char *name : {"nul-key.bplist", "nul-string.bplist", "nul-string.xml"}) {
        QFile file(fixtures + name);
        // An unopened fixture would read as empty bytes, which are refused as well, and the test
        // would pass without having tried a NUL.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        contents.push_back(file.readAll());
    }
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleShortVersionString</key><string>1.0%1</string></dict></plist>";
    // Three spellings of the same character reference, decimal and hexadecimal, so that a search
    // for one of them is not enough.
    for (const char *nul : {"&#0;", "&#x0;", "&#x00;"})
        contents.push_back(QByteArray(xml).replace("%1", nul));
    int i = 0;
    for (const QByteArray &content : contents) {
        const QString bundle = folder.filePath(QString("B%1.app").arg(++i));
        Samples::writeFile(bundle + "/Contents/Info.plist", content);
        EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(bundle)).has_value()) << i;
    }
    // The same shape without the NUL still reads.
    const QString fine = folder.filePath("Fine.app");
    // The reference stands for the digit 1, so 1.0 followed by it reads as 1.01. This shows that
    // the refusals above come from the NUL and not from character references as such.
    Samples::writeFile(fine + "/Contents/Info.plist", QByteArray(xml).replace("%1", "&#x31;"));
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(fine)), "1.01");
}

// The whole text is pinned because dropping one clause would still leave a valid requirement that
// accepts more bundles. OnlyTheMakersIntactApplicationIsSigned tries it on real bundles.
TEST(ImageChecks, TheRequirementNamesTheMakersApplication)
{
    EXPECT_EQ(AppInstall::requirement(),
              "anchor apple generic and identifier \"com.veltrox.ombrel\" and certificate "
              "1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists "
              "and certificate leaf[subject.OU] = \"Q7W2M4R9XK\"");
    // Both calls must return a reference to the same object, so a caller may keep the reference
    // after the call.
    EXPECT_EQ(&AppInstall::requirement(), &AppInstall::requirement());
}

// findApp takes a folder, so a plain one stands in for a mounted image and nothing has to be
// attached. The volume folder is not created here: each test fills it, and its being absent or
// empty is a case of its own.
class FindAppTest : public ::testing::Test {
protected:
    QUrl volume() const { return QUrl::fromLocalFile(folder.filePath("volume")); }
    QString inVolume(const QString &name) const { return folder.filePath("volume/" + name); }

    QTemporaryDir folder;
};

// The signature check is passed in as a function, so the test can count its calls. A bundle that
// is too old must be refused before the check is asked.
TEST_F(FindAppTest, ChecksTheVersionBeforeTheSignature)
{
    struct Case {
        QStringList arguments;
        QString minimum;
        std::optional<Failure> failure;
    };
    // The minimum itself is enough: 2.0 passes for 2.0. A bundle whose version is missing or
    // compares as zero is older even when the minimum is 0.0.0; "v3" falls under this because its
    // first part is not a number.
    const std::vector<Case> cases{
        {{"--version", "2.0"}, "2.0", std::nullopt},
        {{"--version", "2.0.1"}, "2.0", std::nullopt},
        {{"--version", "1.9.9"}, "2.0", Failure::older},
        {{"--no-version"}, "0.1", Failure::older},
        {{"--version", "0.0.0"}, "0.0.0", Failure::older},
        {{"--version", "v3"}, "0.0.0", Failure::older},
    };
    for (const Case &c : cases) {
        // Each case builds a bundle of the same name, so the one before has to go first.
        QDir(inVolume("")).removeRecursively();
        Samples::makeApp(inVolume(""), c.arguments + QStringList{"--unsigned"});
        int verified = 0;
        std::optional<QUrl> found;
        const auto failure = failureOf([&] {
            found = Placement::findApp(volume(), release(c.minimum), [&](const QUrl &) { return ++verified, true; });
        });
        EXPECT_EQ(failure, c.failure) << qPrintable(c.arguments.join(' '));
        // Zero calls after a version failure, exactly one otherwise.
        EXPECT_EQ(verified, c.failure ? 0 : 1);
        if (found) {
            EXPECT_EQ(found->toLocalFile(), inVolume("Ombrel.app"));
        }
    }
}

// The steps build on one another in the same volume: what an earlier step left there stays for the
// next unless it is removed. The accepting check rules out the signature as the reason for the
// first refusals.
TEST_F(FindAppTest, RefusesWhatIsNotTheBundleInTheVolume)
{
    const auto accept = [](const QUrl &) { return true; };
    // Empty or missing volume.
    QDir().mkpath(inVolume(""));
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);
    EXPECT_EQ(failureOf([&] { Placement::findApp(QUrl::fromLocalFile(folder.filePath("none")), release("1.0"), accept); }),
              Failure::notOurs);

    // Only an upper-case extension.
    Samples::makeApp(inVolume(""), {"--unsigned", "--app-name", "Ombrel.APP"});
    // The extension is matched by case, so this volume counts as having no application. Ombrel.APP
    // stays there and does not disturb the later steps.
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);

    // The first ".app" entry is a link to a bundle elsewhere, a real one follows.
    const QString elsewhere = Samples::makeApp(folder.filePath("elsewhere"), {"--unsigned", "--version", "5.0"});
    QFile::link(elsewhere, inVolume("A.app"));
    Samples::makeApp(inVolume(""), {"--unsigned", "--app-name", "B.app", "--version", "5.0"});
    // B.app alone would pass, as the last step shows. The refusal therefore means that the search
    // stops at the link instead of moving on to the next entry.
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);

    // A correct bundle that the check refuses, after its version passed.
    QFile::remove(inVolume("A.app"));
    // Tells a refusal by the check from one that came before it, since both end as notOurs.
    bool asked = false;
    EXPECT_EQ(failureOf([&] {
                  Placement::findApp(volume(), release("5.0"), [&](const QUrl &) { return asked = true, false; });
              }),
              Failure::notOurs);
    EXPECT_TRUE(asked);
}

// Each refused case departs from the first in one respect, so a part of the check that stopped
// working shows up under its own name.
TEST(ImageChecksSigned, OnlyTheMakersIntactApplicationIsSigned)
{
    QTemporaryDir folder;
    struct Case {
        const char *name;
        QStringList arguments;
        // Runs on the finished bundle, after signing, so the signature stays in place while the
        // content no longer matches it.
        std::function<void(const QString &)> change;
        bool signedByMaker;
    };
    const auto nothing = [](const QString &) {};
    const std::vector<Case> cases{
        {"the maker's", {}, nothing, true},
        {"unsigned", {"--unsigned"}, nothing, false},
        {"another team", {"--identity", Samples::wrongTeamIdentity()}, nothing, false},
        {"another root", {"--identity", Samples::foreignIdentity()}, nothing, false},
        {"no Developer ID", {"--identity", Samples::unmarkedIdentity()}, nothing, false},
        {"another identifier", {"--identifier", "com.veltrox.ombrel.beta"}, nothing, false},
        {"tampered", {}, [](const QString &b) { Samples::writeFile(b + "/Contents/MacOS/ombrel", "#!/bin/sh\n"); }, false},
        {"file added", {}, [](const QString &b) { Samples::writeFile(b + "/Contents/MacOS/helper", "x"); }, false},
    };
    for (const Case &c : cases) {
        const QString bundle = Samples::makeApp(folder.filePath(c.name), c.arguments);
        // Without a bundle the cases that expect false would pass for the wrong reason.
        ASSERT_FALSE(bundle.isEmpty()) << c.name;
        c.change(bundle);
        EXPECT_EQ(AppInstall::isSigned(QUrl::fromLocalFile(bundle)), c.signedByMaker) << c.name;
    }
    EXPECT_FALSE(AppInstall::isSigned(QUrl::fromLocalFile(folder.filePath("missing.app"))));
}

// Mount folders go to the temporary folder; a private one keeps the count of
// them free of other tests running alongside.
class ImageChecksMount : public ::testing::Test {
protected:
    // The private folder is a member and exists before this runs, so it lies in the usual
    // temporary place. Folders that the tests make afterwards land inside it.
    void SetUp() override
    {
        saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", temporary.path().toLocal8Bit());
    }
    // Runs before the members are destroyed, so TMPDIR is put back while the private folder still
    // exists, also when an assertion ended the test early.
    void TearDown() override { qputenv("TMPDIR", saved); }

    QTemporaryDir temporary;
    QByteArray saved;
};

// Runs the whole path with nothing replaced: mount, find with the real signature check, detach.
TEST_F(ImageChecksMount, MountsFindsAndDetachesARealImage)
{
    QTemporaryDir folder;
    const QString image = folder.filePath("Ombrel.dmg");
    ASSERT_EQ(Samples::run("make-sample-release",
                           {"--output", folder.filePath("volume"), "--version", "3.2", "--image", image})
                  .exitCode,
              0);
    ASSERT_TRUE(mountFolders().isEmpty());
    const QUrl mountPoint = AppInstall::mount(QUrl::fromLocalFile(image));
    // The folder name ends in a UUID in upper-case letters, so mounts made at the same time do not
    // share a folder.
    EXPECT_TRUE(QFileInfo(mountPoint.toLocalFile()).fileName().contains(
        QRegularExpression("^Ombrel-mount-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")));
    const QUrl app = Placement::findApp(mountPoint, release("3.0"), AppInstall::isSigned);
    EXPECT_EQ(app.toLocalFile(), mountPoint.toLocalFile() + "/Ombrel.app");
    // The bundle is 3.2: enough for 3.0 above, too old for 3.3.
    EXPECT_EQ(failureOf([&] { Placement::findApp(mountPoint, release("3.3"), AppInstall::isSigned); }), Failure::older);
    AppInstall::detach(mountPoint);
    EXPECT_FALSE(QFileInfo::exists(mountPoint.toLocalFile()));
    EXPECT_TRUE(mountFolders().isEmpty());

    // A signed image whose bundle a later hand changed.
    const QString tampered = folder.filePath("Tampered.dmg");
    // The first image was made from this folder, whose bundle is already signed. Adding a file and
    // building a new image keeps the version at 3.2, so the refusal below can only come from the
    // signature.
    Samples::writeFile(folder.filePath("volume/Ombrel.app/Contents/Resources/extra"), "x");
    ASSERT_TRUE(Samples::makeImage(folder.filePath("volume"), tampered));
    const QUrl second = AppInstall::mount(QUrl::fromLocalFile(tampered));
    EXPECT_EQ(failureOf([&] { Placement::findApp(second, release("3.0"), AppInstall::isSigned); }), Failure::notOurs);
    AppInstall::detach(second);
}

// A mount that fails cleans up after itself, because its caller gets no mount point that it could
// detach.
TEST_F(ImageChecksMount, AFileThatIsNotAnImageLeavesNoMountFolder)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("not-an-image.dmg");
    Samples::writeFile(file, "<html>not found</html>");
    for (const QString &path : {file, folder.filePath("missing.dmg")})
        EXPECT_EQ(failureOf([&] { AppInstall::mount(QUrl::fromLocalFile(path)); }), Failure::mount);
    EXPECT_TRUE(mountFolders().isEmpty());
}

TEST_F(ImageChecksMount, AMountFolderThatCannotBeMadeIsTheFileSystemsError)
{
    const QString notAFolder = temporary.filePath("file");
    Samples::writeFile(notAFolder, "x");
    // A folder cannot be made below a plain file, so creating the mount folder fails. TearDown
    // puts TMPDIR back.
    qputenv("TMPDIR", notAFolder.toLocal8Bit());
    Samples::writeFile(temporary.filePath("image.dmg"), "x");
    // The error is not turned into Failure::mount, which stays for images that cannot be attached.
    EXPECT_THROW(AppInstall::mount(QUrl::fromLocalFile(temporary.filePath("image.dmg"))), std::system_error);
}

TEST_F(ImageChecksMount, DetachRemovesTheFolderEvenWhenHdiutilRefuses)
{
    // Never attached: hdiutil refuses to detach it, the folder goes anyway.
    const QString folder = temporary.filePath("Ombrel-mount-X");
    // With a file inside, removing only an empty folder would not be enough; detach has to take
    // the whole tree.
    Samples::writeFile(folder + "/leftover", "x");
    AppInstall::detach(QUrl::fromLocalFile(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(ImageChecks, RemoveIgnoresErrorsAndTakesWholeTrees)
{
    QTemporaryDir folder;
    Samples::writeFile(folder.filePath("tree/a/b/c"), "x");
    // Removing a link must take the link and leave the tree it points to. isSymLink is asked
    // because exists() follows links and would answer for the target.
    QFile::link(folder.filePath("tree"), folder.filePath("link"));
    FileOperations::remove(folder.filePath("link"));
    EXPECT_FALSE(QFileInfo(folder.filePath("link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("tree/a/b/c")));
    FileOperations::remove(folder.filePath("tree"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("tree")));
    // Passes by not throwing.
    FileOperations::remove(folder.filePath("missing"));
}

} // namespace
