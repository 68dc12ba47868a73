// The administrator script, its quoting, the AppleScript stand-in, the
// three answers of the administrator placement and the programs it will run.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/AdminPlacement.h"
#include "pipeline/BundleChecks.h"
#include "platform/system/AppleScript.h"
#include "support/TestFiles.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// Texts that break careless quoting: both kinds of quote, backslashes, double blanks, a line
// break, and a variable, a command and a wildcard that the shell would expand. The last has the
// shape of a signing requirement, with quotes inside.
const QStringList awkwardTexts = {
    "plain", "it's", "say \"hi\"", "back\\slash", "two  blanks", "'", "''", "\\'\"", "line\nbreak", "$HOME `id` *",
    "=anchor apple generic and identifier \"com.veltrox.ombrel\"",
};

// A substitute elevation program: records the prompt it was given, then
// runs the command (run; after "<own path>.during" when that exists, which
// acts while the prompt is up), or exits with a status of its own (dismiss,
// pretend that it ran, fail).
QString writeElevation(const QString &folder, const QString &behaviour)
{
    const QString path = folder + "/elevate-" + behaviour;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // Exits with 99 unless called as: --prompt, the text, --, the command. The prompt goes into a
    // file beside the program, named after it, where the tests look for it. Shifting by three
    // leaves exactly the command and its arguments in "$@".
    QByteArray body = "#!/bin/sh\n"
                      "[ \"$1\" = --prompt ] && [ \"$3\" = -- ] || exit 99\n"
                      "printf '%s' \"$2\" > \"$0.prompt\"\n"
                      "shift 3\n";
    // With exec the command's own exit status becomes that of the elevation program, so the caller
    // sees how the script ended. Status 126 stands for a dismissed prompt and 1 for a failure, and
    // the tests expect different answers to the two.
    if (behaviour == "run")
        body += "[ ! -e \"$0.during\" ] || /bin/sh \"$0.during\"\nexec \"$@\"\n";
    else if (behaviour == "dismiss")
        body += "exit 126\n";
    else if (behaviour == "pretend")
        body += "exit 0\n";
    else
        body += "exit 1\n";
    file.write(body);
    // Closing writes out the buffer, and Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                    | QFile::ExeOther);
    return path;
}

QString readAll(const QString &path)
{
    return QString::fromUtf8(TestFiles::read(path));
}

Placement::AdminPrograms withElevation(const QString &elevation)
{
    // Only the elevation program is replaced. The others stay those of the deployment, so the
    // script really copies, checks and moves bundles in the sandbox.
    Placement::AdminPrograms programs = Placement::AdminPrograms::deployment();
    programs.elevation = elevation;
    return programs;
}

// Sets the language for one scope. The current language is shared by the whole process, so the
// destructor puts it back even when an ASSERT leaves the test early. The old value is taken in the
// initialiser list, before the body changes it.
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
    // Paths with a blank, a single or a double quote show that each program is quoted as one word.
    // The values go by position: elevation, mv, rm, codesign, exchange, ditto, mkdir, chown,
    // chmod, sync. The first does not appear in the script, since it is what runs the script.
    const Placement::AdminPrograms programs{"/e",       "/p/mv",      "/p/r m",      "/p/code'sign", "/p/ex\"change",
                                            "/p/ditto", "/p/mk dir",  "/p/chown",    "/p/chmod",     "/p/sync"};
    const QString script = Placement::adminScript(QUrl::fromLocalFile("/tmp/Ombrel-staged-1/Ombrel.app"),
                                                  QUrl::fromLocalFile("/Applications/Ombrel.app"), "REQ", programs);
    const QString uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    // Matches the whole quoted word: capture 0 is the path with its quotes, ready to be put into
    // the expected text, and capture 1 is the identifier alone.
    const auto named = [&](const QString &kind) {
        return QRegularExpression("'/Applications/\\.Ombrel-" + kind + "-(" + uuid + ")\\.app'").match(script);
    };
    const QRegularExpressionMatch in = named("incoming"), out = named("outgoing"), removing = named("removing");
    ASSERT_TRUE(in.hasMatch() && out.hasMatch() && removing.hasMatch()) << script.toStdString();
    // Three different identifiers, so the set keeps all three; a shared one would make it smaller.
    EXPECT_EQ(QSet<QString>({in.captured(1), out.captured(1), removing.captured(1)}).size(), 3);

    const QString mv = "'/p/mv'", rm = "'/p/r m'", codesign = "'/p/code'\\''sign'", exchange = "'/p/ex\"change'";
    // H is the folder the new copy is made in, B the place the old copy is moved aside to, R the
    // name a backup gets just before it is deleted, T the target and F its folder.
    const QString H = in.captured(0), B = out.captured(0), R = removing.captured(0), T = "'/Applications/Ombrel.app'",
                  F = "'/Applications'";
    // The backup is renamed before it is deleted. If the deletion is cut short, what is left
    // carries the "removing" name and not the one that restore would move back to the target.
    const QString discard = "[ ! -e " + B + " ] || { " + mv + " " + B + " " + R + " && " + rm + " -rf " + R + "; }";
    // The new copy is made in a folder with mode 700, and the shell steps into it, so later steps
    // reach it by relative path. Once exchange has swapped the two, the shell's folder is the
    // target itself: both "-ef" tests hold, the two moves are skipped and the old copy goes with
    // H. If exchange fails, the old copy is moved to B and the new one into place. Statuses: 2
    // copying, 3 signature, 4 moving the old copy away, 5 moving the new one in, 6 a signal, 7
    // sync.
    const QStringList expected = {
        "restore() { trap '' HUP INT TERM; if [ -e " + T + " ] || { [ -e " + B + " ] && " + mv + " " + B + " " + T
            + "; }; then " + discard + "; fi; " + rm + " -rf " + H + " " + R + "; }",
        "trap 'restore; exit 6' HUP INT TERM",
        "'/p/mk dir' -m 700 " + H + " || exit 2",
        "cd -P " + H + " && [ .. -ef " + F + " ] && [ -O . ] && '/p/ditto' --noqtn '/tmp/Ombrel-staged-1/Ombrel.app'"
            " Ombrel.app && [ -d Ombrel.app ] && [ ! -h Ombrel.app ] && '/p/chown' -R --reference=" + F
            + " Ombrel.app && '/p/chmod' -R go-w Ombrel.app || { restore; exit 2; }",
        "cd -P Ombrel.app && " + codesign + " --verify --strict --deep -R '=REQ' . || { restore; exit 3; }",
        "if [ -e " + T + " ]; then " + exchange + " ../Ombrel.app " + T + "; fi",
        "[ . -ef " + T + " ] || [ ! -e " + T + " ] || " + mv + " " + T + " " + B + " || { restore; exit 4; }",
        "[ . -ef " + T + " ] || " + mv + " ../Ombrel.app " + T + " || { restore; exit 5; }",
        "'/p/sync' " + F + " || exit 7",
        discard,
        rm + " -rf " + H,
    };
    // Compares the complete text, so a step added, lost or moved fails here.
    EXPECT_EQ(script, expected.join('\n'));
    // The same arguments give another script, because the names are drawn anew on each call.
    EXPECT_NE(script, Placement::adminScript(QUrl::fromLocalFile("/tmp/Ombrel-staged-1/Ombrel.app"),
                                             QUrl::fromLocalFile("/Applications/Ombrel.app"), "REQ", programs));
}

TEST(AdminScript, QuotingAndEscapingUndoEachOtherExactly)
{
    for (const QString &text : awkwardTexts) {
        // The shell gives back exactly the quoted word.
        QByteArray echoed;
        // A real shell reads the word back. The format '%s' adds no line end and interprets
        // nothing in the text, so the output can be compared as it is.
        ASSERT_EQ(runProgram("/bin/sh", {"-c", "printf '%s' " + Placement::shellQuoted(text)}, &echoed), 0);
        EXPECT_EQ(QString::fromUtf8(echoed), text);

        // The AppleScript stand-in reads back exactly the escaped texts.
        const auto script = AppleScript::fromSource(Placement::appleScriptSource(text, "Prompt " + text));
        // Without this stop the two checks below would dereference an empty result.
        ASSERT_TRUE(script) << text.toStdString();
        EXPECT_EQ(script->shellScript(), text);
        EXPECT_EQ(script->prompt(), "Prompt " + text);
    }
    // Two fixed results beside the round trips, which would also pass if both sides shared a
    // mistake. In the first, the backslash and the quote each gain a backslash of their own.
    EXPECT_EQ(Placement::appleScriptEscaped("a\\\"b"), "a\\\\\\\"b");
    // A single quote cannot stand inside single quotes: the word is closed, an escaped quote
    // follows, and a new quoted part begins.
    EXPECT_EQ(Placement::shellQuoted("it's"), "'it'\\''s'");
}

TEST(AppleScript, AcceptsOnlyTheAdministratorShellScriptForm)
{
    // Each source misses the form in one way: another command, no prompt, no administrator clause,
    // words after the end, a text that is not closed, or an escape that is not known (\q).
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
    // The complete form with the same texts is accepted, so the refusals above come from their
    // defects.
    EXPECT_TRUE(AppleScript::fromSource("do shell script \"ls\" with prompt \"p\" with administrator privileges"));
}

TEST(PlaceAsAdministrator, AnswersOnceForEachOutcomeWithTheCurrentPrompt)
{
    Sandbox box;
    // Each row sets how the elevation program behaves, whether the staged copy is signed and
    // whether version 1.0 is already there, then what must come of it. Both "run" rows with a
    // signed copy end at 2.0, one as a first installation and one as a replacement.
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
        // Success that left the old copy in place is no success.
        {"pretend", true, true, Placement::Answer::failed, false, false, "1.0"},
    };
    // Makes German the current language, so the recorded prompt shows that the placement takes the
    // current one and not a fixed default.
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
        // The path depends on the behaviour only, so the three "run" rows share one program and
        // one prompt file.
        const QString elevation = writeElevation(box.path(), c.behaviour);

        std::vector<Placement::Answer> answers;
        bool succeeded = false, notAllowed = false;
        // A declined prompt arrives as NotAllowed and other failures as AppInstall::Error. Both
        // flags start as false, so a failure leaves them so, and the comparison with the row tells
        // the three outcomes apart.
        try {
            TestSupport::await(Placement::placeAsAdministrator(
                QUrl::fromLocalFile(staging + "/Ombrel.app"), QUrl::fromLocalFile(applications + "/Ombrel.app"),
                withElevation(elevation), [&](Placement::Answer answer) { answers.push_back(answer); }));
            succeeded = true;
        } catch (const Placement::NotAllowed &) {
            notAllowed = true;
        } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
            EXPECT_EQ(failure, AppInstall::Failure::replace);
        }
        // Comparing the whole list also catches an answer that is given twice or not at all.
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
        // Otherwise a later row with the same behaviour could pass on the prompt of an earlier
        // one.
        QFile::remove(elevation + ".prompt");
    }
}

TEST(PlaceAsAdministrator, PromptIsShownAsWrittenWhateverItHolds)
{
    // Every language's prompt survives the escaping, quotes and backslashes
    // included.
    for (auto code : InstallerLanguage::allCases) {
        // The added quotes and backslash make each language's prompt need escaping, whatever its
        // own text holds. The command is a mere filler, as nothing is run here.
        const QString prompt = InstallerStrings::of(code).installer.adminPrompt + " \"x\" \\y";
        const auto script = AppleScript::fromSource(Placement::appleScriptSource("true", prompt));
        ASSERT_TRUE(script);
        EXPECT_EQ(script->prompt(), prompt);
    }
}

// Lays out one of the script's programs in different ways and expects a run only where neither the
// program nor a step on the way to it can be changed by another user. Giving files to other owners
// needs root, so the test has to run as root.
TEST(PlaceAsAdministrator, RunsNothingUnlessOnlyTheAdministratorCanChangeTheScriptsPrograms)
{
    Sandbox box;
    const uid_t someoneElse = 65534;
    // The mode is set after the folder is made, because the umask narrows what mkpath creates:
    // with a umask of 022, a folder meant to be 0777 would come out as 0755.
    const auto folder = [&](const QString &name, mode_t mode, uid_t owner = 0) {
        const QString path = box.file(name);
        QDir().mkpath(path);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), owner, 0), 0);
        return path;
    };
    const auto copy = [](const QString &from, const QString &to, mode_t mode, uid_t owner = 0) {
        EXPECT_TRUE(QFile::copy(from, to));
        EXPECT_EQ(::chmod(QFile::encodeName(to).constData(), mode), 0);
        EXPECT_EQ(::chown(QFile::encodeName(to).constData(), owner, 0), 0);
        return to;
    };
    // A symbolic link does not need its target to exist, which the last case relies on.
    const auto link = [](const QString &to, const QString &at) {
        EXPECT_TRUE(QFile::link(to, at));
        return at;
    };
    const QString elevation = writeElevation(box.path(), "run");
    const QString mark = box.file("ran");
    // The lay function gets the path of the real program, builds the layout and returns the path
    // to use in its place. For the "nothing" cases that path names no file.
    const struct {
        const char *layout;
        bool exchange; // the layout holds exchange, else codesign
        std::function<QString(const QString &real)> lay; // where the program is
        bool runs;
    } cases[] = {
        {"a link in a folder only the administrator may write", false,
         [&](const QString &real) { return link(real, folder("safe", 0755) + "/codesign"); }, true},
        {"a copy in a sticky folder others may write", false,
         [&](const QString &real) { return copy(real, folder("sticky", 01777) + "/codesign", 0755); }, true},
        {"a link in a folder others may write", false,
         [&](const QString &real) { return link(real, folder("open", 0777) + "/codesign"); }, false},
        {"a link in a folder another user owns", false,
         [&](const QString &real) { return link(real, folder("theirs", 0755, someoneElse) + "/codesign"); }, false},
        {"a copy another user owns", false,
         [&](const QString &real) { return copy(real, folder("owned", 0755) + "/codesign", 0755, someoneElse); },
         false},
        {"a copy its group may write", true,
         [&](const QString &real) { return copy(real, folder("group", 0755) + "/exchange", 0775); }, false},
        {"a copy another user owns in a sticky folder", false,
         [&](const QString &real) {
             return copy(real, folder("sticky-theirs", 01777) + "/codesign", 0755, someoneElse);
         },
         false},
        {"a safe link to a link in a folder others may write", false,
         [&](const QString &real) {
             link(real, folder("open-below", 0777) + "/codesign");
             // The relative target is resolved from the link's own folder. The first link lies in
             // a folder with mode 0755, but the path then leads through one with mode 0777, so
             // judging the first folder alone would not be enough.
             return link("../open-below/codesign", folder("safe-above", 0755) + "/codesign");
         },
         false},
        {"nothing, in a folder others may write", true,
         [&](const QString &) { return folder("open-empty", 0777) + "/exchange"; }, false},
        // What no one can change now may still be made by anyone later.
        {"nothing, in a folder only the administrator may write", true,
         [&](const QString &) { return folder("empty", 0755) + "/exchange"; }, false},
        {"nothing, in a sticky folder others may write", false,
         [&](const QString &) { return folder("sticky-empty", 01777) + "/codesign"; }, false},
        // A safe link to a folder not made yet in a sticky folder, which
        // another user makes while the prompt is up, with a program that
        // leaves a mark when it runs.
        {"a safe link to what another user makes during the prompt", false,
         [&](const QString &real) {
             const QString later = folder("sticky-later", 01777) + "/later";
             const QString planted = box.file("planted");
             // The planted program still hands over to the real one, so a placement that used it
             // would look like a success. The mark is what gives it away.
             TestFiles::write(planted, "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\nexec '" + real.toUtf8()
                                           + "' \"$@\"\n");
             // The elevation program runs this file before the command, which is the time the
             // prompt is up. It makes the missing folder and gives it to the other user.
             TestFiles::write(elevation + ".during", "mkdir '" + later.toUtf8() + "' && cp '" + planted.toUtf8()
                                                         + "' '" + later.toUtf8() + "/codesign' && chmod 755 '"
                                                         + later.toUtf8() + "/codesign' && chown -R 65534:65534 '"
                                                         + later.toUtf8() + "'\n");
             return link(later + "/codesign", folder("safe-later", 0755) + "/codesign");
         },
         false},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        const QString applications = box.file(QString("Applications-%1").arg(index));
        const QString staged = box.file(QString("staged-%1/Ombrel.app").arg(index++));
        makeBundle(applications + "/Ombrel.app", "com.veltrox.ombrel", "1.0");
        makeBundle(staged, "com.veltrox.ombrel", "2.0");
        ASSERT_TRUE(sign(staged));
        Placement::AdminPrograms programs = withElevation(elevation);
        // Exactly one program is moved to the layout and the others stay as deployed, so the
        // outcome depends on that layout alone. The reference lets the next line read the real
        // path and then replace it.
        QString &program = c.exchange ? programs.exchange : programs.codesign;
        program = c.lay(program);

        std::vector<Placement::Answer> answers;
        // The error is dropped on purpose: the answers and the files checked below show how the
        // placement ended.
        try {
            TestSupport::await(Placement::placeAsAdministrator(
                QUrl::fromLocalFile(staged), QUrl::fromLocalFile(applications + "/Ombrel.app"), programs,
                [&](Placement::Answer answer) { answers.push_back(answer); }));
        } catch (const AppInstall::Error &) {
        }
        // A refusal is reported too, as exactly one "failed".
        EXPECT_EQ(answers, std::vector<Placement::Answer>{c.runs ? Placement::Answer::allowed
                                                                  : Placement::Answer::failed});
        // Refused before the prompt: nothing asked, nothing moved.
        EXPECT_EQ(QFile::exists(elevation + ".prompt"), c.runs);
        EXPECT_EQ(versionOf(applications + "/Ombrel.app"), c.runs ? "2.0" : "1.0");
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
        EXPECT_FALSE(QFileInfo::exists(mark)) << "another user's program ran";
        // All cases share one elevation program, so a prompt or a "during" script left behind
        // would act on the next case.
        QFile::remove(elevation + ".prompt");
        QFile::remove(elevation + ".during");
    }
}

TEST(PlaceAsAdministrator, PlacesACopyOfItsOwnThatTheOrdinaryUserCannotChange)
{
    Sandbox box;
    // The Applications folder is root's, with a group of its own that the
    // copy must take; the staged tree is the ordinary user's.
    const QString applications = box.file("Applications");
    const QString staging = box.file("staging");
    const QString staged = staging + "/Ombrel.app";
    const QString target = applications + "/Ombrel.app";
    makeBundle(target, "com.veltrox.ombrel", "1.0");
    makeBundle(staged, "com.veltrox.ombrel", "2.0");
    ASSERT_TRUE(sign(staged));
    // Read before anything is meddled with, as the measure for the placed copy at the end.
    const QByteArray program = TestFiles::read(staged + "/Contents/MacOS/Ombrel");
    ASSERT_EQ(::chown(QFile::encodeName(applications).constData(), 0, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(applications).constData(), 0755), 0);
    // Done after the bundle is built and signed. The staging folder itself changes hands as well,
    // so the user can write to all that is in it.
    ASSERT_EQ(runProgram("/bin/chown", {"-R", "65534:65534", staging}), 0);

    // Around the steps that make and check the copy, the ordinary user
    // writes into every file it reaches in the staged tree and in whatever
    // the script makes beside the target. The script waits for it: no timing.
    const QString meddle = box.file("meddle");
    // Overwrites each file it can find and open. The wildcard stands outside the quotes, so it is
    // expanded when the script runs and meets the fresh incoming name. Errors are silenced and the
    // last command is true, since being refused is the expected result beside the target.
    TestFiles::write(meddle, "for file in $(find '" + staging.toUtf8() + "' '" + applications.toUtf8()
                                 + "'/.Ombrel-incoming-* -type f 2>/dev/null); do echo changed > \"$file\"; done "
                                   "2>/dev/null; true\n");
    const QString held = box.file("held");
    QDir().mkpath(held);
    Placement::AdminPrograms programs = withElevation(writeElevation(box.path(), "run"));
    // Puts a wrapper in the place of one program. It runs the meddling before the real program if
    // asked, and once more after it, then exits with the real program's status, so the script goes
    // on as if nothing stood between.
    const auto hold = [&](QString &program, bool before) {
        const QString wrapper = held + '/' + QFileInfo(program).fileName();
        // Gives up root and its groups first. The meddling is then bound by the file permissions,
        // which root would pass over.
        const QByteArray asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh '" + meddle.toUtf8()
                                  + "'\n";
        TestFiles::write(wrapper, "#!/bin/sh\n" + (before ? asUser : QByteArray()) + "'" + program.toUtf8()
                                      + "' \"$@\"\nstatus=$?\n" + asUser + "exit $status\n");
        // The wrapper has to meet the rule for programs itself: the test above shows that a copy
        // its group may write is refused.
        ASSERT_EQ(::chmod(QFile::encodeName(wrapper).constData(), 0755), 0);
        program = wrapper;
    };
    // Meddling before the copy is read would change what is copied, and the signature check would
    // then have to reject it.
    hold(programs.ditto, false); // the staged tree changes once it has been read
    hold(programs.chown, true);
    // Before and after the check, so a file changed in between would either break the signature or
    // show up in the comparison below.
    hold(programs.codesign, true);

    std::vector<Placement::Answer> answers;
    // There is no try block here: an error thrown by the placement fails the test.
    TestSupport::await(Placement::placeAsAdministrator(QUrl::fromLocalFile(staged), QUrl::fromLocalFile(target),
                                                       programs,
                                                       [&](Placement::Answer answer) { answers.push_back(answer); }));
    EXPECT_EQ(answers, std::vector<Placement::Answer>{Placement::Answer::allowed});
    // The user did change the staged tree, and none of it reached the copy.
    EXPECT_EQ(TestFiles::read(staged + "/Contents/MacOS/Ombrel"), "changed\n");
    // Compared with the bytes read before the placement.
    EXPECT_EQ(TestFiles::read(target + "/Contents/MacOS/Ombrel"), program);
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(target)));
    EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});

    // The copy is the folder's owner's and group's, with no write for others.
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator gives only what lies inside the target, so the bundle folder itself is added by
    // hand.
    QStringList items{target};
    while (it.hasNext())
        items << it.next();
    for (const QString &item : items) {
        struct stat info {};
        // With lstat a symbolic link is judged by its own owner and not by that of the file it
        // leads to.
        ASSERT_EQ(::lstat(QFile::encodeName(item).constData(), &info), 0) << item.toStdString();
        EXPECT_EQ(info.st_uid, 0u) << item.toStdString();
        EXPECT_EQ(info.st_gid, 65534u) << item.toStdString();
        // Linux reports mode 0777 for symbolic links, which would fail the next check although
        // those bits grant nothing.
        if (!S_ISLNK(info.st_mode)) {
            // 022 covers writing by the group and by others: 0755 & 022 is 0, while 0775 & 022
            // leaves 020.
            EXPECT_EQ(info.st_mode & 022, 0u) << item.toStdString();
        }
    }
    // Nothing in it the user may write, asked of the system as that user.
    QByteArray writable;
    // The -writable test asks the kernel for the calling user's access, so it covers more than the
    // mode bits above. Status 0 also shows that find could walk the whole tree as that user, so
    // the empty output does not come from a folder it could not enter.
    ASSERT_EQ(runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/find",
                                              target, "-writable"},
                         &writable),
              0);
    EXPECT_EQ(writable, "");
}
