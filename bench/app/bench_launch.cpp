// Launch time under Xvfb: from starting the program to the first frame of
// its window on the screen, for the installer and for a minimal Qt Widgets
// program that opens an empty window; median of 10 launches each, taken in
// turns. Prints:
//   launch_vs_minimal_qt: <installer / minimal>
// A frame counts as painted when the middle of the screen, where both
// windows open, is no longer the empty screen's black.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t xvfb = -1;

// Starts a private Xvfb and points this process (and its children) at it.
bool startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    xvfb = fork();
    if (xvfb == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n <= 0)
        return false;
    const std::string display = ":" + std::string(buffer, strcspn(buffer, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

bool middlePainted(QScreen *screen)
{
    const QRect middle = screen->geometry();
    const QImage picture =
        screen->grabWindow(0, middle.center().x() - 4, middle.center().y() - 4, 8, 8).toImage();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xffffff) != 0)
                return true;
    return false;
}

// Milliseconds from start to the first painted frame; -1 when it never came.
double launch(const QString &program, QScreen *screen, const QString &scratch)
{
    QProcess process;
    process.setProgram(program);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", scratch + "/config");
    environment.insert("TMPDIR", scratch);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start();
    double ms = -1;
    while (clock.elapsed() < 20000) {
        if (middlePainted(screen)) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    process.kill();
    process.waitForFinished(5000);
    // The next launch starts from an empty screen.
    for (int i = 0; i < 500 && middlePainted(screen); ++i)
        QThread::msleep(2);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (!startXvfb()) {
        std::fputs("bench_launch: cannot start Xvfb\n", stderr);
        return 1;
    }
    int status = 1;
    {
        QGuiApplication application(argc, argv);
        QScreen *screen = QGuiApplication::primaryScreen();
        QTemporaryDir scratch;
        std::vector<double> installer, minimal;
        // One launch of each first, so both start with warm caches.
        launch(OMBREL_INSTALLER, screen, scratch.path());
        launch(MINIMAL_WINDOW, screen, scratch.path());
        for (int i = 0; i < 10; ++i) {
            installer.push_back(launch(OMBREL_INSTALLER, screen, scratch.path()));
            minimal.push_back(launch(MINIMAL_WINDOW, screen, scratch.path()));
        }
        if (std::count(installer.begin(), installer.end(), -1.0) || std::count(minimal.begin(), minimal.end(), -1.0)) {
            std::fputs("bench_launch: a window never showed\n", stderr);
        } else {
            const double a = median(installer), b = median(minimal);
            std::printf("launch_vs_minimal_qt: %.2f (installer %.0f ms, minimal Qt window %.0f ms; medians of 10)\n",
                        a / b, a, b);
            status = 0;
        }
    }
    kill(xvfb, SIGTERM);
    return status;
}
