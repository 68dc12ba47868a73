// What an install writes reaches the disk before the old copy can go: a whole
// install in a child process, with the real stand-in programs, traced by
// strace. Every file and folder of the new copy is flushed before the swap
// puts it at the target, and the Applications folder after the swap and
// before anything of the old copy is renamed or removed.

#include "PlacementFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

using namespace Fixtures;

namespace {

struct Call {
    QString name;      // fsync, renameat2, unlinkat...
    QString text;      // its arguments as strace wrote them
    QString fdPath;    // the first argument's path, for a call on a descriptor
    QStringList paths; // the quoted path arguments
};

// The calls that succeeded, in the order they ended. A call that another
// thread interrupted in the log ("<unfinished ...>") counts where it resumed.
std::vector<Call> succeededCalls(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression start(QStringLiteral(R"(^\d+\s+(\w+)\((.*)$)"));
    static const QRegularExpression resumed(QStringLiteral(R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$)"));
    static const QRegularExpression pidOf(QStringLiteral(R"(^(\d+)\s)"));
    static const QRegularExpression fdPath(QStringLiteral(R"(^-?\w+<([^>]*)>)"));
    static const QRegularExpression quoted(QStringLiteral(R"x("((?:[^"\\]|\\.)*)")x"));
    static const QRegularExpression success(QStringLiteral(R"(\)\s*=\s*0\s*$)"));
    std::map<QString, QString> pending; // pid -> the call's beginning
    std::vector<Call> calls;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        QString whole = line;
        if (const auto match = resumed.match(line); match.hasMatch()) {
            whole = pending[match.captured(1)] + match.captured(3);
        } else if (line.endsWith(QLatin1String("<unfinished ...>"))) {
            pending[pidOf.match(line).captured(1)] = line.chopped(int(sizeof "<unfinished ...>" - 1));
            continue;
        }
        const auto call = start.match(whole);
        if (!call.hasMatch() || !success.match(whole).hasMatch())
            continue;
        Call each{call.captured(1), call.captured(2), fdPath.match(call.captured(2)).captured(1), {}};
        for (auto it = quoted.globalMatch(call.captured(2)); it.hasNext();)
            each.paths << it.next().captured(1);
        calls.push_back(each);
    }
    return calls;
}

// The folder and every file and folder below it, as paths relative to it.
QStringList tree(const QString &root)
{
    QStringList items{QString()};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!info.isSymLink())
            items << info.filePath().mid(root.size());
    }
    return items;
}

} // namespace

TEST(InstallFlush, TheNewCopyIsOnDiskBeforeTheSwapAndTheFolderBeforeTheOldCopyGoes)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed (scripts/install-deps installs it)";
    Sandbox images;
    const QString image = images.file("Ombrel-2.0.dmg");
    const QString digest = makeImage(image, "2.0", images.path());
    ASSERT_FALSE(digest.isEmpty()) << "cannot make a signed image";

    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "over an old copy" : "into an empty folder");
        Sandbox box;
        const QString applications = box.file("Applications");
        const QString target = applications + "/Ombrel.app";
        ASSERT_TRUE(QDir().mkpath(box.file("tmp")));
        ASSERT_TRUE(QDir().mkpath(applications));
        if (installed)
            makeBundle(target, "com.veltrox.ombrel", "1.0");

        const QString log = box.file("trace");
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", box.file("tmp"));
        environment.insert("XDG_CONFIG_HOME", box.file("tmp"));
        probe.setProcessEnvironment(environment);
        probe.start(strace, {"-f", "-qq", "-y", "-s", "4096", "-o", log, "-e",
                             "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,unlink,unlinkat,rmdir",
                             PLACEMENT_PROBE, image, digest, "2.0", applications});
        ASSERT_TRUE(probe.waitForFinished(-1));
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        ASSERT_TRUE(probe.readAllStandardOutput().contains("result ok\n"));
        ASSERT_EQ(versionOf(target), "2.0");
        const std::vector<Call> calls = succeededCalls(log);

        // The swap: the incoming copy renamed onto the target, or exchanged with it.
        const QString incomingPrefix = applications + "/.Ombrel-incoming-";
        const auto swap = std::find_if(calls.begin(), calls.end(), [&](const Call &call) {
            return call.name.startsWith("rename") && call.paths.size() == 2
                   && call.paths[0].startsWith(incomingPrefix) && call.paths[1] == target;
        });
        ASSERT_NE(swap, calls.end()) << "no swap in the trace";
        const QString incoming = swap->paths[0];

        auto isFlushOf = [](const Call &call, const QString &path) {
            return (call.name == "fsync" || call.name == "fdatasync") && call.fdPath == path;
        };
        // Each item flushed on its own, or the whole file system that holds
        // the folder after the copy was written.
        QSet<QString> flushedBefore;
        bool fileSystemFlushed = false;
        for (auto it = calls.begin(); it != swap; ++it) {
            if (it->name == "fsync" || it->name == "fdatasync")
                flushedBefore.insert(it->fdPath);
            if (it->name == "syncfs" && it->fdPath == applications)
                fileSystemFlushed = true;
        }
        for (const QString &item : tree(target))
            EXPECT_TRUE(fileSystemFlushed || flushedBefore.contains(incoming + item))
                << "not flushed before the swap: " << qPrintable(item);

        const auto folderFlush =
            std::find_if(swap + 1, calls.end(), [&](const Call &call) { return isFlushOf(call, applications); });
        EXPECT_NE(folderFlush, calls.end()) << "Applications not flushed after the swap";
        const auto firstRemoval = std::find_if(swap + 1, calls.end(), [&](const Call &call) {
            return call.name != "fsync" && call.name != "fdatasync" && call.text.contains(applications + "/");
        });
        if (installed) {
            EXPECT_NE(firstRemoval, calls.end()) << "the old copy was never removed";
        }
        EXPECT_LT(folderFlush - calls.begin(), firstRemoval - calls.begin())
            << "the old copy went before the folder was flushed";
        EXPECT_EQ(entries(applications), QStringList{"Ombrel.app"});
    }
}
