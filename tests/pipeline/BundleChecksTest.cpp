// The bundle checks on real files and real signed bundles.

#include "PlacementFixtures.h"
#include "pipeline/BundleChecks.h"
#include "support/Samples.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <optional>

namespace {

using AppInstall::Failure;
using Fixtures::failureOf;
using Fixtures::release;

// The result is checked as an exact number and not only by its sign, so a compareVersions that
// returned just -1, 0 or 1 would fail here, for instance on 1.5 against 1.2, which must give 3.
TEST(BundleChecks, ComparesVersionsByTheirFirstThreeNumbers)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // The third value is the difference of the first pair of numbers that differ: 1.2.3 against
    // 1.3 gives 2 - 3 = -1, and the last 3 plays no part. A missing number counts as 0, and so
    // does a part that is not wholly a number, so v2.0 equals 0.0.0 and the blank in "1. 2" makes
    // that part 0. An empty part is dropped rather than counted: 1..2 equals 1.2, where reading it
    // as 1.0.2 would give -2. A leading sign belongs to the number.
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

TEST(BundleChecks, IsInsideMeansStrictlyBelowWithoutLinks)
{
    QTemporaryDir folder;
    // The folder is called x so that its sibling xy begins with the same characters. A plain
    // comparison of path prefixes would take xy/A.app for something inside x.
    const QString base = folder.filePath("x");
    QDir().mkpath(base + "/A.app");
    QDir().mkpath(folder.filePath("xy/A.app"));
    QDir().mkpath(folder.filePath("elsewhere/B.app"));
    // This link lies in the folder by its path but leads to a bundle outside it, so it must not
    // count as inside.
    QFile::link(folder.filePath("elsewhere/B.app"), base + "/Link.app");
    // A second name for the folder itself. It is used once above the candidate and once as the
    // enclosing folder, so both sides have to be resolved before they are compared.
    QFile::link(base, folder.filePath("via"));
    // A candidate has to exist and be strictly below the folder: the folder itself and Missing.app
    // are both refused. The last path begins with the folder's own text, yet its two steps up
    // leave x and end in xy.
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

// Builds a binary property list whose only entry is the version. It takes over the node it is
// given, so callers pass a freshly made one and must neither free it nor use it again.
QByteArray binaryInfo(plist_t version)
{
    plist_t dictionary = plist_new_dict();
    // From here the dictionary owns the version node, and freeing the dictionary below frees both.
    plist_dict_set_item(dictionary, "CFBundleShortVersionString", version);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dictionary, &bytes, &length);
    // This copies the bytes, so the library's buffer can be freed before the function returns.
    QByteArray result(bytes, length);
    std::free(bytes);
    plist_free(dictionary);
    return result;
}

TEST(BundleChecks, ReadsTheBundleVersionFromXmlOrBinaryInfo)
{
    QTemporaryDir folder;
    const QString xml = Samples::makeApp(folder.filePath("xml"), {"--unsigned", "--version", "2.4.1"});
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(xml)), "2.4.1");
    // A bundle without a version and a bundle that does not exist give the same answer, an empty
    // optional, so callers cannot tell the two apart by it.
    const QString none = Samples::makeApp(folder.filePath("none"), {"--unsigned", "--no-version"});
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(none)).has_value());
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(folder.filePath("missing.app"))).has_value());

    // Binary property lists: a version that is a text, and one that is a number.
    const QString text = folder.filePath("Text.app");
    TestFiles::write(text + "/Contents/Info.plist", binaryInfo(plist_new_string("3.1")));
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(text)), "3.1");
    const QString number = folder.filePath("Number.app");
    TestFiles::write(number + "/Contents/Info.plist", binaryInfo(plist_new_uint(3)));
    // A numeric version is not turned into the text "3"; only a text counts as a version.
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(number)).has_value());
    const QString broken = folder.filePath("Broken.app");
    // Twenty bytes keep the header of the binary format but lose the trailer at its end, which a
    // reader needs to find the objects. The damaged file must read as having no version.
    TestFiles::write(broken + "/Contents/Info.plist", binaryInfo(plist_new_string("3.1")).left(20));
    EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(broken)).has_value());
}

TEST(BundleChecks, AnInfoPlistHoldingANulIsRefusedNotFatal)
{
    // Texts and keys holding a NUL made the property-list library abort.
    QTemporaryDir folder;
    const QString fixtures = QStringLiteral(OMBREL_SOURCE_DIR "/tests/pipeline/fixtures/");
    std::vector<QByteArray> contents;
    // The fixtures cover a NUL in a key and in a text, in the binary form, and a NUL in the XML
    // form.
    for (const char *name : {"nul-key.bplist", "nul-string.bplist", "nul-string.xml"}) {
        QFile file(fixtures + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        contents.push_back(file.readAll());
    }
    // The %1 marks where a character reference goes, directly after "1.0". Each use below replaces
    // it in a copy, so the template stays intact for the next one.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                           "<key>CFBundleShortVersionString</key><string>1.0%1</string></dict></plist>";
    // Three spellings of the same NUL, decimal, hexadecimal and hexadecimal with a leading zero,
    // so that a search for just one of them is not enough.
    for (const char *nul : {"&#0;", "&#x0;", "&#x00;"})
        contents.push_back(QByteArray(xml).replace("%1", nul));
    int i = 0;
    for (const QByteArray &content : contents) {
        // The counter goes up before use, so the six contents land in B1.app to B6.app, and the
        // number in a failure message is the number of the bundle.
        const QString bundle = folder.filePath(QString("B%1.app").arg(++i));
        TestFiles::write(bundle + "/Contents/Info.plist", content);
        EXPECT_FALSE(AppInstall::bundleVersion(QUrl::fromLocalFile(bundle)).has_value()) << i;
    }
    // The same shape without the NUL still reads.
    const QString fine = folder.filePath("Fine.app");
    // This reference stands for the digit 1, so the text becomes 1.01. It shows that the refusals
    // above come from the NUL and not from character references as such.
    TestFiles::write(fine + "/Contents/Info.plist", QByteArray(xml).replace("%1", "&#x31;"));
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(fine)), "1.01");
}

TEST(BundleChecks, TheRequirementNamesTheMakersApplication)
{
    EXPECT_EQ(AppInstall::requirement(),
              "anchor apple generic and identifier \"com.veltrox.ombrel\" and certificate "
              "1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists "
              "and certificate leaf[subject.OU] = \"Q7W2M4R9XK\"");
    // Both calls must return a reference to the same object, so the text is not built afresh for
    // each caller.
    EXPECT_EQ(&AppInstall::requirement(), &AppInstall::requirement());
}

// Each test gets a fixture of its own and with it a new temporary folder. The volume below it is
// not created here: a test has to make it, or leave it missing on purpose.
class FindAppTest : public ::testing::Test {
protected:
    QUrl volume() const { return QUrl::fromLocalFile(folder.filePath("volume")); }
    QString inVolume(const QString &name) const { return folder.filePath("volume/" + name); }

    QTemporaryDir folder;
};

TEST_F(FindAppTest, ChecksTheVersionBeforeTheSignature)
{
    // The minimum is the version of the release being installed, and no failure means that the
    // bundle must be found.
    struct Case {
        QStringList arguments;
        QString minimum;
        std::optional<Failure> failure;
    };
    // A version equal to the minimum passes, with one exception: 0.0.0 is refused even against a
    // minimum of 0.0.0. As v3 also counts as 0.0.0, a version that cannot be read does not slip
    // past a zero minimum.
    const std::vector<Case> cases{
        {{"--version", "2.0"}, "2.0", std::nullopt},
        {{"--version", "2.0.1"}, "2.0", std::nullopt},
        {{"--version", "1.9.9"}, "2.0", Failure::older},
        {{"--no-version"}, "0.1", Failure::older},
        {{"--version", "0.0.0"}, "0.0.0", Failure::older},
        {{"--version", "v3"}, "0.0.0", Failure::older},
    };
    for (const Case &c : cases) {
        // The copy left by the previous case has to go, or its version could decide this one.
        QDir(inVolume("")).removeRecursively();
        Samples::makeApp(inVolume(""), c.arguments + QStringList{"--unsigned"});
        int verified = 0;
        std::optional<QUrl> found;
        const auto failure = failureOf([&] {
            found = Placement::findApp(volume(), release(c.minimum),
                                       [&](const QUrl &, const std::stop_token &) { return ++verified, true; });
        });
        EXPECT_EQ(failure, c.failure) << qPrintable(c.arguments.join(' '));
        // The order of the checks shows in the count: a bundle refused for its version never
        // reaches the signature check, and one that is found is checked exactly once.
        EXPECT_EQ(verified, c.failure ? 0 : 1);
        if (found) {
            EXPECT_EQ(found->toLocalFile(), inVolume("Ombrel.app"));
        }
    }
}

TEST_F(FindAppTest, RefusesWhatIsNotTheBundleInTheVolume)
{
    // This check accepts whatever it is given, so the refusals that use it must come from the
    // search of the volume and not from a signature.
    const auto accept = [](const QUrl &, const std::stop_token &) { return true; };
    // Empty or missing volume.
    QDir().mkpath(inVolume(""));
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);
    EXPECT_EQ(failureOf([&] { Placement::findApp(QUrl::fromLocalFile(folder.filePath("none")), release("1.0"), accept); }),
              Failure::notOurs);

    // Only an upper-case extension.
    Samples::makeApp(inVolume(""), {"--unsigned", "--app-name", "Ombrel.APP"});
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);

    // The first ".app" entry is a link to a bundle elsewhere, a real one follows.
    const QString elsewhere = Samples::makeApp(folder.filePath("elsewhere"), {"--unsigned", "--version", "5.0"});
    QFile::link(elsewhere, inVolume("A.app"));
    Samples::makeApp(inVolume(""), {"--unsigned", "--app-name", "B.app", "--version", "5.0"});
    // The link is refused outright. The search does not move on to B.app, although that is a real
    // bundle with a sufficient version.
    EXPECT_EQ(failureOf([&] { Placement::findApp(volume(), release("1.0"), accept); }), Failure::notOurs);

    // A correct bundle that the check refuses, after its version passed.
    QFile::remove(inVolume("A.app"));
    // Only the link was removed above, not the bundle it led to, and B.app is now the candidate.
    // Its version equals the minimum, so the refusal has to come from the check; the flag proves
    // that the check was reached.
    bool asked = false;
    EXPECT_EQ(failureOf([&] {
                  Placement::findApp(volume(), release("5.0"),
                                     [&](const QUrl &, const std::stop_token &) { return asked = true, false; });
              }),
              Failure::notOurs);
    EXPECT_TRUE(asked);
}

TEST(BundleChecksSigned, OnlyTheMakersIntactApplicationIsSigned)
{
    QTemporaryDir folder;
    struct Case {
        const char *name;
        QStringList arguments;
        // Applied to the finished bundle, after signing, so a change here makes the content differ
        // from what was signed.
        std::function<void(const QString &)> change;
        bool signedByMaker;
    };
    const auto nothing = [](const QString &) {};
    // Each case after the first departs from the maker's bundle in a single respect, so a wrong
    // acceptance points to the part of the requirement or the seal that was not enforced.
    const std::vector<Case> cases{
        {"the maker's", {}, nothing, true},
        {"unsigned", {"--unsigned"}, nothing, false},
        {"another team", {"--identity", Samples::wrongTeamIdentity()}, nothing, false},
        {"another root", {"--identity", Samples::foreignIdentity()}, nothing, false},
        {"no Developer ID", {"--identity", Samples::unmarkedIdentity()}, nothing, false},
        {"another identifier", {"--identifier", "com.veltrox.ombrel.beta"}, nothing, false},
        {"tampered", {}, [](const QString &b) { TestFiles::write(b + "/Contents/MacOS/ombrel", "#!/bin/sh\n"); }, false},
        {"file added", {}, [](const QString &b) { TestFiles::write(b + "/Contents/MacOS/helper", "x"); }, false},
    };
    for (const Case &c : cases) {
        const QString bundle = Samples::makeApp(folder.filePath(c.name), c.arguments);
        // Without this stop, a bundle that could not be made would be reported as not signed, and
        // the cases expecting a refusal would pass for the wrong reason.
        ASSERT_FALSE(bundle.isEmpty()) << c.name;
        c.change(bundle);
        EXPECT_EQ(AppInstall::isSigned(QUrl::fromLocalFile(bundle)), c.signedByMaker) << c.name;
    }
    EXPECT_FALSE(AppInstall::isSigned(QUrl::fromLocalFile(folder.filePath("missing.app"))));
}

TEST(BundleChecksSigned, AnInstalledCopyCountsWhenAtLeastCurrentAndSigned)
{
    QTemporaryDir applications;
    struct Case {
        const char *name;
        std::optional<QString> installed; // none: nothing installed
        bool signedCopy;
        bool counts;
    };
    // The version asked for below is 1.4.0. An equal version counts and 1.3.9 does not, as 3 is
    // less than 4 in the second number. A sufficient version alone is not enough: the unsigned
    // copy is turned down. With nothing installed, the signed flag is not read.
    const Case cases[] = {
        {"nothing installed", std::nullopt, true, false},
        {"same version", "1.4.0", true, true},
        {"newer", "2.0", true, true},
        {"older", "1.3.9", true, false},
        {"current but unsigned", "1.4.0", false, false},
    };
    for (const Case &c : cases) {
        QDir(applications.filePath("Ombrel.app")).removeRecursively();
        if (c.installed) {
            QStringList arguments{"--version", *c.installed};
            if (!c.signedCopy)
                arguments << "--unsigned";
            ASSERT_FALSE(Samples::makeApp(applications.path(), arguments).isEmpty()) << c.name;
        }
        // The folder may be given with a trailing slash.
        for (const QString &folder : {applications.path(), applications.path() + "/"})
            EXPECT_EQ(AppInstall::hasCurrentCopy(QUrl::fromLocalFile(folder), "1.4.0"), c.counts) << c.name;
    }
    // The addresses are compared as such, so the extra slashes must be removed from the result and
    // not merely tolerated by the file system.
    EXPECT_EQ(AppInstall::installedApp(QUrl::fromLocalFile(applications.path() + "//")),
              QUrl::fromLocalFile(applications.filePath("Ombrel.app")));
}

// The installer's own check refuses a bundle of the maker's team whose
// signer's issuer is revoked, and accepts it while nothing is revoked.
TEST(BundleChecksSigned, RefusesARevokedSigner)
{
    QTemporaryDir folder;
    const QString identityFolder = folder.filePath("revoked-identity");
    // The signer is made anew in this test's own folder but under the build's existing root, so
    // the plain anchors used below can accept it.
    ASSERT_EQ(Samples::run(QStringLiteral(OMBREL_SOURCE_DIR "/scripts/make-dev-identity"),
                           {identityFolder, "--root", QStringLiteral(OMBREL_BUILD_DIR "/dev-identity")})
                  .exitCode,
              0);
    const QString identity = identityFolder + "/developer-id.p12";
    const QString bundle = Samples::makeApp(folder.filePath("app"), {"--identity", identity});
    ASSERT_FALSE(bundle.isEmpty());
    const QString plainAnchors = QStringLiteral(OMBREL_BUILD_DIR "/dev-identity/anchor.pem");
    const QString revoking = Samples::anchorsRevoking(identity, folder.filePath("revoked-crl"));
    ASSERT_FALSE(revoking.isEmpty());

    // The same bundle is checked twice and only the anchors differ. The first check shows that the
    // signature is otherwise acceptable, so the second can fail only because of the revocation.
    EXPECT_TRUE(AppInstall::isSignedWith(QUrl::fromLocalFile(bundle), plainAnchors));
    EXPECT_FALSE(AppInstall::isSignedWith(QUrl::fromLocalFile(bundle), revoking));
}

} // namespace
