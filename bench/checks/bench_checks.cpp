// Figures of the image checks:
//   sha256_vs_openssl: throughput of AppInstall::sha256 over a 1 GiB file
//                      divided by that of `openssl dgst -sha256` on the same
//                      file in the same run (best of three each, warm cache)
//   is_signed_5000_files_ms: median time of AppInstall::isSigned on a signed
//                      bundle of 5,000 small files

#include "deployment/Deployment.h"
#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "platform/plist/PropertyList.h"
#include "platform/signer/CodeSigner.h"
#include "platform/signing/CodeSignature.h"
#include "platform/signing/SignedData.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 gibibyte = qint64(1) << 30;

// Fills one 8 MiB block with pseudo-random data and writes it 128 times to reach 1 GiB, which
// keeps memory use small. False means the file could not be opened or a write came up short.
bool writeLargeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    // The seed must not be zero, because the shifts and XORs below would then yield only zeros.
    // Being fixed, it gives the same file in every run.
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        std::memcpy(block.data() + i, &state, 8);
    }
    for (qint64 written = 0; written < gibibyte; written += block.size())
        if (file.write(block) != block.size())
            return false;
    return true;
}

// Takes the shortest run, since other work on the machine can only add time. A single failed run
// makes the whole result -1.
double bestSeconds(int runs, const std::function<bool()> &work)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return -1;
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

void sha256AgainstOpenssl(const QString &folder)
{
    const QString file = folder + "/large.bin";
    if (!writeLargeFile(file)) {
        std::printf("sha256_vs_openssl: failed (cannot write the file)\n");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(file);
    QString ours;
    const double oursSeconds = bestSeconds(3, [&] {
        // A failed digest becomes an empty string, which the next line reports as a failed run.
        ours = AppInstall::sha256(url).value_or(QString());
        return !ours.isEmpty();
    });
    QString theirs;
    const double opensslSeconds = bestSeconds(3, [&] {
        // The process is created inside the timed work, so openssl's start-up counts towards its
        // time.
        QProcess openssl;
        openssl.start("openssl", {"dgst", "-sha256", "-r", file});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0)
            return false;
        // With -r the digest comes first, followed by a space and the file name, so the first
        // field is the digest alone.
        theirs = QString::fromLatin1(openssl.readAllStandardOutput()).section(u' ', 0, 0);
        return true;
    });
    // Removed before the results are judged, so the failure path does not leave 1 GiB behind for
    // the next benchmark.
    QFile::remove(file);
    // The times are compared only if both sides computed the same digest.
    if (oursSeconds <= 0 || opensslSeconds <= 0 || ours != theirs) {
        std::printf("sha256_vs_openssl: failed (digests %s / %s)\n", qPrintable(ours), qPrintable(theirs));
        return;
    }
    std::printf("sha256_ours_mib_s: %.0f\nsha256_openssl_mib_s: %.0f\n", 1024 / oursSeconds, 1024 / opensslSeconds);
    // Both read the same number of bytes, so the throughput ratio is the inverse ratio of the
    // times: 0.6 s for openssl against 0.5 s here gives 1.200, and above 1 means faster than
    // openssl.
    std::printf("sha256_vs_openssl: %.3f\n", opensslSeconds / oursSeconds);
}

void isSignedOnManyFiles(const QString &folder)
{
    const QString bundle = folder + "/Ombrel.app";
    QDir().mkpath(bundle + "/Contents/MacOS");
    const QVariantMap info{{"CFBundleIdentifier", QString::fromUtf8(Deployment::appBundleIdentifier)},
                           {"CFBundleShortVersionString", "1.0.0"},
                           {"CFBundleExecutable", "ombrel"}};
    QFile plist(bundle + "/Contents/Info.plist");
    plist.open(QIODevice::WriteOnly);
    plist.write(PropertyList::writeXml(info));
    plist.close();
    // Starts at 1 because Info.plist is already one of the 5,000. The loops add 4,999 text files:
    // 49 folders of 100 and a last one of 99.
    int made = 1;
    for (int group = 0; made < 5000; ++group) {
        const QString resources = QString("%1/Contents/Resources/group%2").arg(bundle).arg(group);
        QDir().mkpath(resources);
        for (int i = 0; i < 100 && made < 5000; ++i, ++made) {
            QFile file(QString("%1/file%2.txt").arg(resources).arg(i));
            file.open(QIODevice::WriteOnly);
            // Sizes run from 512 to 1,535 bytes and the letter changes from file to file; the
            // first one holds 513 times "b".
            file.write(QByteArray(512 + (made % 1024), char('a' + made % 26)));
        }
    }
    // The signing identity is looked up in the folder that holds the trust anchors.
    const QString identityPath =
        QFileInfo(QString::fromUtf8(Deployment::trustAnchors)).absolutePath() + "/developer-id.p12";
    bool signedBundle = true;
    try {
        CodeSigner::sign(bundle, SigningIdentity::load(identityPath), true, true);
    } catch (const SigningError &) {
        signedBundle = false;
    }
    if (!signedBundle) {
        std::printf("is_signed_5000_files_ms: failed (cannot sign)\n");
        return;
    }
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The verdict is checked in every run, so a quick rejection cannot pass for a fast check.
        if (!AppInstall::isSigned(QUrl::fromLocalFile(bundle))) {
            std::printf("is_signed_5000_files_ms: failed (not signed)\n");
            return;
        }
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Of nine sorted times, index 4 is the middle one.
    std::printf("is_signed_5000_files_ms: %.0f\n", times[times.size() / 2]);
}

} // namespace

// The two measurements are independent: if the first fails, the second still runs. A failure shows
// in the printed line, not in the exit code.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + "/bench-checks-XXXXXX");
    sha256AgainstOpenssl(folder.path());
    isSignedOnManyFiles(folder.path());
    return 0;
}
