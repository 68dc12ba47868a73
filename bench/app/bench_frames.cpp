// How smooth the window stays while the installer works, the way a person
// sees it: the real window shown on an X server of its own (Xvfb), a 1 GiB
// sample release downloaded from nginx on loopback and installed through the
// live operations, and the times at which the checklist's turning arcs are
// painted. Prints:
//   download_frame_gap_p99_ms, download_frame_gap_max_ms
//   install_frame_gap_p99_ms,  install_frame_gap_max_ms
//   installer_peak_rss_mib     (this process, for the whole run)
// A frame is one or more arc paints less than a millisecond apart; a gap is
// the time between two frames of the same stage. On standard error it also
// names the slowest events the window's thread handled in each stage, where
// a long gap's time usually went.

#include "support/TestCertificates.h"

#include "LocalNginx.h"
#include "WaitFor.h"

#include "app/InstallerDelegate.h"
#include "live/LiveParts.h"
#include "app/InstallerWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QMetaEnum>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int payloadFiles = 16;
constexpr qint64 payloadBytes = qint64(1) << 30;

enum class Stage { other, download, install };

Stage stageOf(const Installer::Phase &phase)
{
    if (phase.is<Installer::Phase::downloading>())
        return Stage::download;
    if (phase.is<Installer::Phase::installing>())
        return Stage::install;
    return Stage::other;
}

// An X server on a display it picks itself, gone with this object.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int channel[2];
        if (::pipe(channel) != 0)
            throw std::runtime_error("no pipe for Xvfb");
        m_pid = Bench::spawn({"Xvfb", "-displayfd", std::to_string(channel[1]), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"});
        ::close(channel[1]);
        QByteArray number;
        char c = 0;
        while (::read(channel[0], &c, 1) == 1 && c != '\n')
            number.append(c);
        ::close(channel[0]);
        if (number.isEmpty())
            throw std::runtime_error("Xvfb did not start");
        name = ":" + number;
    }
    ~VirtualDisplay()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    QByteArray name;

private:
    pid_t m_pid = 0;
};

// Times every event the window's thread handles: one that holds the thread
// for longer than a frame delays the next paint by as much.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Slow {
        double ms;
        Stage stage;
        QByteArray what;
    };
    std::vector<Slow> slow;
    std::function<Stage()> stage;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!stage || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Read now: the event and its receiver may be gone afterwards.
        const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        const char *name = receiver->metaObject()->className();
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 spent = timer.nsecsElapsed();
        if (spent > 4'000'000)
            slow.push_back({double(spent) / 1e6, stage(), QByteArray(type ? type : "?") + " to " + name});
        return handled;
    }
};

// The calling thread's time on a processor and waiting for one, in
// nanoseconds (zero where the kernel does not keep them).
std::pair<qint64, qint64> schedulerTimes()
{
    std::FILE *file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return {0, 0};
    long long running = 0, waiting = 0;
    if (std::fscanf(file, "%lld %lld", &running, &waiting) != 2)
        running = waiting = 0;
    std::fclose(file);
    return {running, waiting};
}

// Notes when an arc is painted, and in which stage of the install.
class FrameClock : public QObject {
public:
    explicit FrameClock(std::function<Stage()> stage) : m_stage(std::move(stage)) { m_clock.start(); }

    struct Frame {
        qint64 at; // nanoseconds
        Stage stage;
        // The window's thread so far: on a processor, and ready but waiting
        // for one (nanoseconds, from the scheduler's own count).
        qint64 running;
        qint64 waiting;
    };
    std::vector<Frame> frames;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits("MarkDot")) {
            const qint64 now = m_clock.nsecsElapsed();
            if (frames.empty() || now - m_lastPaint > 1'000'000) {
                const auto [running, waiting] = schedulerTimes();
                frames.push_back({now, m_stage(), running, waiting});
            }
            m_lastPaint = now;
        }
        return false;
    }

private:
    std::function<Stage()> m_stage;
    QElapsedTimer m_clock;
    qint64 m_lastPaint = 0;
};

// Where the time of each gap longer than 20 ms went: the window's thread
// running, ready but kept from a processor by other work, or asleep (waiting
// for its timer, or blocked).
void reportLongGaps(const std::vector<FrameClock::Frame> &frames, Stage stage, const char *label)
{
    int count = 0;
    double gap = 0, running = 0, waiting = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const FrameClock::Frame &a = frames[i - 1];
        const FrameClock::Frame &b = frames[i];
        if (a.stage != stage || b.stage != stage || b.at - a.at <= 20'000'000)
            continue;
        ++count;
        gap += double(b.at - a.at) / 1e6;
        running += double(b.running - a.running) / 1e6;
        waiting += double(b.waiting - a.waiting) / 1e6;
    }
    if (count == 0)
        return;
    std::fprintf(stderr,
                 "# %d gaps over 20 ms while %s, on average %.1f ms: %.1f ms running, %.1f ms waiting for a "
                 "processor, %.1f ms asleep\n",
                 count, label, gap / count, running / count, waiting / count, (gap - running - waiting) / count);
}

std::vector<double> gaps(const std::vector<FrameClock::Frame> &frames, Stage stage)
{
    std::vector<double> result;
    for (std::size_t i = 1; i < frames.size(); ++i)
        if (frames[i].stage == stage && frames[i - 1].stage == stage)
            result.push_back(double(frames[i].at - frames[i - 1].at) / 1e6);
    std::sort(result.begin(), result.end());
    return result;
}

double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return -1;
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(p * double(sorted.size() - 1) + 0.5));
    return sorted[index];
}

// The slowest events of each stage, and how many of each kind held the
// thread for longer than a frame may take.
void reportSlowEvents(std::vector<TimedApplication::Slow> slow)
{
    std::sort(slow.begin(), slow.end(), [](const auto &a, const auto &b) { return a.ms > b.ms; });
    for (const auto &[stage, label] : {std::pair{Stage::download, "downloading"}, std::pair{Stage::install, "installing"}}) {
        QMap<QByteArray, int> over;
        int shown = 0;
        for (const auto &event : slow) {
            if (event.stage != stage)
                continue;
            if (shown++ < 5)
                std::fprintf(stderr, "# slow while %s: %.1f ms, %s\n", label, event.ms, event.what.constData());
            if (event.ms > 20)
                ++over[event.what];
        }
        for (auto it = over.cbegin(); it != over.cend(); ++it)
            std::fprintf(stderr, "# over 20 ms while %s: %d x %s\n", label, it.value(), it.key().constData());
    }
}

int makeRelease(const QString &root, const QString &image, QString *digest)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(OMBREL_TOOLS_DIR "/make-sample-release",
                  {"--output", root + "/release/volume", "--version", "2.0.0", "--payload",
                   QStringLiteral("%1:%2").arg(payloadFiles).arg(payloadBytes), "--image", image});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return 1;
    const QByteArray printed = process.readAllStandardOutput();
    *digest = QString::fromLatin1(printed.mid(printed.indexOf("sha256 ") + 7).trimmed());
    QDir(root + "/release/volume").removeRecursively();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        VirtualDisplay display;
        qputenv("DISPLAY", display.name);
        qputenv("QT_QPA_PLATFORM", "xcb");
        TimedApplication application(argc, argv);

        QTemporaryDir scratch;
        const QString root = scratch.path();
        qputenv("TMPDIR", (root + "/tmp").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        QDir().mkpath(root + "/tmp");
        QDir().mkpath(root + "/www/api");
        QDir().mkpath(root + "/www/download");
        QDir().mkpath(root + "/nginx");

        const QString image = root + "/www/download/Ombrel.dmg";
        QString digest;
        if (makeRelease(root, image, &digest) != 0)
            throw std::runtime_error("cannot make the sample release");

        const TestSupport::TestCertificates certificates = TestSupport::TestCertificates::make();
        Bench::LocalNginx nginx(root + "/nginx", root + "/www", certificates);
        const QString origin = nginx.publishRelease(root + "/www", digest);

        const QString applications = root + "/Applications";
        QDir().mkpath(applications);
        UrlSession::Configuration trusting;
        trusting.extraAuthorities = {certificates.authority.toDer()};
        trusting.timeoutForRequest = std::chrono::seconds(120);
        trusting.timeoutForResource = std::chrono::seconds(3600);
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
        if (!QTest::qWaitForWindowExposed(delegate.window(), 10000))
            throw std::runtime_error("the window did not show");
        Installer &model = *delegate.installer();
        model.confirmLanguage();
        QAbstractButton *install = nullptr;
        Bench::waitFor([&] {
            for (auto *b : delegate.window()->findChildren<QAbstractButton *>("install"))
                if (b->isVisibleTo(delegate.window()) && b->isEnabled())
                    install = b;
            return install != nullptr;
        }, std::chrono::seconds(10));
        if (!install)
            throw std::runtime_error("no Install button");

        FrameClock frames([&] { return stageOf(model.phase()); });
        application.installEventFilter(&frames);
        application.stage = [&] { return stageOf(model.phase()); };
        QTest::mouseClick(install, Qt::LeftButton, {}, install->rect().center());
        const bool ended = Bench::waitFor([&] {
            return model.phase().is<Installer::Phase::done>() || model.phase().is<Installer::Phase::failed>();
        }, std::chrono::minutes(30));
        application.removeEventFilter(&frames);
        application.stage = nullptr;
        if (!ended || !model.phase().is<Installer::Phase::done>())
            throw std::runtime_error("the install did not finish");

        const std::vector<double> download = gaps(frames.frames, Stage::download);
        const std::vector<double> installing = gaps(frames.frames, Stage::install);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "# %zu frames while downloading (median gap %.1f ms), %zu while installing (%.1f ms)\n",
                     download.size() + 1, percentile(download, 0.5), installing.size() + 1,
                     percentile(installing, 0.5));
        std::printf("download_frame_gap_p99_ms: %.1f\n", percentile(download, 0.99));
        std::printf("download_frame_gap_max_ms: %.1f\n", download.empty() ? -1.0 : download.back());
        std::printf("install_frame_gap_p99_ms: %.1f\n", percentile(installing, 0.99));
        std::printf("install_frame_gap_max_ms: %.1f\n", installing.empty() ? -1.0 : installing.back());
        std::printf("installer_peak_rss_mib: %.1f\n", double(usage.ru_maxrss) / 1024.0);
        // Out before anything is torn down: the session bus that came with
        // the X server goes with it, and GIO's connection to it then ends
        // the process with SIGTERM. That is expected once the figures are
        // out, and is not the run's outcome.
        std::fflush(stdout);
        std::signal(SIGTERM, SIG_IGN);
        reportLongGaps(frames.frames, Stage::download, "downloading");
        reportLongGaps(frames.frames, Stage::install, "installing");
        reportSlowEvents(application.slow);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_frames: %s\n", error.what());
        return 1;
    }
}
