// An install from pressing Install to the done phase, for a sample release
// of 300 MiB in 5,000 files served by nginx over HTTPS on loopback, against
// the same work done by shell tools in the same run: curl, sha256sum of the
// image, extracting it with bsdtar, cp -a of the application. Five paired
// rounds; prints:
//   end_to_end_vs_shell: <installer / shell>   (median of the rounds)
// and on standard error the installer's time per step (medians). The
// installer also checks the application's signature twice, which the shell
// does not.

#include "LocalNginx.h"
#include "WaitFor.h"
#include "support/TestCertificates.h"

#include "app/InstallerDelegate.h"
#include "live/LiveParts.h"
#include "app/InstallerWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr int payloadFiles = 5000;
// The cast makes the shift 64-bit; the value is 314,572,800 bytes, and shifting it back by 20
// gives the 300 printed as MiB.
constexpr qint64 payloadBytes = qint64(300) << 20;

// Gives the program's exit code, or -1 when it could not be started or crashed. It waits without a
// time limit, so a hanging tool hangs the benchmark.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // With an output buffer, standard output is kept for the caller; without one, the child writes
    // straight to this process's own streams.
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

// The installer's steps as its phase tells them: the download, then the
// install fraction's marks (digest 0.15, mount 0.25, first check 0.35, copy
// and second check 1.0), then the volume's detach up to done.
constexpr std::array<const char *, 6> stepNames{"download", "digest", "mount", "check", "copy+check", "detach"};
// Entry i ends step i + 1, since the download has no mark of its own: it ends when the installing
// phase first appears.
constexpr std::array<double, 4> installMarks{0.15, 0.25, 0.35, 1.0};
using Steps = std::array<double, stepNames.size()>;

// Milliseconds since the click at which each step ended.
class StepClock {
public:
    explicit StepClock(const QElapsedTimer &clock) : m_clock(clock) {}

    // Only the first time a mark is reached counts. A report that jumps over marks ends several
    // steps at once: going from 0.15 straight to 0.35 gives mount and check the same end, so check
    // later comes out as 0 ms.
    void saw(const Installer::Phase &phase)
    {
        const double now = m_clock.nsecsElapsed() / 1e6;
        if (const auto *installing = phase.as<Installer::Phase::installing>()) {
            if (m_ends[0] < 0)
                m_ends[0] = now;
            // The small tolerance keeps a fraction that rounding left just under its mark from
            // being missed.
            for (std::size_t i = 0; i < installMarks.size(); ++i)
                if (m_ends[i + 1] < 0 && installing->fraction >= installMarks[i] - 1e-9)
                    m_ends[i + 1] = now;
        } else if (phase.is<Installer::Phase::done>()) {
            m_ends.back() = now;
        }
    }

    // Each step's own time; a step not seen counts as none.
    Steps steps() const
    {
        // Ends are turned into durations by subtracting the previous end. With ends 1000, 1200,
        // unseen and 1500, the first four steps are 1000, 200, 0 and 300 ms: the time of an unseen
        // step falls to the next one seen.
        Steps steps{};
        double previous = 0;
        for (std::size_t i = 0; i < m_ends.size(); ++i) {
            const double end = m_ends[i] < 0 ? previous : m_ends[i];
            steps[i] = end - previous;
            previous = end;
        }
        return steps;
    }

private:
    // Held by reference, so the clock must outlive this object and be started before the first
    // call of saw().
    const QElapsedTimer &m_clock;
    // -1 marks a step not seen yet. Every entry needs it: a missing initializer would be 0 and
    // read as already ended.
    Steps m_ends{-1, -1, -1, -1, -1, -1};
};

// Milliseconds from pressing Install to the done phase; -1 on failure.
double installerRound(const QString &origin, const QSslCertificate &authority, const QString &root, Steps *steps)
{
    const QString applications = root + "/Applications";
    // Each round installs into an empty folder, so no round meets the application left by the one
    // before.
    QDir(applications).removeRecursively();
    QDir().mkpath(applications);
    UrlSession::Configuration trusting;
    trusting.extraAuthorities = {authority.toDer()};
    trusting.timeoutForRequest = std::chrono::seconds(120);
    trusting.timeoutForResource = std::chrono::seconds(3600);
    // The settings below capture this session and the download session by reference. Both are
    // declared before the delegate and are therefore destroyed after it.
    UrlSession session(trusting);
    AppInstall::UrlDownloadSession downloads(session);

    AppSettings settings = AppSettings::deployment();
    settings.server = origin;
    settings.applications = QUrl::fromLocalFile(applications);
    settings.releaseSession = [trusting] { return trusting; };
    settings.downloadSession = [&]() -> AppInstall::DownloadSession & { return downloads; };
    settings.defaults = [] { return std::optional<Defaults>(); }; // analytics off
    settings.analyticsSession = [&]() -> UrlSession & { return session; };

    InstallerDelegate delegate(LiveParts::linked(settings), [] {});
    delegate.applicationDidFinishLaunching();
    Installer &model = *delegate.installer();
    model.confirmLanguage();
    QAbstractButton *install = nullptr;
    // The result of the wait is not looked at: if no visible button turns up in ten seconds,
    // install stays null and the model is started directly below.
    Bench::waitFor([&] {
        for (auto *b : delegate.window()->findChildren<QAbstractButton *>("install"))
            if (b->isVisibleTo(delegate.window()))
                install = b;
        return install != nullptr;
    }, std::chrono::seconds(10));

    QElapsedTimer clock;
    StepClock stepClock(clock);
    // Connected before the click, so that even the earliest phase change is seen.
    QObject::connect(&model, &Installer::phaseChanged, [&](const Installer::Phase &phase) { stepClock.saw(phase); });
    clock.start();
    if (install)
        QTest::mouseClick(install, Qt::LeftButton, {}, install->rect().center());
    else
        model.start();
    // Waiting for failed as well as done ends a failed round at once instead of after ten minutes.
    const bool done = Bench::waitFor([&] {
        return model.phase().is<Installer::Phase::done>() || model.phase().is<Installer::Phase::failed>();
    }, std::chrono::minutes(10));
    // Read after the wait has returned, while the steps are stamped inside the signal, so the
    // steps may add up to slightly less than this total.
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!done || !model.phase().is<Installer::Phase::done>())
        return -1;
    *steps = stepClock.steps();
    return ms;
}

// The same work by shell tools; milliseconds, or -1.
double shellRound(const QString &origin, const QString &root, const QString &authority)
{
    const QString work = root + "/shell";
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    // With set -e the first failing command ends the script with a non-zero status, which becomes
    // -1 below, so a partial run is never taken for a fast one.
    const QString script = QStringLiteral(
        "set -e; cd '%1'; curl -sS --fail --cacert '%2' -o image.dmg '%3'; sha256sum image.dmg >/dev/null; "
        "mkdir volume; bsdtar -xf image.dmg -C volume; mkdir Applications; cp -a volume/Ombrel.app Applications/")
        .arg(work, authority, origin + "/download/Ombrel.dmg");
    QElapsedTimer clock;
    clock.start();
    const int status = run("bash", {"-c", script});
    const double ms = clock.nsecsElapsed() / 1e6;
    // Removed after the time is taken, so the clean-up does not count against the shell.
    QDir(work).removeRecursively();
    return status == 0 ? ms : -1;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// odd count such as five rounds, index 5 / 2 = 2 is the true middle.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    try {
        QApplication application(argc, argv);
        QTemporaryDir scratch;
        const QString root = scratch.path();
        // Set before the tools and the installer run, so that child processes inherit it. The
        // scratch folder already exists by then and is not moved by it.
        qputenv("TMPDIR", (root + "/tmp").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        for (const char *folder : {"/tmp", "/www/api", "/www/download", "/nginx"})
            QDir().mkpath(root + folder);

        QByteArray printed;
        const QString image = root + "/www/download/Ombrel.dmg";
        if (run(OMBREL_TOOLS_DIR "/make-sample-release",
                {"--output", root + "/release/volume", "--version", "2.0.0", "--payload",
                 QStringLiteral("%1:%2").arg(payloadFiles).arg(payloadBytes), "--image", image},
                &printed) != 0)
            throw std::runtime_error("cannot make the sample release");
        // The digest is whatever the tool prints after "sha256 ", a prefix of 7 characters,
        // without the line end.
        const QString digest = QString::fromLatin1(printed.mid(printed.indexOf("sha256 ") + 7).trimmed());
        // The image is all that is served, so the unpacked files need not take up disk space
        // during the rounds.
        QDir(root + "/release/volume").removeRecursively();

        const TestSupport::TestCertificates certificates = TestSupport::TestCertificates::make();
        const QString authority = root + "/ca.pem";
        // curl needs the authority as a file, while the installer is handed the same certificate
        // in memory.
        certificates.writeAuthority(authority);
        Bench::LocalNginx nginx(root + "/nginx", root + "/www", certificates);
        const QString origin = nginx.publishRelease(root + "/www", digest);

        std::vector<double> ratios, ours, theirs;
        std::array<std::vector<double>, stepNames.size()> stepTimes;
        for (int round = 0; round < rounds; ++round) {
            Steps steps{};
            const double a = installerRound(origin, certificates.authority, root, &steps);
            const double b = shellRound(origin, root, authority);
            // One failed side ends the whole run, so the medians are never taken over fewer rounds
            // than the printed count.
            if (a < 0 || b < 0)
                throw std::runtime_error(QStringLiteral("round %1 failed (installer %2, shell %3)")
                                             .arg(round).arg(a, 0, 'f', 0).arg(b, 0, 'f', 0).toStdString());
            ours.push_back(a);
            theirs.push_back(b);
            // The ratio is formed within a round, where both sides ran one after the other, so
            // slow drift of the machine largely cancels out. The median of these ratios need not
            // equal the ratio of the two printed medians.
            ratios.push_back(a / b);
            for (std::size_t i = 0; i < steps.size(); ++i)
                stepTimes[i].push_back(steps[i]);
        }
        std::fputs("# installer steps (ms, medians):", stderr);
        // Each step has its own median, possibly from different rounds, so these figures need not
        // add up to the installer's median.
        for (std::size_t i = 0; i < stepNames.size(); ++i)
            std::fprintf(stderr, " %s %.0f", stepNames[i], median(stepTimes[i]));
        std::fputs("\n", stderr);
        std::printf("end_to_end_vs_shell: %.2f (installer %.0f ms, shell %.0f ms; medians of %d paired rounds, "
                    "%d files, %lld MiB)\n",
                    median(ratios), median(ours), median(theirs), rounds, payloadFiles, payloadBytes >> 20);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_end_to_end: %s\n", error.what());
        return 1;
    }
}
