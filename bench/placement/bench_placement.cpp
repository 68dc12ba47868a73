// The copy of a large bundle (about 300 MiB in 5,000 files):
//   ditto_vs_cp: time of cp -a / time of our ditto           (higher is better)
//   copy_sampler_overhead: time of copyApp / time of ditto    (cost of progress)
// Each figure takes the best of several alternating runs, so that both sides
// meet the same page cache.

#include "PlacementFixtures.h"
#include "support/Await.h"

#include "pipeline/CopyApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int files = 5000;
constexpr qint64 totalBytes = 300ll * 1024 * 1024;
constexpr int rounds = 7;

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

void removeTree(const QString &path)
{
    Placement::removeCopy(QUrl::fromLocalFile(path));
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

    double bestCp = 1e9, bestDitto = 1e9, bestCopyApp = 1e9;
    for (int round = 0; round < rounds; ++round) {
        bestCp = std::min(bestCp, seconds([&] { Fixtures::runProgram("/bin/cp", {"-a", source, copy}); }));
        removeTree(copy);
        bestDitto = std::min(bestDitto, seconds([&] { Fixtures::runProgram(ditto, {"--noqtn", source, copy}); }));
        removeTree(copy);
        int samples = 0;
        bestCopyApp = std::min(bestCopyApp, seconds([&] {
            TestSupport::await(Placement::copyApp(QUrl::fromLocalFile(source), QUrl::fromLocalFile(copy),
                                                  [](const QUrl &) { return true; }, [&](double) { ++samples; }));
        }));
        removeTree(copy);
    }
    double walk = 1e9;
    for (int round = 0; round < rounds; ++round)
        walk = std::min(walk, seconds([&] { Placement::byteSize(QUrl::fromLocalFile(source)); }));
    std::printf("one size walk of the bundle: %.1f ms\n", walk * 1000);
    std::printf("cp -a: %.3f s, ditto: %.3f s, copyApp: %.3f s (best of %d)\n", bestCp, bestDitto, bestCopyApp,
                rounds);
    std::printf("ditto_vs_cp: %.2f\n", bestCp / bestDitto);
    std::printf("copy_sampler_overhead: %.2f\n", bestCopyApp / bestDitto);
    return 0;
}
