/*
 * Builds application bundles and disk images on disk for the placement tests, and reads back what
 * an install left. An image comes from a chain: a bundle is written, signed, packed by the image
 * tool and then hashed, with each external program run to its end through one helper. Signing has
 * to come after the last change to the bundle and before packing, since the image holds a copy.
 * Failures are reported by return values, so callers must check them.
 */
#include "PlacementFixtures.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/DiskImage.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace Fixtures {

QString tool(const QString &name)
{
    return QStringLiteral(OMBREL_TOOLS_DIR "/") + name;
}

QString signingIdentity()
{
    return QStringLiteral(OMBREL_BUILD_DIR "/dev-identity/developer-id.p12");
}

int runProgram(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Error output is merged in, so a caller that prints *output also sees why a tool failed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // A time of -1 waits without limit. If the start fails, *output is left as it was; after a
    // crash it still receives what was written.
    if (!process.waitForStarted(-1))
        return -1;
    process.waitForFinished(-1);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void makeBundle(const QString &path, const QString &identifier, const QString &version, qint64 payloadBytes,
                const QString &executable)
{
    QDir().mkpath(path + "/Contents/MacOS");
    QDir().mkpath(path + "/Contents/Resources");
    QVariantMap info{{"CFBundleIdentifier", identifier},
                     {"CFBundleExecutable", "Ombrel"},
                     {"CFBundleName", "Ombrel"}};
    // An empty version leaves the key out altogether, which gives a bundle without a version.
    if (!version.isEmpty())
        info.insert("CFBundleShortVersionString", version);
    QFile plist(path + "/Contents/Info.plist");
    plist.open(QIODevice::WriteOnly);
    plist.write(PropertyList::writeXml(info));
    plist.close();

    const QString program = path + "/Contents/MacOS/Ombrel";
    if (!executable.isEmpty()) {
        // QFile::copy does not overwrite, so no program may be at this path yet.
        QFile::copy(executable, program);
    } else {
        QFile file(program);
        file.open(QIODevice::WriteOnly);
        // Because of exec, the sleep takes over the shell's process, and ending that process
        // leaves no child behind.
        file.write("#!/bin/sh\nexec sleep 1000\n");
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                       | QFileDevice::ExeOther);
    QFile payload(path + "/Contents/Resources/payload.bin");
    payload.open(QIODevice::WriteOnly);
    QByteArray chunk(64 * 1024, 'o');
    // The last write is cut to what is left: 150000 bytes go out as 65536, 65536 and 18928. Zero
    // bytes give an empty file.
    for (qint64 left = payloadBytes; left > 0; left -= chunk.size())
        payload.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    // The target is relative to the link's own folder, Contents, so the link still works after the
    // bundle is moved or copied.
    QFile::link("Resources/payload.bin", path + "/Contents/payload-link");
}

bool sign(const QString &bundle)
{
    return runProgram(tool("codesign"), {"--force", "--deep", "--sign", signingIdentity(), bundle}) == 0;
}

// Returns an empty string if signing, packing or hashing fails.
QString makeImage(const QString &image, const QString &version, const QString &scratch)
{
    const QString folder = scratch + "/volume-" + QFileInfo(image).completeBaseName();
    // Clears what an earlier call that failed may have left, since the folder is removed at the
    // end only on success.
    QDir(folder).removeRecursively();
    makeBundle(folder + "/Ombrel.app", "com.veltrox.ombrel", version);
    if (!sign(folder + "/Ombrel.app"))
        return {};
    // With the old image gone, a failed creation cannot leave it to pass for the new one.
    QFile::remove(image);
    if (runProgram(tool("hdiutil"), {"create", "-srcfolder", folder, "-volname", "Ombrel", image}) != 0)
        return {};
    QDir(folder).removeRecursively();
    return AppInstall::sha256(QUrl::fromLocalFile(image)).value_or(QString());
}

std::optional<QString> versionOf(const QString &bundle)
{
    return AppInstall::bundleVersion(QUrl::fromLocalFile(bundle));
}

QStringList entries(const QString &folder)
{
    // QDir::System adds broken links and special files, which would otherwise be missed; sorting
    // by name lets callers compare whole lists.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList leftovers(const QString &temporaryFolder)
{
    // Each run's items lie in its run folder.
    QStringList found;
    const auto filters = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    for (const QString &run : QDir(temporaryFolder).entryList({"Ombrel-run-*"}, filters))
        for (const QString &name : QDir(temporaryFolder + "/" + run).entryList({"Ombrel-mount-*", "Ombrel-staged-*"}, filters))
            found.append(run + "/" + name);
    // Items in run folders come first, as "Ombrel-run-A/Ombrel-mount-B", then those directly in
    // the temporary folder. A run folder with no such items adds nothing.
    return found + QDir(temporaryFolder).entryList({"Ombrel-mount-*", "Ombrel-staged-*"}, filters);
}

Sandbox::Sandbox() : m_dir(QDir::tempPath() + "/ombrel-placement-XXXXXX")
{
    // QTemporaryDir makes its folder for the owner alone; this lets others enter and read, but not
    // write.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool canRunAsUser()
{
    return geteuid() == 0;
}

} // namespace Fixtures
