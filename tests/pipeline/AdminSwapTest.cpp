// The administrator's swap signalled at random moments, as the installer runs
// it (a helper process of its own running the script through a stand-in
// elevation): Ctrl+C in the terminal that started the installer (SIGINT to
// the installer's process group), a stop, a hang-up or an interrupt sent to
// the elevated script's own session, and a kill that cannot be caught.
// Whatever the moment, the Applications folder holds a whole Ombrel.app, old
// or new; after any signal the script can catch, nothing else.

#include "PlacementFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <csignal>
#include <cstdio>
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

constexpr int runs = 200;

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

QStringList processes()
{
    QStringList pids;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs))
        if (name.toInt() > 0)
            pids << name;
    return pids;
}

// Processes whose command line mentions the folder.
QStringList processesAt(const QString &folder)
{
    QStringList found;
    for (const QString &pid : processes()) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toUtf8()))
            found << pid;
    }
    return found;
}

// The session of the elevation the helper started, if it runs now.
std::optional<pid_t> elevatedSession(qint64 helper)
{
    for (const QString &pid : processes())
        if (const auto ids = idsOf(pid); ids && ids->parent == helper)
            return ids->session;
    return std::nullopt;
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

struct SwapRun {
    QString applications, staged;
    QElapsedTimer started;
    QProcess helper;
};

void start(SwapRun &run, const Templates &templates, const QString &folder)
{
    run.applications = folder + "/Applications";
    run.staged = folder + "/staging/Ombrel.app";
    QDir().mkpath(run.applications);
    QDir().mkpath(folder + "/staging");
    ASSERT_EQ(runProgram("/bin/cp", {"-a", templates.older, run.applications + "/Ombrel.app"}), 0);
    ASSERT_EQ(runProgram("/bin/cp", {"-a", templates.newer, run.staged}), 0);
    // A process group of its own, as a terminal's foreground job has.
    run.helper.setChildProcessModifier([] { ::setpgid(0, 0); });
    run.helper.start(PLACEMENT_ADMIN_SWAP,
                     {PLACEMENT_FAKE_ELEVATION, run.staged, run.applications + "/Ombrel.app"});
    run.started.start();
}

// Waits for the helper and for everything the run started.
bool finish(SwapRun &run, const QString &folder)
{
    run.helper.waitForFinished(30000);
    // A helper ended by the terminal's signal leaves the script to end on its own.
    QElapsedTimer waited;
    waited.start();
    while (!processesAt(folder).isEmpty()) {
        if (waited.elapsed() > 30000)
            return false;
        QThread::msleep(25);
    }
    return true;
}

} // namespace

TEST(AdminSwap, ASignalAtAnyMomentLeavesAWholeApplication)
{
    const Templates templates;
    ASSERT_TRUE(templates.made) << "cannot sign the bundles";
    Sandbox box;

    // One undisturbed run: the new copy in place, how long it all takes, and
    // when the new copy took the target's name.
    qint64 whole = 0, swapped = -1;
    {
        SwapRun run;
        start(run, templates, box.file("calibration"));
        const QString target = run.applications + "/Ombrel.app";
        const auto inode = [&] {
            struct stat info {};
            return ::lstat(QFile::encodeName(target).constData(), &info) == 0 ? info.st_ino : 0;
        };
        const ino_t older = inode();
        while (!run.helper.waitForFinished(0) && run.helper.state() != QProcess::NotRunning) {
            if (swapped < 0 && inode() != older)
                swapped = run.started.elapsed();
            QThread::usleep(100);
        }
        ASSERT_TRUE(finish(run, box.file("calibration")));
        whole = run.started.elapsed();
        ASSERT_EQ(run.helper.readAllStandardOutput().trimmed(), "result allowed");
        ASSERT_EQ(versionOf(target), "2.0");
        ASSERT_EQ(entries(run.applications), QStringList{"Ombrel.app"});
    }
    std::printf("the undisturbed swap takes %lld ms, the new copy in place after %lld ms\n",
                static_cast<long long>(whole), static_cast<long long>(swapped));
    // Two moments in three fall about the swap itself, the rest anywhere.
    const auto moment = [&](int i) -> qint64 {
        if (swapped < 0 || i % 3 == 0)
            return QRandomGenerator::global()->bounded(whole + 1);
        return std::max<qint64>(0, swapped - 20 + QRandomGenerator::global()->bounded(26));
    };

    // Runs go five at a time, one for each way, each signalled at a moment of its own.
    int signalled = 0;
    for (int batch = 0; batch < runs / int(std::size(ways)) && !::testing::Test::HasFailure(); ++batch) {
        struct Planned {
            SwapRun run;
            QString folder;
            qint64 moment = 0;
            bool sent = false;
        };
        std::array<Planned, std::size(ways)> planned;
        for (size_t w = 0; w < std::size(ways); ++w) {
            planned[w].folder = box.file(QString("run-%1-%2").arg(batch).arg(w));
            planned[w].moment = moment(batch + int(w));
            start(planned[w].run, templates, planned[w].folder);
        }
        for (bool pending = true; pending;) {
            pending = false;
            for (size_t w = 0; w < std::size(ways); ++w) {
                Planned &p = planned[w];
                if (p.sent)
                    continue;
                if (p.run.started.elapsed() < p.moment && p.run.helper.state() != QProcess::NotRunning) {
                    pending = true;
                    continue;
                }
                p.sent = true;
                if (ways[w].way == Way::terminal)
                    signalled += ::kill(-pid_t(p.run.helper.processId()), ways[w].signal) == 0;
                else if (const auto session = elevatedSession(p.run.helper.processId()))
                    signalled += ::kill(-*session, ways[w].signal) == 0;
            }
            QThread::usleep(200);
        }
        for (size_t w = 0; w < std::size(ways); ++w) {
            Planned &p = planned[w];
            SCOPED_TRACE(QString("batch %1: %2 at %3 of %4 ms")
                             .arg(batch)
                             .arg(ways[w].name)
                             .arg(p.moment)
                             .arg(whole)
                             .toStdString());
            ASSERT_TRUE(finish(p.run, p.folder)) << "the script still runs";
            const QString target = p.run.applications + "/Ombrel.app";
            EXPECT_TRUE(QFileInfo::exists(target)) << "no application left";
            const QMap<QString, QByteArray> tree = treeOf(target);
            EXPECT_TRUE(tree == templates.olderTree || tree == templates.newerTree) << "the application is not whole";
            if (ways[w].way != Way::kill) {
                EXPECT_EQ(entries(p.run.applications), QStringList{"Ombrel.app"});
            }
            QDir(p.folder).removeRecursively();
        }
    }
    // Most moments fall while something of the run is there to be signalled.
    EXPECT_GT(signalled, runs / 2);
}
