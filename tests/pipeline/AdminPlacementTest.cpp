// The administrator script, its quoting, the AppleScript stand-in and the
// three answers of the administrator placement.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "deployment/Deployment.h"

#include "pipeline/AdminPlacement.h"
#include "pipeline/BundleChecks.h"
#include "platform/system/AppleScript.h"
#include "support/TestFiles.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Fixtures;

namespace {

const QStringList awkwardTexts = {
    "plain", "it's", "say \"hi\"", "back\\slash", "two  blanks", "'", "''", "\\'\"", "line\nbreak", "$HOME `id` *",
    "=anchor apple generic and identifier \"com.veltrox.ombrel\"",
};

// A substitute elevation program: records the prompt it was given, then
// runs the command (run), or exits with a status of its own.
QString writeElevation(const QString &folder, const QString &behaviour)
{
    const QString path = folder + "/elevate-" + behaviour;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray body = "#!/bin/sh\n"
                      "[ \"$1\" = --prompt ] && [ \"$3\" = -- ] || exit 99\n"
                      "printf '%s' \"$2\" > \"$0.prompt\"\n"
                      "shift 3\n";
    if (behaviour == "run")
        body += "exec \"$@\"\n";
    else if (behaviour == "dismiss")
        body += "exit 126\n";
    else
        body += "exit 1\n";
    file.write(body);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::ExeOther);
    return path;
}

QString readAll(const QString &path)
{
    return QString::fromUtf8(TestFiles::read(path));
}

struct ElevationScope {
    explicit ElevationScope(const QString &program) { AppleScript::setElevationProgram(program); }
    ~ElevationScope() { AppleScript::setElevationProgram({}); }
};

struct LanguageScope {
    explicit LanguageScope(InstallerLanguage language) : previous(InstallerLanguage::current())
    {
        InstallerLanguage::setCurrent(language);
    }
    ~LanguageScope() { InstallerLanguage::setCurrent(previous); }
    InstallerLanguage previous;
};

} // namespace

TEST(AdminScript, HasItsLinesWithFreshNamesBesideTheTarget)
{
    const QString script = Placement::adminScript(QUrl::fromLocalFile("/tmp/Ombrel-staged-1/Ombrel.app"),
                                                  QUrl::fromLocalFile("/Applications/Ombrel.app"), "REQ");
    const QString uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    const QRegularExpressionMatch in =
        QRegularExpression("'/Applications/\\.Ombrel-incoming-(" + uuid + ")\\.app'").match(script);
    const QRegularExpressionMatch out =
        QRegularExpression("'/Applications/\\.Ombrel-outgoing-(" + uuid + ")\\.app'").match(script);
    ASSERT_TRUE(in.hasMatch() && out.hasMatch()) << script.toStdString();
    EXPECT_NE(in.captured(1), out.captured(1));

    const QString mv = Placement::shellQuoted(Deployment::mvProgram);
    const QString rm = Placement::shellQuoted(Deployment::rmProgram);
    const QString codesign = Placement::shellQuoted(Deployment::codesignProgram);
    const QString exchange = Placement::shellQuoted(Deployment::exchangeProgram);
    const QString I = in.captured(0), B = out.captured(0), T = "'/Applications/Ombrel.app'";
    const QStringList expected = {
        "restore() { trap '' HUP INT TERM; [ -e " + T + " ] || [ ! -e " + B + " ] || " + mv + " " + B + " " + T
            + "; " + rm + " -rf " + I + " " + B + "; }",
        "trap 'restore; exit 6' HUP INT TERM",
        mv + " -f '/tmp/Ombrel-staged-1/Ombrel.app' " + I + " || exit 2",
        codesign + " --verify --strict --deep -R '=REQ' " + I + " || { restore; exit 3; }",
        "if [ -e " + T + " ] && " + exchange + " " + I + " " + T + "; then " + rm + " -rf " + I + "; exit; fi",
        "if [ -e " + T + " ]; then " + mv + " " + T + " " + B + " || { restore; exit 4; }; fi",
        mv + " " + I + " " + T + " || { restore; exit 5; }",
        rm + " -rf " + B,
    };
    EXPECT_EQ(script, expected.join('\n'));
    EXPECT_NE(script, Placement::adminScript(QUrl::fromLocalFile("/tmp/Ombrel-staged-1/Ombrel.app"),
                                             QUrl::fromLocalFile("/Applications/Ombrel.app"), "REQ"));
}

TEST(AdminScript, QuotingAndEscapingUndoEachOtherExactly)
{
    for (const QString &text : awkwardTexts) {
        // The shell gives back exactly the quoted word.
        QByteArray echoed;
        ASSERT_EQ(runProgram("/bin/sh", {"-c", "printf '%s' " + Placement::shellQuoted(text)}, &echoed), 0);
        EXPECT_EQ(QString::fromUtf8(echoed), text);

        // The AppleScript stand-in reads back exactly the escaped texts.
        const auto script = AppleScript::fromSource(Placement::appleScriptSource(text, "Prompt " + text));
        ASSERT_TRUE(script) << text.toStdString();
        EXPECT_EQ(script->shellScript(), text);
        EXPECT_EQ(script->prompt(), "Prompt " + text);
    }
    EXPECT_EQ(Placement::appleScriptEscaped("a\\\"b"), "a\\\\\\\"b");
    EXPECT_EQ(Placement::shellQuoted("it's"), "'it'\\''s'");
}

TEST(AppleScript, AcceptsOnlyTheAdministratorShellScriptForm)
{
    const QStringList rejected = {
        "",
        "display dialog \"hi\"",
        "do shell script \"ls\"",
        "do shell script \"ls\" with administrator privileges",
        "do shell script \"ls\" with prompt \"p\" with administrator privileges and more",
        "do shell script \"ls with prompt \"p\" with administrator privileges",
        "do shell script \"l\\qs\" with prompt \"p\" with administrator privileges",
        "do shell script \"ls\" with prompt \"p with administrator privileges",
    };
    for (const QString &source : rejected)
        EXPECT_FALSE(AppleScript::fromSource(source)) << source.toStdString();
    EXPECT_TRUE(AppleScript::fromSource("do shell script \"ls\" with prompt \"p\" with administrator privileges"));
}

TEST(PlaceAsAdministrator, AnswersOnceForEachOutcomeWithTheCurrentPrompt)
{
    Sandbox box;
    const struct {
        QString behaviour;
        bool signedCopy;
        bool installed;
        Placement::Answer answer;
        bool succeeds;
        bool notAllowed;
        QString finalVersion; // empty: no target
    } cases[] = {
        {"run", true, false, Placement::Answer::allowed, true, false, "2.0"},
        {"run", true, true, Placement::Answer::allowed, true, false, "2.0"},
        {"run", false, true, Placement::Answer::failed, false, false, "1.0"}, // line 2 rejects the copy
        {"dismiss", true, true, Placement::Answer::declined, false, true, "1.0"},
        {"fail", true, false, Placement::Answer::failed, false, false, ""},
    };
    LanguageScope german(InstallerLanguage::de);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(index);
        // A folder name that every quoting layer has to get right.
        const QString applications = box.file(QString("Apps %1 it's \"q\" back\\slash").arg(index++));
        const QString staging = box.file(QString("staged-%1").arg(index));
        QDir().mkpath(applications);
        makeBundle(staging + "/Ombrel.app", "com.veltrox.ombrel", "2.0");
        if (c.signedCopy) {
            ASSERT_TRUE(sign(staging + "/Ombrel.app"));
        }
        if (c.installed)
            makeBundle(applications + "/Ombrel.app", "com.veltrox.ombrel", "1.0");
        const QString elevation = writeElevation(box.path(), c.behaviour);
        ElevationScope scope(elevation);

        std::vector<Placement::Answer> answers;
        bool succeeded = false, notAllowed = false;
        try {
            TestSupport::await(Placement::placeAsAdministrator(
                QUrl::fromLocalFile(staging + "/Ombrel.app"), QUrl::fromLocalFile(applications + "/Ombrel.app"),
                [&](Placement::Answer answer) { answers.push_back(answer); }));
            succeeded = true;
        } catch (const Placement::NotAllowed &) {
            notAllowed = true;
        } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
            EXPECT_EQ(failure, AppInstall::Failure::replace);
        }
        EXPECT_EQ(answers, std::vector<Placement::Answer>{c.answer});
        EXPECT_EQ(succeeded, c.succeeds);
        EXPECT_EQ(notAllowed, c.notAllowed);
        EXPECT_EQ(readAll(elevation + ".prompt"), InstallerStrings::of(InstallerLanguage::de).installer.adminPrompt);
        if (c.finalVersion.isEmpty())
            EXPECT_FALSE(QFileInfo::exists(applications + "/Ombrel.app"));
        else
            EXPECT_EQ(versionOf(applications + "/Ombrel.app"), c.finalVersion);
        // Only the result remains: no incoming copy, no backup.
        EXPECT_EQ(entries(applications), c.finalVersion.isEmpty() ? QStringList() : QStringList{"Ombrel.app"});
        QFile::remove(elevation + ".prompt");
    }
}

TEST(PlaceAsAdministrator, PromptIsShownAsWrittenWhateverItHolds)
{
    // Every language's prompt survives the escaping, quotes and backslashes
    // included.
    for (auto code : InstallerLanguage::allCases) {
        const QString prompt = InstallerStrings::of(code).installer.adminPrompt + " \"x\" \\y";
        const auto script = AppleScript::fromSource(Placement::appleScriptSource("true", prompt));
        ASSERT_TRUE(script);
        EXPECT_EQ(script->prompt(), prompt);
    }
}
