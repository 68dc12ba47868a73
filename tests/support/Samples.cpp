/*
 * Makes the signed bundles, identities, images and revocation lists of the tests by running
 * outside programs, all through run(), and judges them by exit code. The identities meant to be
 * refused are made together on first use, in a temporary folder that lasts until the test program
 * ends. The others write into a folder the caller names and give back a path, or an empty text on
 * failure.
 */
#include "Samples.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace Samples {
namespace {

// A name with a slash is a path and stays as it is ("/usr/bin/openssl"); a bare one such as
// "hdiutil" is looked up among the build's tools, not on the PATH.
QString toolPath(const QString &tool)
{
    return tool.contains(u'/') ? tool : QStringLiteral(OMBREL_TOOLS_DIR "/") + tool;
}

// The three differ from the build's identity in one respect each, through the options given to the
// script; the paths stay valid only as long as folder does.
struct Identities {
    QTemporaryDir folder;
    QString foreign, wrongTeam, unmarked;

    Identities()
    {
        const QString script = QStringLiteral(OMBREL_SOURCE_DIR "/scripts/make-dev-identity");
        auto make = [&](const QString &name, const QStringList &options) {
            const QString out = folder.filePath(name);
            run(script, QStringList{out} + options);
            return out;
        };
        const QString buildRoot = QStringLiteral(OMBREL_BUILD_DIR "/dev-identity");
        // Without --root the script is not given the build's root, which the two below share.
        foreign = make("foreign", {}) + "/developer-id.p12";
        wrongTeam = make("wrong-team", {"--root", buildRoot, "--team", "A1B2C3D4E5"}) + "/developer-id.p12";
        unmarked = make("unmarked", {"--root", buildRoot, "--no-intermediate-marker", "--no-leaf-marker"})
                   + "/developer-id.p12";
    }
};

Identities &identities()
{
    // Made on the first call, so a program that asks only for developerIdentity() never runs the
    // script for these.
    static Identities made;
    return made;
}

} // namespace

// A program that does not start, crashes or runs longer than two minutes leaves the exit code at
// -1, which no caller takes for success.
Outcome run(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(toolPath(tool), arguments);
    Outcome outcome;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.exitCode = process.exitCode();
    outcome.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

QString developerIdentity() { return QStringLiteral(OMBREL_BUILD_DIR "/dev-identity/developer-id.p12"); }
QString foreignIdentity() { return identities().foreign; }
QString wrongTeamIdentity() { return identities().wrongTeam; }
QString unmarkedIdentity() { return identities().unmarked; }

QString makeApp(const QString &folder, const QStringList &arguments)
{
    if (run("make-sample-release", QStringList{"--output", folder} + arguments).exitCode != 0)
        return {};
    // The bundle's name follows --app-name when it is among the arguments: {"--app-name",
    // "Other.app"} gives <folder>/Other.app. The bound check covers the option standing last
    // without a value.
    QString name = QStringLiteral("Ombrel.app");
    const qsizetype at = arguments.indexOf("--app-name");
    if (at >= 0 && at + 1 < arguments.size())
        name = arguments[at + 1];
    return QDir(folder).filePath(name);
}

bool makeImage(const QString &folder, const QString &image)
{
    return run("hdiutil", {"create", "-srcfolder", folder, "-volname", "Ombrel", image}).exitCode == 0;
}


// Acts as the build's root authority for a moment: takes the intermediate out of the identity,
// revokes it with the root's key, and puts the root and the resulting list in one file.
QString anchorsRevoking(const QString &identity, const QString &folder)
{
    const QString root = QStringLiteral(OMBREL_BUILD_DIR "/dev-identity");
    auto openssl = [&](const QStringList &arguments) {
        return run("/usr/bin/openssl", arguments).exitCode == 0;
    };
    QDir().mkpath(folder);
    const QString chain = folder + "/chain.pem";
    // -cacerts leaves out the identity's own certificate and -nokeys its private key, so only the
    // issuers are written.
    if (!openssl({"pkcs12", "-in", identity, "-passin", "pass:", "-nokeys", "-cacerts", "-out", chain}))
        return {};
    // The first certificate of the chain is the intermediate.
    const QString intermediate = folder + "/intermediate.pem";
    if (!openssl({"x509", "-in", chain, "-out", intermediate}))
        return {};
    // openssl ca wants its database to exist, even if empty, and a number to give the list.
    TestFiles::write(folder + "/index.txt", {});
    TestFiles::write(folder + "/crlnumber", "01\n");
    TestFiles::write(folder + "/ca.cnf", QString("[ca]\ndefault_ca = d\n[d]\ndatabase = %1/index.txt\n"
                                                   "crlnumber = %1/crlnumber\ndefault_md = sha256\n"
                                                   "default_crl_days = 30\n")
                                               .arg(folder)
                                               .toUtf8());
    const QStringList ca{"-config", folder + "/ca.cnf", "-keyfile", root + "/root.key", "-cert", root + "/anchor.pem"};
    // The order matters: -revoke enters the certificate in index.txt, and -gencrl builds the list
    // from what stands there.
    if (!openssl(QStringList{"ca", "-revoke", intermediate} + ca)
        || !openssl(QStringList{"ca", "-gencrl", "-out", folder + "/crl.pem"} + ca))
        return {};
    const QString anchors = folder + "/anchors.pem";
    TestFiles::write(anchors, TestFiles::read(root + "/anchor.pem") + TestFiles::read(folder + "/crl.pem"));
    return anchors;
}

} // namespace Samples
