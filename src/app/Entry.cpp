#include "app/Entry.h"

#include "app/InstallerDelegate.h"
#include "app/LiveLibrary.h"
#include "platform/system/SessionBus.h"
#include "window/FirstFrame.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The session ending reaches a program here as SIGTERM (or a session
// manager's request), Ctrl+C in the terminal that started it as SIGINT and
// that terminal closing as SIGHUP; each becomes the one termination request,
// on the event loop rather than inside the signal handler.
void watchSessionEnd(QApplication &application, InstallerDelegate &delegate)
{
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager &) { delegate.terminate(); });
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &delegate);
    QObject::connect(notifier, &QSocketNotifier::activated, &delegate, [&delegate] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        delegate.terminate();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    // A program started with its interrupt or hang-up ignored (nohup, a
    // background job of a shell) keeps ignoring it.
    for (const int signal : {SIGINT, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

} // namespace

namespace Entry {

int run(int argc, char **argv)
{
    // A bundle whose libraries do not fit the program ends it here, before
    // anything shows, as a missing shared library would.
    if (const auto problem = LiveLibrary::problem()) {
        std::fprintf(stderr, "ombrel-installer: %s\n", problem->c_str());
        return LiveLibrary::brokenStatus;
    }
    SessionBus::connectEarly();
    // The font configuration loads beside the application object, and the
    // first frame's pictures and flags are drawn beside the event loop's start.
    FirstFrame::beforeApplication();
    QApplication application(argc, argv);
    FirstFrame::prepare();
    // Closing the window is a termination request, answered by the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ombrel Installer"));

    auto delegate = std::make_unique<InstallerDelegate>(LiveLibrary::source());
    watchSessionEnd(application, *delegate);
    QTimer::singleShot(0, delegate.get(), [&delegate] { delegate->applicationDidFinishLaunching(); });
    application.exec();
    FirstFrame::finish();
    // Every way out ends well: the status is 0 whatever the loop returned.
    delegate.reset();
    return 0;
}

} // namespace Entry
