// An install from pressing Install to the done phase, for a sample release
// of 300 MiB in 5,000 files served over HTTPS on loopback, against the same
// work done by shell tools in the same run: curl, sha256sum of the image,
// extracting it with bsdtar, cp -a of the application. Three paired rounds;
// prints:
//   end_to_end_vs_shell: <installer / shell>   (median of the rounds)
// The installer also checks the application's signature twice, which the
// shell does not.

#include "support/HttpsServer.h"

#include "app/InstallerDelegate.h"
#include "app/InstallerWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using TestSupport::HttpsServer;

namespace {

constexpr int payloadFiles = 5000;
constexpr qint64 payloadBytes = qint64(300) << 20;

int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

bool waitFor(const std::function<bool()> &condition, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Milliseconds from pressing Install to the done phase; -1 on failure.
double installerRound(HttpsServer &server, const QString &root)
{
    const QString applications = root + "/Applications";
    QDir(applications).removeRecursively();
    QDir().mkpath(applications);
    UrlSession::Configuration trusting;
    trusting.extraAuthorities = {server.certificates().authority};
    trusting.timeoutForRequest = std::chrono::seconds(120);
    trusting.timeoutForResource = std::chrono::seconds(3600);
    UrlSession session(trusting);
    AppInstall::UrlDownloadSession downloads(session);

    AppSettings settings = AppSettings::deployment();
    settings.server = server.origin();
    settings.applications = QUrl::fromLocalFile(applications);
    settings.releaseSession = [trusting] { return trusting; };
    settings.downloadSession = [&]() -> AppInstall::DownloadSession & { return downloads; };
    settings.defaults = [] { return std::optional<Defaults>(); }; // analytics off
    settings.analyticsSession = [&]() -> UrlSession & { return session; };

    InstallerDelegate delegate(settings, [] {});
    delegate.applicationDidFinishLaunching();
    Installer &model = *delegate.installer();
    model.confirmLanguage();
    QAbstractButton *install = nullptr;
    waitFor([&] {
        for (auto *b : delegate.window()->findChildren<QAbstractButton *>("install"))
            if (b->isVisibleTo(delegate.window()))
                install = b;
        return install != nullptr;
    }, 3000);

    QElapsedTimer clock;
    clock.start();
    if (install)
        QTest::mouseClick(install, Qt::LeftButton, {}, install->rect().center());
    else
        model.start();
    const bool done = waitFor([&] {
        return model.phase().is<Installer::Phase::done>() || model.phase().is<Installer::Phase::failed>();
    }, 600000);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!done || !model.phase().is<Installer::Phase::done>())
        return -1;
    return ms;
}

// The same work by shell tools; milliseconds, or -1.
double shellRound(HttpsServer &server, const QString &root, const QString &authority)
{
    const QString work = root + "/shell";
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    const QString script = QStringLiteral(
        "set -e; cd '%1'; curl -sS --fail --cacert '%2' -o image.dmg '%3'; sha256sum image.dmg >/dev/null; "
        "mkdir volume; bsdtar -xf image.dmg -C volume; mkdir Applications; cp -a volume/Ombrel.app Applications/")
        .arg(work, authority, server.url("/download/Ombrel.dmg").toString());
    QElapsedTimer clock;
    clock.start();
    const int status = run("bash", {"-c", script});
    const double ms = clock.nsecsElapsed() / 1e6;
    QDir(work).removeRecursively();
    return status == 0 ? ms : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QTemporaryDir scratch;
    const QString root = scratch.path();
    qputenv("TMPDIR", (root + "/tmp").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    QDir().mkpath(root + "/tmp");

    QByteArray printed;
    const QString image = root + "/release/Ombrel.dmg";
    if (run(OMBREL_TOOLS_DIR "/make-sample-release",
            {"--output", root + "/release/volume", "--version", "2.0.0", "--payload",
             QStringLiteral("%1:%2").arg(payloadFiles).arg(payloadBytes), "--image", image},
            &printed) != 0) {
        std::fputs("bench_end_to_end: cannot make the sample release\n", stderr);
        return 1;
    }
    const QString digest = QString::fromLatin1(printed.mid(printed.indexOf("sha256 ") + 7).trimmed());
    QDir(root + "/release/volume").removeRecursively();

    HttpsServer server;
    const QString authority = root + "/ca.pem";
    server.certificates().writeAuthority(authority);
    const QJsonObject release{{"latest", "2.0.0"},
                              {"minimum", "1.0.0"},
                              {"url", server.url("/download/Ombrel.dmg").toString()},
                              {"sha256", digest}};
    server.script("/api/app", {HttpsServer::Reply::ok(QJsonDocument(release).toJson())});
    HttpsServer::Reply whole;
    whole.file = image;
    whole.ranges = true;
    whole.etag = "\"bench\"";
    server.script("/download/Ombrel.dmg", {whole});

    std::vector<double> ratios, ours, theirs;
    for (int round = 0; round < 3; ++round) {
        const double a = installerRound(server, root);
        const double b = shellRound(server, root, authority);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_end_to_end: round %d failed (installer %.0f, shell %.0f)\n", round, a, b);
            return 1;
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratios.push_back(a / b);
    }
    std::printf("end_to_end_vs_shell: %.2f (installer %.0f ms, shell %.0f ms; medians of 3 paired rounds, "
                "%d files, %lld MiB)\n",
                median(ratios), median(ours), median(theirs), payloadFiles, payloadBytes >> 20);
    return 0;
}
