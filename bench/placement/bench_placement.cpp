// The copy of a large bundle (about 300 MiB in 5,000 files):
//   ditto_vs_cp: time of cp -a / time of our ditto           (higher is better)
//   copy_sampler_overhead: time of copyApp / time of ditto    (cost of progress)
// Each figure is the median over several rounds of the two sides timed back
// to back, so that both meet the same page cache and the same machine load.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/CopyApp.h"
#include "platform/files/FileOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int files = 5000;
constexpr qint64 totalBytes = 300ll * 1024 * 1024;
constexpr int rounds = 9;

// A bundle tree of many small files and a few large ones, in nested folders.
void makeLargeBundle(const QString &root)
{
    QByteArray block(1024 * 1024, 'b');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 7));
    for (int i = 0; i < files; ++i) {
        const QString folder = QString("%1/Contents/Resources/group%2/set%3").arg(root).arg(i % 40).arg(i % 7);
        QDir().mkpath(folder);
        // Every 100th file is large; the rest share what is left evenly.
        const qint64 size = (i % 100 == 0) ? 4 * 1024 * 1024 : (totalBytes - 50ll * 4 * 1024 * 1024) / (files - 50);
        QFile file(QString("%1/file%2.bin").arg(folder).arg(i));
        file.open(QIODevice::WriteOnly);
        for (qint64 written = 0; written < size;) {
            const qint64 chunk = std::min<qint64>(block.size(), size - written);
            file.write(block.constData(), chunk);
            written += chunk;
        }
    }
    QFile::link("Resources/group0/set0/file0.bin", root + "/Contents/link");
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void removeTree(const QString &path)
{
    FileOperations::remove(path);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir box(QDir::tempPath() + "/ombrel-bench-copy-XXXXXX");
    const QString source = box.filePath("Source.app");
    makeLargeBundle(source);
    const QString ditto = Fixtures::tool("ditto");
    const QString copy = box.filePath("Copy.app");

    // Each round times the three copies back to back, in an order that turns
    // with the round, and the figures are the medians of the rounds' ratios:
    // pairing cancels the slow drifts of a machine shared with other work.
    std::vector<double> cpOverDitto, copyAppOverDitto;
    double bestCp = 1e9, bestDitto = 1e9, bestCopyApp = 1e9;
    const std::function<double()> runs[3] = {
        [&] { return seconds([&] { Fixtures::runProgram("/bin/cp", {"-a", source, copy}); }); },
        [&] { return seconds([&] { Fixtures::runProgram(ditto, {"--noqtn", source, copy}); }); },
        [&] {
            return seconds([&] {
                TestSupport::await(Placement::copyApp(QUrl::fromLocalFile(source), QUrl::fromLocalFile(copy),
                                                      [](const QUrl &, const std::stop_token &) { return true; },
                                                      [](double) {}));
            });
        },
    };
    for (int round = 0; round < rounds; ++round) {
        double times[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            times[which] = runs[which]();
            removeTree(copy);
        }
        bestCp = std::min(bestCp, times[0]);
        bestDitto = std::min(bestDitto, times[1]);
        bestCopyApp = std::min(bestCopyApp, times[2]);
        cpOverDitto.push_back(times[0] / times[1]);
        copyAppOverDitto.push_back(times[2] / times[1]);
    }
    double walk = 1e9;
    for (int round = 0; round < rounds; ++round)
        walk = std::min(walk, seconds([&] { Placement::byteSize(QUrl::fromLocalFile(source)); }));
    std::printf("one size walk of the bundle: %.1f ms\n", walk * 1000);
    std::printf("best of %d: cp -a %.3f s, ditto %.3f s, copyApp %.3f s\n", rounds, bestCp, bestDitto, bestCopyApp);
    std::printf("ditto_vs_cp: %.2f\n", median(cpOverDitto));
    std::printf("copy_sampler_overhead: %.2f\n", median(copyAppOverDitto));
    return 0;
}
