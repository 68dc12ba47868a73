// make-sample-release: builds a sample "Ombrel.app", signed with the
// development identity, and optionally its disk image, for tests and the
// demo.
//
//   make-sample-release --output DIR [--version VERSION] [--identifier ID]
//                       [--identity FILE.p12 | --unsigned] [--no-version]
//                       [--app-name NAME.app] [--image FILE.dmg [--volname NAME]]
//
//   --output DIR       folder that receives the bundle (created when missing;
//                      an existing bundle of the same name is replaced)
//   --version V        CFBundleShortVersionString and CFBundleVersion (default 1.0.0)
//   --no-version       leave CFBundleShortVersionString out
//   --identifier ID    CFBundleIdentifier (default: the deployment's application identifier)
//   --identity P12     sign with this identity (default: <build>/dev-identity/developer-id.p12)
//   --unsigned         do not sign
//   --app-name NAME    bundle folder name (default Ombrel.app)
//   --image FILE       also make a disk image of DIR with the hdiutil stand-in
//   --volname NAME     volume name of the image (default Ombrel)
//   --payload N:BYTES  add N files of random content, BYTES in all, under
//                      Contents/Resources/payload/ (for benchmarks)
//
// Prints the bundle's path, and with --image the image's path and its
// SHA-256 ("sha256 <hex>"), one per line. Further identities (another team,
// another root, no Developer ID markers) come from scripts/make-dev-identity.

#include "CommandLine.h"
#include "deployment/Deployment.h"
#include "platform/plist/PropertyList.h"
#include "platform/signing/CodeSignature.h"
#include "platform/signing/SignedData.h"
#include "platform/signer/CodeSigner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>
#include <optional>

namespace {

int usage()
{
    std::fputs("usage: make-sample-release --output DIR [--version VERSION] [--no-version] [--identifier ID]\n"
               "                           [--identity FILE.p12 | --unsigned] [--app-name NAME.app]\n"
               "                           [--image FILE.dmg [--volname NAME]] [--payload N:BYTES]\n",
               stderr);
    return 2;
}

int fail(const QString &text)
{
    std::fprintf(stderr, "make-sample-release: %s\n", qPrintable(text));
    return 1;
}

QString defaultIdentity()
{
    return QFileInfo(QString::fromUtf8(Deployment::trustAnchors)).absolutePath() + QStringLiteral("/developer-id.p12");
}

bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    return QFile::setPermissions(path, permissions);
}

// count files of random bytes, total bytes in all, a hundred to a folder.
bool writePayload(const QString &folder, qint64 count, qint64 total, QFile::Permissions permissions)
{
    QRandomGenerator generator(11);
    for (qint64 i = 0; i < count; ++i) {
        const QString sub = folder + QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        if (i % 100 == 0 && !QDir().mkpath(sub))
            return false;
        const qint64 size = total / count + (i < total % count ? 1 : 0);
        QByteArray bytes((size + 3) / 4 * 4, Qt::Uninitialized);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        bytes.truncate(size);
        if (!writeFile(sub + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0')), bytes, permissions))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    auto option = [](const char *name, const char *value = nullptr, const QString &fallback = {}) {
        QCommandLineOption made(QString::fromLatin1(name), {}, value ? QString::fromLatin1(value) : QString());
        if (!fallback.isEmpty())
            made.setDefaultValue(fallback);
        return made;
    };
    const QCommandLineOption unsignedOption = option("unsigned"), noVersionOption = option("no-version"),
                             outputOption = option("output", "folder"),
                             versionOption = option("version", "version", QStringLiteral("1.0.0")),
                             identifierOption = option("identifier", "identifier",
                                                       QString::fromUtf8(Deployment::appBundleIdentifier)),
                             identityOption = option("identity", "p12", defaultIdentity()),
                             appNameOption = option("app-name", "name", QStringLiteral("Ombrel.app")),
                             imageOption = option("image", "file"),
                             volumeOption = option("volname", "name", QStringLiteral("Ombrel")),
                             payloadOption = option("payload", "files:bytes");
    QCommandLineParser parser;
    if (!CommandLine::parse(parser,
                            {unsignedOption, noVersionOption, outputOption, versionOption, identifierOption,
                             identityOption, appNameOption, imageOption, volumeOption, payloadOption},
                            application.arguments().mid(1))
        || !parser.positionalArguments().isEmpty())
        return usage();
    const bool sign = !parser.isSet(unsignedOption), withVersion = !parser.isSet(noVersionOption);
    const QString output = parser.value(outputOption), version = parser.value(versionOption),
                  identifier = parser.value(identifierOption), identityPath = parser.value(identityOption),
                  appName = parser.value(appNameOption), image = parser.value(imageOption),
                  volumeName = parser.value(volumeOption);
    if (output.isEmpty() || appName.isEmpty() || appName.contains(u'/'))
        return usage();
    qint64 payloadFiles = 0, payloadBytes = 0;
    if (parser.isSet(payloadOption)) {
        const QStringList parts = parser.value(payloadOption).split(u':');
        bool filesOk = false, bytesOk = false;
        payloadFiles = parts.value(0).toLongLong(&filesOk);
        payloadBytes = parts.value(1).toLongLong(&bytesOk);
        if (parts.size() != 2 || !filesOk || !bytesOk || payloadFiles < 1 || payloadBytes < 0)
            return usage();
    }

    const QString bundle = QDir(output).absoluteFilePath(appName);
    const QString executable = QStringLiteral("ombrel");
    if (QFileInfo::exists(bundle) && !QDir(bundle).removeRecursively())
        return fail(QStringLiteral("cannot replace %1").arg(bundle));
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"))
        || !QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")))
        return fail(QStringLiteral("cannot create %1").arg(bundle));

    QVariantMap info{
        {QStringLiteral("CFBundleIdentifier"), identifier},
        {QStringLiteral("CFBundleName"), QStringLiteral("Ombrel")},
        {QStringLiteral("CFBundleExecutable"), executable},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleVersion"), version},
    };
    if (withVersion)
        info.insert(QStringLiteral("CFBundleShortVersionString"), version);
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // The sample's program: a small window that shows it runs.
    QFile sampleProgram(QStringLiteral(OMBREL_SAMPLE_EXECUTABLE));
    if (!sampleProgram.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(sampleProgram.fileName()));
    const QByteArray program = sampleProgram.readAll();
    if (!writeFile(bundle + QStringLiteral("/Contents/Info.plist"), PropertyList::writeXml(info), readable)
        || !writeFile(bundle + QStringLiteral("/Contents/MacOS/") + executable, program, runnable)
        || !writeFile(bundle + QStringLiteral("/Contents/Resources/readme.txt"),
                      "Ombrel sample " + version.toUtf8() + "\n", readable))
        return fail(QStringLiteral("cannot write %1").arg(bundle));

    if (payloadFiles > 0 && !writePayload(bundle + QStringLiteral("/Contents/Resources/payload"), payloadFiles,
                                          payloadBytes, readable))
        return fail(QStringLiteral("cannot write the payload of %1").arg(bundle));

    if (sign) {
        try {
            CodeSigner::sign(bundle, SigningIdentity::load(identityPath), true, true);
        } catch (const SigningError &problem) {
            return fail(problem.reason());
        }
    }
    std::printf("%s\n", qPrintable(bundle));

    if (!image.isEmpty()) {
        QProcess hdiutil;
        hdiutil.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hdiutil.setStandardOutputFile(QProcess::nullDevice());
        hdiutil.start(QString::fromUtf8(Deployment::hdiutilProgram),
                      {QStringLiteral("create"), QStringLiteral("-srcfolder"), QDir(output).absolutePath(),
                       QStringLiteral("-volname"), volumeName, image});
        if (!hdiutil.waitForFinished(-1) || hdiutil.exitStatus() != QProcess::NormalExit || hdiutil.exitCode() != 0)
            return fail(QStringLiteral("hdiutil create failed"));
        QFile file(image);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return fail(QStringLiteral("cannot read %1").arg(image));
        std::printf("%s\nsha256 %s\n", qPrintable(QFileInfo(image).absoluteFilePath()), hash.result().toHex().constData());
    }
    return 0;
}
