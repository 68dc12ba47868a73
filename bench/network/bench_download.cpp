// Downloads a 1 GiB image over HTTPS on loopback from nginx (a real, fast
// server) with AppInstall::download and with curl, five rounds each,
// alternating, both writing to the same disk, and prints (medians of the rounds):
//   download_vs_curl: <median throughput ours / median throughput curl>
//   download_cpu_vs_curl: <median CPU seconds (user + system) ours / curl>
//   download_peak_rss_mib: <peak resident memory of this process>
//   resume_second_request_fraction: <bytes sent after a cut at 50 %, / size>
// nginx runs as a child on 127.0.0.1 with a configuration and an identity
// from a test authority, all written into a temporary folder; it is stopped
// before the program ends. The resumption figure uses the project's own test
// server, which can cut a transfer where asked.

#include "support/Await.h"
#include "support/HttpsServer.h"
#include "support/TestCertificates.h"

#include "pipeline/Download.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

using TestSupport::HttpsServer;
using TestSupport::TestCertificates;
using namespace std::chrono_literals;

namespace {

constexpr qint64 imageSize = qint64(1) << 30;
constexpr int defaultRounds = 5;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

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

double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

// nginx serving one folder over HTTPS on 127.0.0.1, in one process, with
// every file it writes kept inside its own folder.
class Nginx {
public:
    Nginx(const QString &folder, const QString &root, const TestCertificates &certificates)
    {
        const QString certificate = folder + "/server.pem";
        const QString key = folder + "/server.key";
        if (!writeFile(certificate, certificates.server.toPem()) || !writeFile(key, certificates.serverKey.toPem()))
            throw std::runtime_error("cannot write the server identity");
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
        port = freePort();
        const QString config = folder + "/nginx.conf";
        const QString text = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/client_body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2 ssl;
        ssl_certificate %3;
        ssl_certificate_key %4;
        ssl_protocols TLSv1.2 TLSv1.3;
        root %5;
    }
}
)")
                                 .arg(folder)
                                 .arg(port)
                                 .arg(certificate, key, root);
        if (!writeFile(config, text.toUtf8()))
            throw std::runtime_error("cannot write the nginx configuration");
        m_pid = spawn({"nginx", "-p", folder.toStdString(), "-e", (folder + "/error.log").toStdString(), "-c",
                       config.toStdString()});
        waitUntilListening();
    }
    ~Nginx()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    quint16 port = 0;

private:
    void waitUntilListening()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                throw std::runtime_error("nginx ended at start");
            }
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return;
            QThread::msleep(50);
        }
        throw std::runtime_error("nginx did not start listening");
    }

    pid_t m_pid = 0;
};

struct Round {
    double seconds = 0;
    double cpu = 0;
};

qint64 sizeAndRemove(const QString &path)
{
    const qint64 size = QFile(path).size();
    QFile::remove(path);
    sync(); // the next round starts without this one's writeback
    return size;
}

Round ours(UrlSession &session, const QUrl &url)
{
    AppInstall::UrlDownloadSession downloads(session);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    const QUrl file = TestSupport::await(AppInstall::download(url, downloads, {}, {}, {}));
    const double seconds = clock.nsecsElapsed() / 1e9;
    getrusage(RUSAGE_SELF, &after);
    if (sizeAndRemove(file.toLocalFile()) != imageSize)
        throw std::runtime_error("ours: short download");
    return {seconds, cpuSeconds(after) - cpuSeconds(before)};
}

Round curl(const QString &authority, const QUrl &url, const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = spawn({"curl", "-s", "-f", "--cacert", authority.toStdString(), "-o", output.toStdString(),
                             url.toString().toStdString()});
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed");
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (sizeAndRemove(output) != imageSize)
        throw std::runtime_error("curl: short download");
    return {seconds, cpuSeconds(usage)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

HttpsServer::Reply imageReply(const QString &path)
{
    HttpsServer::Reply reply;
    reply.file = path;
    reply.ranges = true;
    reply.etag = "\"bench-1\"";
    return reply;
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

void printRounds(const char *name, const std::vector<Round> &runs)
{
    std::fprintf(stderr, "# %s:", name);
    for (const Round &run : runs)
        std::fprintf(stderr, " %.0f MiB/s %.2f s CPU;", 1024 / run.seconds, run.cpu);
    std::fprintf(stderr, "\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // bench_download [rounds]
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : defaultRounds;

    QTemporaryDir work;
    const QString root = work.filePath("www");
    const QString image = root + "/image.dmg";
    const QString authority = work.filePath("ca.pem");
    if (!work.isValid() || !QDir().mkpath(root) || !writeImage(image)) {
        std::cerr << "cannot write the image\n";
        return 1;
    }
    qputenv("TMPDIR", work.path().toUtf8());

    try {
        const TestCertificates certificates = TestCertificates::make();
        if (!certificates.writeAuthority(authority))
            throw std::runtime_error("cannot write the authority");
        std::vector<Round> oursRuns, curlRuns;
        {
            Nginx nginx(work.path(), root, certificates);
            const QUrl url(QStringLiteral("https://127.0.0.1:%1/image.dmg").arg(nginx.port));
            UrlSession::Configuration configuration;
            configuration.timeoutForRequest = 120s;
            configuration.timeoutForResource = 3600s;
            configuration.extraAuthorities = {certificates.authority};
            UrlSession session(configuration);
            for (int round = 0; round < rounds; ++round) {
                curlRuns.push_back(curl(authority, url, work.filePath("curl.out")));
                oursRuns.push_back(ours(session, url));
            }
        }
        const double rss = double([] {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            return usage.ru_maxrss;
        }()) / 1024.0;

        printRounds("curl", curlRuns);
        printRounds("ours", oursRuns);
        auto seconds = [](const std::vector<Round> &runs) {
            std::vector<double> values;
            for (const Round &run : runs)
                values.push_back(run.seconds);
            return median(values);
        };
        auto cpu = [](const std::vector<Round> &runs) {
            std::vector<double> values;
            for (const Round &run : runs)
                values.push_back(run.cpu);
            return median(values);
        };
        std::printf("download_vs_curl: %.3f\n", seconds(curlRuns) / seconds(oursRuns));
        std::printf("download_cpu_vs_curl: %.3f\n", cpu(oursRuns) / cpu(curlRuns));
        std::printf("download_peak_rss_mib: %.1f\n", rss);
        std::fflush(stdout);
        std::printf("resume_second_request_fraction: %.3f\n", resumeFraction(image));
    } catch (const std::exception &error) {
        std::cerr << "bench_download: " << error.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "bench_download: the download failed\n";
        return 1;
    }
    return 0;
}
