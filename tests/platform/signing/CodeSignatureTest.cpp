// The bundle signature on real bundles: signed by the tools, then changed on
// disk, checked in process and through the codesign and spctl programs.

#include "platform/signing/CodeRequirement.h"
#include "platform/signing/CodeSignature.h"
#include "support/ChildProcess.h"
#include "support/PlistValuesFromElsewhere.h"
#include "support/Samples.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace {

const QString requirementText = QStringLiteral(
    "anchor apple generic and identifier \"com.veltrox.ombrel\" and certificate 1[field.1.2.840.113635.100.6.2.6]"
    " exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] ="
    " \"Q7W2M4R9XK\"");

// The default for refusal() and check(). Tests that want a laxer verdict pass their own subset of
// these flags.
constexpr std::uint32_t allChecks = CodeSignature::checkAllArchitectures | CodeSignature::checkNestedCode
                                    | CodeSignature::strictValidate | CodeSignature::enforceRevocationChecks;

// Bundles are built unsigned, optionally altered, then signed, and the verdict is read through
// refusal() or check(). Both return an empty optional for a bundle that passes, so has_value()
// means refused. Failures while building are reported with EXPECT, because ASSERT cannot be used
// in a function that returns a value.
class CodeSignatureTest : public ::testing::Test {
protected:
    // A sample with a symbolic link and a nested framework, signed deep.
    QString makeBundle(const QStringList &arguments = {})
    {
        // The counter gives each bundle a folder of its own, so one test can hold several at once.
        // "--unsigned" leaves room to add content before the seal is made.
        const QString bundle = Samples::makeApp(folder.filePath(QString::number(++count)), arguments + QStringList{"--unsigned"});
        EXPECT_FALSE(bundle.isEmpty());
        TestFiles::write(bundle + "/Contents/Frameworks/Kit.framework/Contents/Kit", "kit");
        // The target is relative to the link's own folder, Contents, so it points at the main
        // executable wherever the bundle lies.
        QFile::link("MacOS/ombrel", bundle + "/Contents/launcher");
        return bundle;
    }

    QString signedBundle(const QString &identity = Samples::developerIdentity(), const QStringList &arguments = {})
    {
        const QString bundle = makeBundle(arguments);
        EXPECT_EQ(Samples::run("codesign", {"--force", "--deep", "--sign", identity, bundle}).exitCode, 0);
        return bundle;
    }

    // The refusal, if any, of the check with or without a requirement.
    static std::optional<SigningError> refusal(const QString &bundle, std::uint32_t flags = allChecks,
                                               const CodeRequirement *requirement = nullptr,
                                               const QString &anchors = CodeSignature::defaultAnchors())
    {
        // A path without code yields an empty optional instead of an exception; it is turned into
        // an error here so that callers handle one kind of answer.
        const auto code = CodeSignature::StaticCode::at(bundle);
        if (!code)
            return SigningError(SigningError::noSuchCode, QStringLiteral("no code"));
        try {
            CodeSignature::checkValidity(*code, flags, requirement, anchors);
        } catch (const SigningError &problem) {
            return problem;
        }
        return std::nullopt;
    }

    // Unlike a plain refusal(), this also demands the installer's requirement, and it keeps just
    // the reason text. A bundle from another team can therefore pass refusal() and fail here.
    static std::optional<QString> check(const QString &bundle, std::uint32_t flags = allChecks)
    {
        const auto requirement = CodeRequirement::parse(requirementText);
        const auto problem = refusal(bundle, flags, &*requirement);
        return problem ? std::optional(problem->reason()) : std::nullopt;
    }

    QTemporaryDir folder;
    int count = 0;
};

TEST_F(CodeSignatureTest, ASignedBundleIsValidAndAnyChangeBreaksIt)
{
    // Each change is judged twice. The two verdicts differ for additions: something the seal does
    // not list fails strict validation but is tolerated without it, while changed or missing
    // sealed content fails both.
    struct Case {
        const char *name;
        std::function<void(const QString &)> change;
        bool strictlyValid;
        bool looselyValid; // without strict validation
    };
    auto append = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::Append);
        file.write("x");
    };
    const std::vector<Case> cases{
        {"untouched", [](const QString &) {}, true, true},
        {"file changed", [&](const QString &b) { append(b + "/Contents/MacOS/ombrel"); }, false, false},
        {"Info.plist changed", [&](const QString &b) { append(b + "/Contents/Info.plist"); }, false, false},
        {"file removed", [](const QString &b) { QFile::remove(b + "/Contents/Resources/readme.txt"); }, false, false},
        {"file added", [](const QString &b) { TestFiles::write(b + "/Contents/Resources/extra", "x"); }, false, true},
        {"hidden file added", [](const QString &b) { TestFiles::write(b + "/.hidden", "x"); }, false, true},
        {"executable added beside the signature files",
         [](const QString &b) {
             // Even the signature's own folder gets no exemption under strict validation: a stray
             // file there counts as an addition like one in Resources.
             TestFiles::write(b + "/Contents/_CodeSignature/payload", "#!/bin/sh\n");
             QFile::setPermissions(b + "/Contents/_CodeSignature/payload", QFile::ReadOwner | QFile::ExeOwner);
         },
         false, true},
        {"folder added beside the signature files",
         [](const QString &b) { TestFiles::write(b + "/Contents/_CodeSignature/extra/tool", "x"); }, false, true},
        {"file swapped for a link",
         [](const QString &b) {
             // QFile::link does not replace an existing file, so the old one goes first. The new
             // target, Contents/Info.plist, exists inside the bundle, so the refusal is due to the
             // change from file to link and not to a dangling or escaping target.
             QFile::remove(b + "/Contents/Resources/readme.txt");
             QFile::link("../Info.plist", b + "/Contents/Resources/readme.txt");
         },
         false, false},
        {"link retargeted",
         [](const QString &b) {
             // The link was sealed with the target MacOS/ombrel. The new target is also a real
             // file in the bundle, so the target text itself has to be compared.
             QFile::remove(b + "/Contents/launcher");
             QFile::link("Info.plist", b + "/Contents/launcher");
         },
         false, false},
        {"nested code changed", [&](const QString &b) { append(b + "/Contents/Frameworks/Kit.framework/Contents/Kit"); },
         false, false},
        {"seal edited",
         [](const QString &b) {
             QFile file(b + "/Contents/_CodeSignature/CodeResources");
             file.open(QIODevice::ReadWrite);
             QByteArray bytes = file.readAll();
             // Both identifiers are 18 bytes long, so the edited seal keeps its size and
             // overwrites the old one exactly, leaving a well-formed file whose content no longer
             // matches the signature.
             bytes.replace("com.veltrox.ombrel", "com.veltrox.ombrex");
             // readAll leaves the position at the end; without going back, the write would append
             // a second copy instead of editing in place.
             file.seek(0);
             file.write(bytes);
         },
         false, false},
        {"signature truncated",
         [](const QString &b) { QFile(b + "/Contents/_CodeSignature/CodeSignature").resize(100); }, false, false},
        {"signature garbage",
         [](const QString &b) {
             TestFiles::write(b + "/Contents/_CodeSignature/CodeSignature", QByteArray(2000, '\x30'));
         },
         false, false},
        {"seal garbage",
         [](const QString &b) { TestFiles::write(b + "/Contents/_CodeSignature/CodeResources", "<plist>"); }, false,
         false},
        {"signature removed", [](const QString &b) { QDir(b + "/Contents/_CodeSignature").removeRecursively(); },
         false, false},
    };
    for (const Case &c : cases) {
        const QString bundle = signedBundle();
        c.change(bundle);
        EXPECT_EQ(!check(bundle).has_value(), c.strictlyValid) << c.name << ": " << qPrintable(check(bundle).value_or(""));
        // Passing checkNestedCode alone drops strict validation, and with it the all-architectures
        // and revocation flags.
        EXPECT_EQ(!check(bundle, CodeSignature::checkNestedCode).has_value(), c.looselyValid) << c.name;
    }
}

// A seal whose shared references libplist would copy into gigabytes is
// refused, before any signature is checked, by a process that may spend
// neither the memory nor seconds of time.
TEST_F(CodeSignatureTest, ASealOfSharedReferencesIsRefusedWithinBoundedMemoryAndTime)
{
    const QString bundle = signedBundle();
    // Written after signing, so the signature no longer matches this seal either; the point is
    // that the refusal arrives within the limits set below.
    TestFiles::write(bundle + "/Contents/_CodeSignature/CodeResources", TestSupport::sharedReferences(4, 12, "files"));
    // The limits apply to a whole process and cannot be raised again freely, so a child takes them
    // on. It exits with 0 for a refusal, 10 if a limit could not be set and 11 if the seal was
    // accepted.
    const int status = TestSupport::inChildProcess([&bundle] {
        const rlimit cpu{5, 5};
        // 128LL << 20 is 134217728 bytes, or 128 MiB, of growth beyond what the process already
        // uses. The other limit is five seconds of CPU time, not of waiting, so a busy machine
        // does not fail the test.
        if (!TestSupport::limitAddressSpaceGrowth(128LL << 20) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
            return 10;
        return check(bundle).has_value() ? 0 : 11;
    });
    EXPECT_EQ(status, 0) << "125: out of memory, -1: out of CPU time";
}

TEST_F(CodeSignatureTest, TheFirstBrokenItemInNameOrderIsTheOneReported)
{
    // Enough sealed files that their digests are taken on several threads.
    const auto name = [](int i) { return QStringLiteral("Contents/Resources/many/f%1").arg(i, 3, 10, QChar(u'0')); };
    const auto append = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::Append);
        file.write("x");
    };
    struct Case {
        const char *name;
        std::function<void(const QString &)> change;
        QString reported;
    };
    // Numbers are padded to three digits, so name order equals number order: f020 comes before
    // f170 although 170 is changed first. An added "f050x" sorts between f050 and f051, which puts
    // it ahead of a changed f150. Additions, changes and links therefore have to be merged into
    // one order, not reported kind by kind.
    const std::vector<Case> cases{
        {"two files changed", [&](const QString &b) { append(b + '/' + name(170)); append(b + '/' + name(20)); },
         name(20) + " was modified"},
        {"a file added before a changed one",
         [&](const QString &b) { TestFiles::write(b + '/' + name(50) + "x", "x"); append(b + '/' + name(150)); },
         name(50) + "x was added"},
        {"a changed file before an added one",
         [&](const QString &b) { append(b + '/' + name(60)); TestFiles::write(b + '/' + name(150) + "x", "x"); },
         name(60) + " was modified"},
        {"a changed file before a retargeted link",
         [&](const QString &b) {
             // "Contents/Info.plist" sorts before "Contents/launcher", so the changed file must
             // win over the link.
             append(b + "/Contents/Info.plist");
             QFile::remove(b + "/Contents/launcher");
             QFile::link("Info.plist", b + "/Contents/launcher");
         },
         "Contents/Info.plist was modified"},
        {"the last file changed", [&](const QString &b) { append(b + '/' + name(199)); }, name(199) + " was modified"},
        {"a file removed", [](const QString &b) { QFile::remove(b + '/' + QStringLiteral("Contents/Resources/many/f007")); },
         QStringLiteral("Contents/Resources/many/f007 was removed")},
    };
    for (const Case &c : cases) {
        const QString bundle = makeBundle();
        // Creates f000 to f199 before signing, so that they are part of the seal; this is why the
        // bundle is signed by hand below and not through signedBundle().
        for (int i = 0; i < 200; ++i)
            TestFiles::write(bundle + '/' + name(i), QByteArray::number(i));
        ASSERT_EQ(Samples::run("codesign", {"--force", "--deep", "--sign", Samples::developerIdentity(), bundle}).exitCode, 0);
        // Shows that the bundle was valid beforehand, so the refusal that follows can come from
        // the change alone.
        EXPECT_FALSE(refusal(bundle)) << c.name;
        c.change(bundle);
        // The default flags include strict validation, which the cases with an added file need:
        // without it an addition is not refused.
        const auto problem = refusal(bundle);
        ASSERT_TRUE(problem.has_value()) << c.name;
        EXPECT_EQ(problem->code(), SigningError::invalid) << c.name;
        // Compares the end of the reason, which leaves room for text in front of the item's path.
        EXPECT_TRUE(problem->reason().endsWith(c.reported)) << c.name << ": " << qPrintable(problem->reason());
    }
}

TEST_F(CodeSignatureTest, EachRefusalSaysWhatKindItIs)
{
    const auto requirement = CodeRequirement::parse(requirementText);
    // The counterpart of refusal() for assessExecution, which takes just a path and reports its
    // refusals by throwing.
    const auto assessed = [](const QString &bundle) -> std::optional<SigningError> {
        try {
            CodeSignature::assessExecution(bundle);
        } catch (const SigningError &problem) {
            return problem;
        }
        return std::nullopt;
    };
    const QString changed = signedBundle();
    TestFiles::write(changed + "/Contents/MacOS/ombrel", "changed");

    // An unsigned bundle still counts as code: the answer is notSigned, whereas a path with
    // nothing there gives noSuchCode, as the missing.app line shows.
    EXPECT_EQ(refusal(makeBundle())->code(), SigningError::notSigned);
    EXPECT_EQ(refusal(changed)->code(), SigningError::invalid);
    // The signature itself holds here, so the refusal is about who signed and must not be reported
    // as invalid, which stands for broken content.
    EXPECT_EQ(refusal(signedBundle(Samples::wrongTeamIdentity()), allChecks, &*requirement)->code(),
              SigningError::requirementNotSatisfied);
    // Signature and chain are intact for this identity as well; it is the assessment's own policy
    // that turns it down, hence rejected and not invalid.
    EXPECT_EQ(assessed(signedBundle(Samples::unmarkedIdentity()))->code(), SigningError::rejected);
    EXPECT_EQ(assessed(changed)->code(), SigningError::invalid);
    EXPECT_EQ(assessed(folder.filePath("missing.app"))->code(), SigningError::noSuchCode);
    EXPECT_FALSE(assessed(signedBundle()));
}

TEST_F(CodeSignatureTest, NestedCodeIsCheckedOnlyWhenAsked)
{
    // The nested framework changed and the outer bundle sealed again over it:
    // only the nested check sees that the framework's own seal is broken.
    const QString bundle = signedBundle();
    TestFiles::write(bundle + "/Contents/Frameworks/Kit.framework/Contents/Kit", "changed");
    // Without --deep the framework keeps its old signature, which no longer fits its changed file,
    // while the outer seal is made anew over the current state.
    ASSERT_EQ(Samples::run("codesign", {"--force", "--sign", Samples::developerIdentity(), bundle}).exitCode, 0);
    EXPECT_FALSE(check(bundle, CodeSignature::strictValidate).has_value());
    EXPECT_TRUE(check(bundle, CodeSignature::strictValidate | CodeSignature::checkNestedCode).has_value());
}

TEST_F(CodeSignatureTest, ALinkLeavingTheBundleFailsStrictValidation)
{
    const QString bundle = makeBundle();
    QFile::link("/etc/passwd", bundle + "/Contents/Resources/outside");
    // From Contents/Resources, three steps up lead past Contents and the bundle to the folder that
    // holds it, so this relative link escapes just as the absolute one does.
    QFile::link("../../../elsewhere", bundle + "/Contents/Resources/climbing");
    // The links are in place before signing and so belong to the seal. Strict validation then has
    // to object to where they lead, not to an addition or a change.
    ASSERT_EQ(Samples::run("codesign", {"--force", "--deep", "--sign", Samples::developerIdentity(), bundle}).exitCode, 0);
    EXPECT_TRUE(check(bundle).has_value());
    EXPECT_FALSE(check(bundle, CodeSignature::checkNestedCode).has_value());
}

TEST_F(CodeSignatureTest, TheSignerMustBeTheMakersDeveloperId)
{
    struct Case {
        const char *name;
        QString identity;
        QStringList arguments;
        bool valid;     // signature and chain, no requirement
        bool satisfied; // the installer's requirement
        int spctl;
    };
    // The verdicts are independent. Another team or identifier passes spctl, which is not given
    // the installer's requirement; an identity without the markers has a good chain yet fails both
    // the requirement and spctl; a foreign root fails everything.
    const std::vector<Case> cases{
        {"the maker", Samples::developerIdentity(), {}, true, true, 0},
        {"another root", Samples::foreignIdentity(), {}, false, false, 3},
        {"another team", Samples::wrongTeamIdentity(), {}, true, false, 0},
        {"no Developer ID markers", Samples::unmarkedIdentity(), {}, true, false, 3},
        {"another identifier", Samples::developerIdentity(), {"--identifier", "com.veltrox.other"}, true, false, 0},
    };
    for (const Case &c : cases) {
        const QString bundle = signedBundle(c.identity, c.arguments);
        EXPECT_EQ(!refusal(bundle).has_value(), c.valid) << c.name;
        EXPECT_EQ(!check(bundle).has_value(), c.satisfied) << c.name;
        EXPECT_EQ(Samples::run("spctl", {"--assess", "--type", "execute", bundle}).exitCode, c.spctl) << c.name;
        // A broken signature or chain outranks an unmet requirement: the foreign root fails both
        // and gives 1, another team fails just the requirement and gives 3, the maker gives 0.
        const int expectedVerify = !c.valid ? 1 : c.satisfied ? 0 : 3;
        // The leading "=" marks the argument as requirement text instead of the name of a file
        // that holds it.
        EXPECT_EQ(Samples::run("codesign", {"--verify", "--strict", "--deep", "-R", "=" + requirementText, bundle})
                      .exitCode,
                  expectedVerify)
            << c.name;
    }
}

TEST_F(CodeSignatureTest, CodesignAndSpctlAnswerOnlyTheirArguments)
{
    const QString bundle = signedBundle();
    const QString identity = Samples::developerIdentity();
    struct Case {
        const char *tool;
        QStringList arguments;
        int exitCode;
    };
    // All cases share one bundle, so the order matters: the two failed signing attempts must leave
    // the existing signature intact, or the spctl cases after them would not get 0. "anchor apple"
    // does not parse and gives 1, while the well-formed "other" identifier is merely unmet and
    // gives 3. A missing bundle is 1 for codesign but 3 for spctl.
    const std::vector<Case> cases{
        {"codesign", {"--verify", "--strict", "--deep", "-R=" + requirementText, bundle}, 0},
        {"codesign", {"--verify", bundle}, 0},
        {"codesign", {"--verify", "-R=anchor apple", bundle}, 1},
        {"codesign", {"--verify", "-R=identifier \"other\"", bundle}, 3},
        {"codesign", {"--verify", "--strict", folder.filePath("missing.app")}, 1},
        {"codesign", {"--sign", identity, bundle}, 1}, // already signed, no --force
        {"codesign", {"--force", "--sign", folder.filePath("missing.p12"), bundle}, 1},
        {"codesign", {}, 2},
        {"codesign", {"--verify"}, 2},
        {"codesign", {"--verify", "--sign", identity, bundle}, 2},
        {"codesign", {"--verify", "--bogus", bundle}, 2},
        {"codesign", {"--verify", bundle, bundle}, 2},
        {"codesign", {"--verify", "-R"}, 2},
        {"codesign", {"--force", "--sign"}, 2},
        {"spctl", {"--assess", "--type", "execute", bundle}, 0},
        {"spctl", {"-a", "-t", "execute", bundle}, 0},
        {"spctl", {"--assess", "--type", "execute", folder.filePath("missing.app")}, 3},
        {"spctl", {"--assess", bundle}, 2},
        {"spctl", {"--assess", "--type", "install", bundle}, 2},
        {"spctl", {"--type", "execute", bundle}, 2},
        {"spctl", {"--assess", "--type", "execute", "--bogus", bundle}, 2},
        {"spctl", {}, 2},
    };
    for (const Case &c : cases) {
        const Samples::Outcome outcome = Samples::run(c.tool, c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.tool << " " << qPrintable(c.arguments.join(' '));
        // Exit code 2 is reserved for wrong usage, and then the usage text has to come first on
        // the error output.
        if (c.exitCode == 2) {
            EXPECT_TRUE(outcome.errorOutput.startsWith("usage:")) << qPrintable(outcome.errorOutput);
        }
    }
}

// The anchors file with a revocation list from the build's root that revokes
// the intermediate of the given identity (issued under that root).

TEST_F(CodeSignatureTest, RevocationListsBesideTheAnchorsAreEnforcedWhenAsked)
{
    const QString revoked = signedBundle(Samples::wrongTeamIdentity());
    const QString other = signedBundle();
    const QString anchors = Samples::anchorsRevoking(Samples::wrongTeamIdentity(), folder.filePath("crl"));
    ASSERT_FALSE(anchors.isEmpty());
    // No requirement is passed, because this team would fail the installer's one anyway and hide
    // whether revocation was noticed.
    const auto problem = refusal(revoked, allChecks, nullptr, anchors);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->code(), SigningError::invalid);
    EXPECT_TRUE(problem->reason().contains("revoked")) << qPrintable(problem->reason());
    // The same bundle and the same anchors pass once enforceRevocationChecks is left out, so the
    // list has effect only on request.
    EXPECT_FALSE(refusal(revoked, CodeSignature::strictValidate, nullptr, anchors));
    // An identity whose issuers the list does not name stays valid.
    EXPECT_FALSE(refusal(other, allChecks, nullptr, anchors));
}

TEST_F(CodeSignatureTest, AnUnsignedBundleIsNeitherValidNorAccepted)
{
    const QString bundle = makeBundle();
    EXPECT_TRUE(check(bundle).has_value());
    EXPECT_EQ(Samples::run("spctl", {"--assess", "--type", "execute", bundle}).exitCode, 3);
    EXPECT_EQ(Samples::run("codesign", {"--verify", bundle}).exitCode, 1);
    // A missing path is already turned away when the code is opened, before any validity check
    // runs.
    EXPECT_FALSE(CodeSignature::StaticCode::at(folder.filePath("missing.app")).has_value());
}

} // namespace
