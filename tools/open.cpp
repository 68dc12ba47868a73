// open: opens an application bundle the way the system does, by starting
// the program its Info.plist names, detached from the caller. Only a regular
// executable file inside the bundle's own Contents/MacOS is started, links
// resolved.
//
//   open BUNDLE.app
//
// Exits 0 once the program has started; 1 when the bundle has no usable
// program or it cannot be started; 2 on a usage error.

#include "platform/system/Bundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "open: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() != 1 || arguments[0].startsWith(u'-')) {
        std::fputs("usage: open BUNDLE.app\n", stderr);
        return 2;
    }

    const QFileInfo bundlePath(arguments[0]);
    if (!bundlePath.isDir())
        return fail(QStringLiteral("%1 does not exist").arg(arguments[0]));
    const Bundle bundle = Bundle::at(bundlePath.absoluteFilePath());
    const std::optional<QString> name = bundle.infoString(QStringLiteral("CFBundleExecutable"));
    // The name is a file in Contents/MacOS, never a path that leads elsewhere.
    if (!name || name->isEmpty() || name->contains(u'/') || *name == QLatin1String("..")
        || *name == QLatin1String("."))
        return fail(QStringLiteral("%1 names no program").arg(arguments[0]));
    // Only a regular executable file in the bundle's own Contents/MacOS: no
    // link along the way may lead out of it.
    const QString bundleRoot = QFileInfo(bundle.bundlePath()).canonicalFilePath();
    const QString programs = bundleRoot + QStringLiteral("/Contents/MacOS");
    if (bundleRoot.isEmpty() || QFileInfo(programs).canonicalFilePath() != programs)
        return fail(QStringLiteral("%1 has no programs folder of its own").arg(arguments[0]));
    const QString program = QFileInfo(programs + u'/' + *name).canonicalFilePath();
    struct stat info {};
    if (program.isEmpty() || QFileInfo(program).absolutePath() != programs
        || ::lstat(QFile::encodeName(program).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || ::access(QFile::encodeName(program).constData(), X_OK) != 0)
        return fail(QStringLiteral("%1 cannot be run").arg(programs + u'/' + *name));

    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return fail(QStringLiteral("%1 did not start").arg(program));
    return 0;
}
