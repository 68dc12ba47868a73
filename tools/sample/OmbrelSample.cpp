// The sample release's Ombrel: a small window that says which Ombrel runs and
// from where, so opening the installed application shows. It prints one line
// when it has started and quits on SIGTERM, as a running copy is asked to.

#include "platform/system/Bundle.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int quitPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const Bundle &bundle = Bundle::main();
    const QString version = bundle.infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) == 0) {
        auto *notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
        struct sigaction action {};
        action.sa_handler = onTerm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ombrel"));
    window.setFixedSize(360, 150);
    window.setStyleSheet(QStringLiteral("background: #141821; color: #f2f3f7;"));
    auto *layout = new QVBoxLayout(&window);
    auto *title = new QLabel(QStringLiteral("<b style='font-size:20px'>☀ Ombrel %1</b>").arg(version.toHtmlEscaped()));
    auto *where = new QLabel(QStringLiteral("running from %1").arg(bundle.bundlePath().toHtmlEscaped()));
    where->setWordWrap(true);
    where->setStyleSheet(QStringLiteral("color: #9aa0ad;"));
    layout->addWidget(title);
    layout->addWidget(where);
    QRect frame(QPoint(), window.size());
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    window.move(frame.topLeft());
    window.show();

    std::printf("Ombrel %s started from %s\n", qPrintable(version), qPrintable(bundle.bundlePath()));
    std::fflush(stdout);
    const int status = application.exec();
    std::printf("Ombrel %s quit\n", qPrintable(version));
    return status;
}
