// The sample release's Ombrel: a small window with the product's icon that
// says which Ombrel runs and from where, so opening the installed application
// shows. Under the demo (OMBREL_DEMO_FOLDER names the demo's folder) the
// place is shown relative to that folder. It prints one line when it has
// started and quits on SIGTERM, as a running copy is asked to.

#include "platform/system/Bundle.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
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

    const QPixmap icon(QStringLiteral(":/AppIcon@2x.png"));
    QApplication::setWindowIcon(QIcon(icon));
    QString place = bundle.bundlePath(), within;
    const QString demo = qEnvironmentVariable("OMBREL_DEMO_FOLDER");
    if (!demo.isEmpty()) {
        const QString relative = QDir(demo).relativeFilePath(place);
        if (!relative.startsWith(QLatin1String(".."))) {
            place = relative;
            within = QStringLiteral("in the demo folder");
        }
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ombrel"));
    window.setFixedSize(400, 120);
    window.setStyleSheet(QStringLiteral("background: #141821; color: #f2f3f7;"));
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(16);
    auto *picture = new QLabel;
    // The picture is drawn at twice the size (its name says so): 72 points
    // are 144 of its pixels.
    picture->setPixmap(icon.scaled(QSize(72, 72) * icon.devicePixelRatio(), Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation));
    picture->setFixedSize(72, 72);
    row->addWidget(picture);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("<b style='font-size:20px'>Ombrel %1</b>").arg(version.toHtmlEscaped()));
    auto *where = new QLabel(QStringLiteral("running from %1%2")
                                 .arg(place.toHtmlEscaped(), within.isEmpty() ? QString() : QStringLiteral("<br>") + within));
    where->setWordWrap(true);
    where->setStyleSheet(QStringLiteral("color: #9aa0ad;"));
    texts->addStretch();
    texts->addWidget(title);
    texts->addWidget(where);
    texts->addStretch();
    row->addLayout(texts, 1);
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
