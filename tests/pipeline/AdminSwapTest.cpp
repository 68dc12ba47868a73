// The administrator's swap signalled at every step of its script, as the
// installer runs it (a helper process of its own running the script through
// a stand-in elevation), with the exchange swapping, unable to start its
// program, failing before it swaps and dying after it swapped. Each program the script runs is held
// by the test before and after its step, so every moment is reached exactly,
// whatever the machine's load. There the test sends Ctrl+C in the terminal
// that started the installer (SIGINT to the installer's process group), a
// stop, a hang-up or an interrupt to the elevated script's own session, or a
// kill that cannot be caught. Whatever the moment, the Applications folder
// holds the whole Ombrel.app that was whole there at that moment (the new
// one, when the script goes on after Ctrl+C), the answer names the copy that
// is there, and after any signal the script can catch nothing else is left.

#include "PlacementFixtures.h"

#include "deployment/Deployment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

enum class Way { terminal, stop, hangUp, interrupt, kill };

const struct {
    Way way;
    const char *name;
    int signal;
} ways[] = {
    {Way::terminal, "Ctrl+C in the installer's terminal", SIGINT},
    {Way::stop, "SIGTERM to the script's session", SIGTERM},
    {Way::hangUp, "SIGHUP to the script's session", SIGHUP},
    {Way::interrupt, "SIGINT to the script's session", SIGINT},
    {Way::kill, "SIGKILL to the script's session", SIGKILL},
};

enum class Exchange { swaps, missing, failsBefore, diesAfter };

const struct {
    Exchange exchange;
    const char *name;
} exchanges[] = {
    {Exchange::swaps, "an exchange that swaps"},
    {Exchange::missing, "an exchange that cannot start its program"},
    {Exchange::failsBefore, "an exchange that fails before it swaps"},
    {Exchange::diesAfter, "an exchange killed after it swapped"},
};

// /proc/<pid>/stat's fields after the command name: state, parent, group, session.
struct ProcessIds {
    pid_t parent = 0, group = 0, session = 0;
};

std::optional<ProcessIds> idsOf(const QString &pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 4)
        return std::nullopt;
    return ProcessIds{pid_t(fields[1].toInt()), pid_t(fields[2].toInt()), pid_t(fields[3].toInt())};
}

// Processes whose command line mentions the folder.
QStringList processesAt(const QString &folder)
{
    QStringList found;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toUtf8()))
            found << pid;
    }
    return found;
}

// The files below a folder (links as their targets), by relative path.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QFile file(path);
        tree.insert(path.mid(folder.size()), info.isSymLink()
                                                 ? QByteArray::fromStdString(
                                                       std::filesystem::read_symlink(QFile::encodeName(path).toStdString()))
                                             : info.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                               : QByteArray("/"));
    }
    return tree;
}

struct Templates {
    Sandbox box;
    QString older = box.file("older/Ombrel.app");
    QString newer = box.file("newer/Ombrel.app");
    bool made = false;
    Templates()
    {
        makeBundle(older, "com.veltrox.ombrel", "1.0");
        makeBundle(newer, "com.veltrox.ombrel", "2.0");
        made = sign(older) && sign(newer);
        olderTree = treeOf(older);
        newerTree = treeOf(newer);
    }
    QMap<QString, QByteArray> olderTree, newerTree;
};

// A program of the script, held by the test before and after its step. It
// finds its run's gate in ADMIN_SWAP_GATE (the helper's environment, which
// the elevation passes on), says "<name> before|after <pid>" into gate/said
// and waits for a line on gate/go, until gate/free exists.
void writeHeld(const QString &path, const QString &name, const QString &step)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("#!/bin/sh\n"
                       "gate=\"$ADMIN_SWAP_GATE\"\n"
                       "hold() { [ -e \"$gate/free\" ] || { echo \"$1 $$\" > \"$gate/said\" && read -r _ < "
                       "\"$gate/go\"; }; }\n"
                       "hold '%1 before'\n"
                       "%2\n"
                       "status=$?\n"
                       "hold '%1 after'\n"
                       "exit $status\n")
                   .arg(name, step)
                   .toUtf8());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
}

// The folder of programs the helper runs for one kind of exchange.
QString writePrograms(const QString &folder, Exchange exchange)
{
    QDir().mkpath(folder);
    QFile::link(PLACEMENT_FAKE_ELEVATION, folder + "/elevation");
    const QString real = QString(" '%1' \"$@\"");
    const QString system[][2] = {{"mv", Deployment::mvProgram},       {"rm", Deployment::rmProgram},
                                 {"mkdir", Deployment::mkdirProgram}, {"chown", Deployment::chownProgram},
                                 {"chmod", Deployment::chmodProgram}, {"sync", Deployment::syncProgram}};
    for (const auto &[name, program] : system)
        writeHeld(folder + '/' + name, name, real.arg(program));
    writeHeld(folder + "/ditto", "ditto", real.arg(tool("ditto")));
    writeHeld(folder + "/codesign", "codesign", real.arg(tool("codesign")));
    switch (exchange) {
    case Exchange::swaps: writeHeld(folder + "/exchange", "exchange", real.arg(tool("exchange"))); break;
    case Exchange::missing: writeHeld(folder + "/exchange", "exchange", real.arg(folder + "/missing")); break;
    case Exchange::failsBefore: writeHeld(folder + "/exchange", "exchange", "false"); break;
    case Exchange::diesAfter:
        writeHeld(folder + "/exchange", "exchange", real.arg(tool("exchange")) + " && kill -KILL $$");
        break;
    }
    return folder;
}

struct SwapRun {
    QString folder, applications, target, staged, gate;
    int said = -1, go = -1;
    QByteArray heard;
    QProcess helper;
    ~SwapRun()
    {
        for (int fd : {said, go})
            if (fd >= 0)
                ::close(fd);
    }
};

void start(SwapRun &run, const Templates &templates, const QString &folder, const QString &programs)
{
    run.folder = folder;
    run.applications = folder + "/Applications";
    run.target = run.applications + "/Ombrel.app";
    run.staged = folder + "/staging/Ombrel.app";
    run.gate = folder + "/gate";
    for (const QString &path : {run.applications, folder + "/staging", run.gate})
        QDir().mkpath(path);
    ASSERT_EQ(runProgram("/bin/cp", {"-a", templates.older, run.target}), 0);
    ASSERT_EQ(runProgram("/bin/cp", {"-a", templates.newer, run.staged}), 0);
    for (const char *name : {"/said", "/go"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(run.gate + name).constData(), 0600), 0);
    // Open for both ends, so that neither the test nor a held program waits
    // for the other to open.
    run.said = ::open(QFile::encodeName(run.gate + "/said").constData(), O_RDWR | O_CLOEXEC);
    run.go = ::open(QFile::encodeName(run.gate + "/go").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(run.said >= 0 && run.go >= 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ADMIN_SWAP_GATE", run.gate);
    run.helper.setProcessEnvironment(environment);
    // A process group of its own, as a terminal's foreground job has.
    run.helper.setChildProcessModifier([] { ::setpgid(0, 0); });
    run.helper.start(PLACEMENT_ADMIN_SWAP, {programs, run.staged, run.target});
}

bool helperRuns(SwapRun &run)
{
    return !run.helper.waitForFinished(0) && run.helper.state() != QProcess::NotRunning;
}

// The next step the script is held at, "<name> before|after <pid>"; none
// once the helper has ended without one.
std::optional<QByteArray> nextStep(SwapRun &run)
{
    for (;;) {
        if (const qsizetype end = run.heard.indexOf('\n'); end >= 0) {
            const QByteArray line = run.heard.left(end);
            run.heard.remove(0, end + 1);
            return line;
        }
        const bool running = helperRuns(run);
        pollfd ready{run.said, POLLIN, 0};
        if (::poll(&ready, 1, running ? 50 : 0) > 0) {
            char buffer[256];
            if (const ssize_t size = ::read(run.said, buffer, sizeof buffer); size > 0)
                run.heard.append(buffer, size);
        } else if (!running) {
            return std::nullopt;
        }
    }
}

void release(SwapRun &run)
{
    ASSERT_EQ(::write(run.go, "\n", 1), 1);
}

// From now on no step is held; the one held now, if any, goes on.
void letGo(SwapRun &run)
{
    QFile free(run.gate + "/free");
    ASSERT_TRUE(free.open(QIODevice::WriteOnly));
    free.close();
    release(run);
}

// Waits for the helper and for everything the run started.
bool finish(SwapRun &run)
{
    run.helper.waitForFinished(60000);
    // A helper ended by the terminal's signal leaves the script to end on its own.
    QElapsedTimer waited;
    waited.start();
    while (!processesAt(run.folder).isEmpty()) {
        if (waited.elapsed() > 60000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The steps of an undisturbed run, which puts the new copy in place.
QList<QByteArray> undisturbedSteps(const Templates &templates, const QString &folder, const QString &programs)
{
    SwapRun run;
    start(run, templates, folder, programs);
    QList<QByteArray> steps;
    while (const auto step = nextStep(run)) {
        steps << step->left(step->lastIndexOf(' '));
        release(run);
    }
    EXPECT_TRUE(finish(run));
    EXPECT_EQ(run.helper.readAllStandardOutput().trimmed(), "result allowed");
    EXPECT_EQ(versionOf(run.target), "2.0");
    EXPECT_EQ(entries(run.applications), QStringList{"Ombrel.app"});
    return steps;
}

} // namespace

class AdminSwapAtEveryStep : public ::testing::TestWithParam<size_t> {};

TEST_P(AdminSwapAtEveryStep, ASignalAtEveryStepLeavesAWholeApplicationAndTheAnswerNamesIt)
{
    const Templates templates;
    ASSERT_TRUE(templates.made) << "cannot sign the bundles";
    Sandbox box;

    const size_t e = GetParam();
    SCOPED_TRACE(exchanges[e].name);
    const QString programs = writePrograms(box.file(QString("programs-%1").arg(e)), exchanges[e].exchange);
    const QList<QByteArray> steps =
        undisturbedSteps(templates, box.file(QString("undisturbed-%1").arg(e)), programs);
    // Every program of the script is held at least once.
    for (const char *program : {"mkdir", "ditto", "chown", "chmod", "codesign", "exchange", "sync", "rm"})
        ASSERT_TRUE(steps.contains(QByteArray(program) + " before")) << program;
    // Where the exchange did not swap, the two moves and the rename before the removal.
    if (exchanges[e].exchange == Exchange::missing || exchanges[e].exchange == Exchange::failsBefore) {
        ASSERT_GE(steps.count("mv before"), 3) << steps.join(", ").toStdString();
    }

    // One run for each way, held at the same step, all at once.
    for (int at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(QString("at step %1, %2").arg(at).arg(QString::fromLatin1(steps[at])).toStdString());
        std::array<std::unique_ptr<SwapRun>, std::size(ways)> runs;
        std::array<std::optional<QString>, std::size(ways)> atSignal;
        for (size_t w = 0; w < std::size(ways); ++w) {
            runs[w] = std::make_unique<SwapRun>();
            start(*runs[w], templates, box.file(QString("run-%1-%2-%3").arg(e).arg(at).arg(w)), programs);
        }
        for (size_t w = 0; w < std::size(ways); ++w) {
            SCOPED_TRACE(ways[w].name);
            SwapRun &run = *runs[w];
            std::optional<QByteArray> step;
            for (int i = 0; i <= at; ++i) {
                if (i > 0)
                    release(run);
                step = nextStep(run);
                ASSERT_TRUE(step) << "the script ended before step " << i;
            }
            ASSERT_EQ(step->left(step->lastIndexOf(' ')), steps[at]);
            // The script is held here: what is at the target stays as it is.
            atSignal[w] = versionOf(run.target);
            if (ways[w].way == Way::terminal) {
                const pid_t group = pid_t(run.helper.processId());
                ASSERT_GT(group, 1);
                ASSERT_EQ(::kill(-group, ways[w].signal), 0);
            } else {
                const auto ids = idsOf(QString::fromLatin1(step->mid(step->lastIndexOf(' ') + 1)));
                ASSERT_TRUE(ids) << "the held step has gone";
                ASSERT_GT(ids->session, 1);
                ASSERT_NE(ids->session, ::getsid(0));
                ASSERT_EQ(::kill(-ids->session, ways[w].signal), 0);
            }
            letGo(run);
        }
        for (size_t w = 0; w < std::size(ways); ++w) {
            SCOPED_TRACE(ways[w].name);
            SwapRun &run = *runs[w];
            ASSERT_TRUE(finish(run)) << "the script still runs";
            // After Ctrl+C the script goes on to its end; a signal it
            // catches leaves what was whole at the moment (the old copy
            // back when it was aside); a kill leaves the moment itself.
            const std::optional<QString> expected = ways[w].way == Way::terminal ? "2.0"
                                                    : ways[w].way == Way::kill   ? atSignal[w]
                                                    : atSignal[w] == "2.0"       ? "2.0"
                                                                                 : "1.0";
            EXPECT_EQ(versionOf(run.target), expected);
            if (expected) {
                EXPECT_EQ(treeOf(run.target), *expected == "2.0" ? templates.newerTree : templates.olderTree)
                    << "the application is not whole";
            } else {
                // Killed with the old copy aside: it is whole there.
                const QStringList aside =
                    QDir(run.applications).entryList({".Ombrel-outgoing-*"}, QDir::Dirs | QDir::Hidden);
                ASSERT_EQ(aside.size(), 1);
                EXPECT_EQ(treeOf(run.applications + '/' + aside[0]), templates.olderTree);
            }
            if (ways[w].way != Way::kill) {
                EXPECT_EQ(entries(run.applications), QStringList{"Ombrel.app"});
            }
            if (ways[w].way != Way::terminal) {
                EXPECT_EQ(run.helper.readAllStandardOutput().trimmed(),
                          expected == "2.0" ? "result allowed" : "result failed");
            }
            QDir(run.folder).removeRecursively();
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// One test for each kind of exchange, each within its own time limit.
INSTANTIATE_TEST_SUITE_P(Exchanges, AdminSwapAtEveryStep, ::testing::Range<size_t>(0, std::size(exchanges)));

TEST(AdminSwap, ARemovalCutShortLeavesNoOldCopyThatLooksWhole)
{
    const Templates templates;
    ASSERT_TRUE(templates.made) << "cannot sign the bundles";
    Sandbox box;
    // The two moves, and an rm that removes part of what it is given, then
    // is killed with the script, as by a power cut.
    const QString programs = writePrograms(box.file("programs"), Exchange::failsBefore);
    QFile::remove(programs + "/rm");
    TestFiles::write(programs + "/rm", "#!/bin/sh\n"
                                       "for last; do :; done\n"
                                       "'" + QByteArray(Deployment::rmProgram) + "' -rf \"$last/Contents/MacOS\"\n"
                                       "kill -KILL $PPID $$\n");
    ASSERT_EQ(::chmod(QFile::encodeName(programs + "/rm").constData(), 0755), 0);

    SwapRun run;
    start(run, templates, box.file("run"), programs);
    letGo(run);
    ASSERT_TRUE(finish(run)) << "the script still runs";
    EXPECT_EQ(treeOf(run.target), templates.newerTree);
    // Whatever the next start would bring back is whole.
    for (const QString &aside : QDir(run.applications).entryList({".Ombrel-outgoing-*"}, QDir::Dirs | QDir::Hidden))
        EXPECT_EQ(treeOf(run.applications + '/' + aside), templates.olderTree) << aside.toStdString();
    EXPECT_EQ(QDir(run.applications).entryList({".Ombrel-removing-*"}, QDir::Dirs | QDir::Hidden).size(), 1)
        << "the removal was not cut short";
}
