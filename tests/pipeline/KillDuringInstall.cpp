// Kills the direct-branch install (in a child process) at 50 random moments
// between the start of the copy and the end of the swap, over an older signed
// copy. After each kill the target must be a complete, validly signed bundle,
// old or new; after all of them a fresh install must succeed. Exits 0 only
// then, and prints
//   kill_during_install_intact: <intact>/<runs>

#include "PlacementFixtures.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/CopyApp.h"
#include "pipeline/DiskImage.h"
#include "pipeline/Leftovers.h"
#include "platform/files/FileOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace {

constexpr int runs = 50;
// Large enough that the copy takes a noticeable time.
constexpr qint64 payload = 96ll * 1024 * 1024;

struct Sandbox {
    Fixtures::Sandbox box;
    QString applications = box.file("Applications");
    QString temporary = box.file("tmp");
    QString olderBundle = box.file("older/Ombrel.app");
    QString image = box.file("Ombrel-2.0.dmg");
    QString digest;
};

bool prepare(Sandbox &s)
{
    QDir().mkpath(s.temporary);
    QDir().mkpath(s.applications);
    Fixtures::makeBundle(s.olderBundle, "com.veltrox.ombrel", "1.0", 4096);
    if (!Fixtures::sign(s.olderBundle))
        return false;
    const QString volume = s.box.file("volume");
    Fixtures::makeBundle(volume + "/Ombrel.app", "com.veltrox.ombrel", "2.0", payload);
    for (int i = 0; i < 200; ++i) {
        QFile file(QString("%1/Ombrel.app/Contents/Resources/part%2.bin").arg(volume).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(64 * 1024, char('a' + i % 26)));
    }
    if (!Fixtures::sign(volume + "/Ombrel.app"))
        return false;
    if (Fixtures::runProgram(Fixtures::tool("hdiutil"), {"create", "-srcfolder", volume, "-volname", "Ombrel", s.image}) != 0)
        return false;
    FileOperations::remove(volume);
    s.digest = AppInstall::sha256(QUrl::fromLocalFile(s.image)).value_or(QString());
    return !s.digest.isEmpty();
}

// Leftovers of a killed run, and the target.
void sweep(Sandbox &s)
{
    for (const QString &name : Fixtures::entries(s.applications))
        FileOperations::remove(s.applications + "/" + name);
    // The killed run's folder, its volume detached.
    Leftovers::finishTemporary(s.temporary, Fixtures::tool("hdiutil"));
}

void installOlder(Sandbox &s)
{
    FileOperations::remove(s.applications + "/Ombrel.app");
    Fixtures::runProgram(Fixtures::tool("ditto"), {"--noqtn", s.olderBundle, s.applications + "/Ombrel.app"});
}

// Runs the probe; when killAfter is given, kills it that many milliseconds
// after the copy began. Answers the probe's last result line, and the time
// from the copy's start to the end of the swap.
struct Run {
    QString result;
    qint64 copyToSwapMs = -1;
};

Run runProbe(const Sandbox &s, std::optional<qint64> killAfter)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", s.temporary);
    probe.setProcessEnvironment(environment);
    probe.start(PLACEMENT_PROBE, {s.image, s.digest, "2.0", s.applications});
    probe.waitForStarted(-1);
    Run run;
    QElapsedTimer sinceCopy;
    QByteArray pending;
    while (probe.state() != QProcess::NotRunning) {
        if (killAfter && sinceCopy.isValid() && sinceCopy.elapsed() >= *killAfter) {
            probe.kill(); // SIGKILL
            probe.waitForFinished(-1);
            run.result = "killed";
            return run;
        }
        probe.waitForReadyRead(1);
        pending += probe.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line == "progress 0.35" && !sinceCopy.isValid())
                sinceCopy.start();
            else if (line == "progress 1" && sinceCopy.isValid())
                run.copyToSwapMs = sinceCopy.elapsed();
            else if (line.startsWith("result "))
                run.result = QString::fromUtf8(line.mid(7));
        }
    }
    return run;
}

bool intact(const Sandbox &s)
{
    const QString target = s.applications + "/Ombrel.app";
    const std::optional<QString> version = AppInstall::bundleVersion(QUrl::fromLocalFile(target));
    return (version == "1.0" || version == "2.0") && AppInstall::isSigned(QUrl::fromLocalFile(target));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Sandbox s;
    if (!prepare(s)) {
        std::fprintf(stderr, "cannot make the signed bundles and the image\n");
        return 1;
    }

    // One undisturbed run measures the window.
    installOlder(s);
    const Run calibration = runProbe(s, std::nullopt);
    if (calibration.result != "ok" || calibration.copyToSwapMs < 0) {
        std::fprintf(stderr, "the undisturbed install failed: %s\n", qPrintable(calibration.result));
        return 1;
    }
    std::printf("copy to end of swap: %lld ms\n", static_cast<long long>(calibration.copyToSwapMs));

    int intactRuns = 0;
    int killed = 0;
    for (int i = 0; i < runs; ++i) {
        sweep(s);
        installOlder(s);
        const qint64 moment = QRandomGenerator::global()->bounded(calibration.copyToSwapMs + 1);
        const Run run = runProbe(s, moment);
        killed += run.result == "killed";
        if (intact(s))
            ++intactRuns;
        else
            std::printf("run %d: target broken after a kill at %lld ms\n", i, static_cast<long long>(moment));
    }
    std::printf("killed before the end: %d of %d\n", killed, runs);

    // Over whatever the last kill left behind.
    const Run fresh = runProbe(s, std::nullopt);
    const bool freshOk = fresh.result == "ok" && AppInstall::bundleVersion(QUrl::fromLocalFile(s.applications + "/Ombrel.app")) == "2.0"
                         && intact(s);
    std::printf("fresh install afterwards: %s\n", freshOk ? "ok" : qPrintable("failed: " + fresh.result));
    std::printf("kill_during_install_intact: %d/%d\n", intactRuns, runs);
    sweep(s);
    return freshOk && intactRuns == runs ? 0 : 1;
}
