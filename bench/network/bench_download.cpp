// Downloads a 1 GiB image from a local HTTPS server with AppInstall::download
// and with curl, and prints:
//   download_vs_curl: <throughput ours / throughput curl>
//   download_peak_rss_mib: <peak resident memory of this process>
//   resume_second_request_fraction: <bytes sent after a cut at 50 %, / size>
// The server for the timed runs is a child process (this program with
// --serve), so its memory does not count as ours.

#include "support/Await.h"
#include "support/HttpsServer.h"

#include "pipeline/Download.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

using TestSupport::HttpsServer;

namespace {

constexpr qint64 imageSize = qint64(1) << 30;

bool writeImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 written = 0; written < imageSize; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

HttpsServer::Reply imageReply(const QString &path)
{
    HttpsServer::Reply reply;
    reply.file = path;
    reply.ranges = true;
    reply.etag = "\"bench-1\"";
    return reply;
}

// Child: serves the image until its standard input closes.
int serve(const QString &image, const QString &authorityPath)
{
    HttpsServer server;
    server.script("/image.dmg", {imageReply(image)});
    if (!server.certificates().writeAuthority(authorityPath))
        return 1;
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double ours(UrlSession &session, const QUrl &url)
{
    AppInstall::UrlDownloadSession downloads(session);
    QElapsedTimer clock;
    clock.start();
    const QUrl file = TestSupport::await(AppInstall::download(url, downloads, {}, {}, {}));
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 size = QFile(file.toLocalFile()).size();
    QFile::remove(file.toLocalFile());
    if (size != imageSize)
        throw std::runtime_error("ours: short download");
    return seconds;
}

double curl(const QString &authority, const QUrl &url, const QString &output)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start("curl", {"-s", "-f", "--cacert", authority, "-o", output, url.toString()});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        throw std::runtime_error("curl failed");
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 size = QFile(output).size();
    QFile::remove(output);
    if (size != imageSize)
        throw std::runtime_error("curl: short download");
    return seconds;
}

double resumeFraction(const QString &image)
{
    HttpsServer server;
    HttpsServer::Reply cut = imageReply(image);
    cut.cutAfter = imageSize / 2;
    server.script("/image.dmg", {cut, imageReply(image)});
    UrlSession session(UrlSession::Configuration{.extraAuthorities = {server.certificates().authority}});
    AppInstall::UrlDownloadSession downloads(session);
    const QUrl file = TestSupport::await(
        AppInstall::download(server.url("/image.dmg"), downloads, {std::chrono::milliseconds(0)}, {}, {}));
    QFile::remove(file.toLocalFile());
    const auto requests = server.requests();
    if (requests.size() != 2)
        throw std::runtime_error("resume: expected two requests");
    return double(requests[1].bodyBytesSent) / double(imageSize);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--serve")
        return serve(args[2], args[3]);

    QTemporaryDir work;
    const QString image = work.filePath("image.dmg");
    const QString authority = work.filePath("ca.pem");
    if (!writeImage(image)) {
        std::cerr << "cannot write the image\n";
        return 1;
    }
    qputenv("TMPDIR", work.path().toUtf8());

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(app.applicationFilePath(), {"--serve", image, authority});
    if (!server.waitForReadyRead(30000)) {
        std::cerr << "server did not start\n";
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/image.dmg").arg(port));

    try {
        UrlSession session(UrlSession::Configuration{.extraAuthorities = QSslCertificate::fromPath(authority)});
        double best = 1e9, bestCurl = 1e9;
        for (int round = 0; round < 3; ++round) {
            bestCurl = std::min(bestCurl, curl(authority, url, work.filePath("curl.out")));
            best = std::min(best, ours(session, url));
        }
        const double rss = peakRssMiB();
        std::fprintf(stderr, "# ours %.0f MiB/s, curl %.0f MiB/s\n", 1024 / best, 1024 / bestCurl);
        std::printf("download_vs_curl: %.3f\n", bestCurl / best);
        std::printf("download_peak_rss_mib: %.1f\n", rss);
        std::fflush(stdout);
        server.closeWriteChannel();
        server.waitForFinished(10000);
        std::printf("resume_second_request_fraction: %.3f\n", resumeFraction(image));
    } catch (const std::exception &error) {
        std::cerr << "bench_download: " << error.what() << "\n";
        server.kill();
        server.waitForFinished();
        return 1;
    } catch (...) {
        std::cerr << "bench_download: the download failed\n";
        server.kill();
        server.waitForFinished();
        return 1;
    }
    return 0;
}
