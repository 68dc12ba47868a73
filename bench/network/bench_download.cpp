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

#include "LocalNginx.h"

#include "pipeline/Download.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

using TestSupport::HttpsServer;
using TestSupport::TestCertificates;
using namespace std::chrono_literals;

namespace {

// Also the exact size both downloads are checked against. It is 1024 blocks of 1 MiB, so
// writeImage ends on it without a partial block.
constexpr qint64 imageSize = qint64(1) << 30;
constexpr int defaultRounds = 5;

// The seed is fixed, so every run serves the same pseudo-random bytes. A failed open or a short
// write gives false, and main then stops before any server starts.
bool writeImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Left uninitialised because fillRange overwrites the whole block each time: 1,048,576 bytes
    // are 262,144 words of four bytes.
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (qint64 written = 0; written < imageSize; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Seconds and microseconds are summed apart, so no carry is needed: 1 s 700,000 µs of user time
// and 0 s 600,000 µs of system time give 1 + 1.3 = 2.3.
double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Round {
    double seconds = 0;
    double cpu = 0;
};

// The size has to be read before the file goes. A missing file counts as 0, which the callers
// reject like any other wrong size.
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
    // RUSAGE_SELF counts from the start of the process and over all its threads, so the cost of
    // one round is the difference of two readings.
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer clock;
    clock.start();
    const QUrl file = TestSupport::await(AppInstall::download(url, downloads, {}, {}, {}));
    // The clock stops before the size check, the removal and the sync, which belong to neither
    // side's time.
    const double seconds = clock.nsecsElapsed() / 1e9;
    getrusage(RUSAGE_SELF, &after);
    if (sizeAndRemove(file.toLocalFile()) != imageSize)
        throw std::runtime_error("ours: short download");
    return {seconds, cpuSeconds(after) - cpuSeconds(before)};
}

// Times curl as a whole process, its start included. wait4 reports the usage of that child alone,
// so unlike in ours no earlier reading has to be subtracted.
Round curl(const QString &authority, const QUrl &url, const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    // With -f an HTTP error becomes a non-zero exit status, which the check below turns into an
    // exception instead of a timed error page.
    const pid_t pid = Bench::spawn({"curl", "-s", "-f", "--cacert", authority.toStdString(), "-o", output.toStdString(),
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

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of four, the third. The list must not be empty.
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
    // Both replies in resumeFraction carry this same tag, which marks the second as the same
    // content as the one that was cut.
    reply.etag = "\"bench-1\"";
    return reply;
}

// The first reply stops after 512 MiB and the second can serve a range. A download that continues
// from the cut gives about 0.5; one that starts again from the beginning gives about 1.
double resumeFraction(const QString &image)
{
    HttpsServer server;
    HttpsServer::Reply cut = imageReply(image);
    cut.cutAfter = imageSize / 2;
    server.script("/image.dmg", {cut, imageReply(image)});
    UrlSession session(UrlSession::Configuration{.extraAuthorities = {server.certificates().authority.toDer()}});
    AppInstall::UrlDownloadSession downloads(session);
    const QUrl file = TestSupport::await(
        AppInstall::download(server.url("/image.dmg"), downloads, {std::chrono::milliseconds(0)}, {}, {}));
    QFile::remove(file.toLocalFile());
    const auto requests = server.requests();
    // Exactly one resumption is expected. The check also guards the index below, since a download
    // that ended in one request would have no second entry.
    if (requests.size() != 2)
        throw std::runtime_error("resume: expected two requests");
    return double(requests[1].bodyBytesSent) / double(imageSize);
}

// Goes to stderr, so stdout holds just the figures. The image is 1024 MiB, so a round of 2 s
// prints as 512 MiB/s.
void printRounds(const char *name, const std::vector<Round> &runs)
{
    std::fprintf(stderr, "# %s:", name);
    for (const Round &run : runs)
        std::fprintf(stderr, " %.0f MiB/s %.2f s CPU;", 1024 / run.seconds, run.cpu);
    std::fprintf(stderr, "\n");
}

} // namespace

// An argument that is not a number parses as 0 and is raised to 1, so median gets at least one
// value.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // bench_download [rounds]
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : defaultRounds;

    // Declared outside the inner block, so the folder outlives the nginx that serves from it and
    // writes into it.
    QTemporaryDir work;
    const QString root = work.filePath("www");
    const QString image = root + "/image.dmg";
    const QString authority = work.filePath("ca.pem");
    if (!work.isValid() || !QDir().mkpath(root) || !writeImage(image)) {
        std::cerr << "cannot write the image\n";
        return 1;
    }
    // Must come before the first download: temporary paths taken from TMPDIR then lie in the work
    // folder, beside curl.out and on the same disk.
    qputenv("TMPDIR", work.path().toUtf8());

    try {
        // One authority for both sides: curl reads it from the PEM file, the session takes it as
        // DER.
        const TestCertificates certificates = TestCertificates::make();
        if (!certificates.writeAuthority(authority))
            throw std::runtime_error("cannot write the authority");
        std::vector<Round> oursRuns, curlRuns;
        {
            // The block ends nginx and the session before peak memory is read and the resumption
            // run begins.
            Bench::LocalNginx nginx(work.path(), root, certificates);
            const QUrl url(QStringLiteral("https://127.0.0.1:%1/image.dmg").arg(nginx.port));
            UrlSession::Configuration configuration;
            configuration.timeoutForRequest = 120s;
            configuration.timeoutForResource = 3600s;
            configuration.extraAuthorities = {certificates.authority.toDer()};
            UrlSession session(configuration);
            for (int round = 0; round < rounds; ++round) {
                curlRuns.push_back(curl(authority, url, work.filePath("curl.out")));
                oursRuns.push_back(ours(session, url));
            }
        }
        // ru_maxrss is a high-water mark in KiB on Linux, hence the division. It is read before
        // resumeFraction, whose server runs on behalf of this process and could raise it.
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
        // Both sides move the same bytes, so the throughput ratio is the inverse ratio of times:
        // curl at 3 s and ours at 2 s give 1.5. Higher is better here, lower in the CPU ratio
        // below.
        std::printf("download_vs_curl: %.3f\n", seconds(curlRuns) / seconds(oursRuns));
        std::printf("download_cpu_vs_curl: %.3f\n", cpu(oursRuns) / cpu(curlRuns));
        std::printf("download_peak_rss_mib: %.1f\n", rss);
        // Puts the finished figures out before the resumption run, which may still throw.
        std::fflush(stdout);
        std::printf("resume_second_request_fraction: %.3f\n", resumeFraction(image));
    } catch (const std::exception &error) {
        std::cerr << "bench_download: " << error.what() << "\n";
        return 1;
    } catch (...) {
        // Reached by exceptions that do not derive from std::exception and so carry no message to
        // print.
        std::cerr << "bench_download: the download failed\n";
        return 1;
    }
    return 0;
}
