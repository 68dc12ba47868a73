#pragma once
// Real signed bundles, identities and disk images for the checks' tests,
// made with the project's own tools.

#include <QString>
#include <QStringList>

namespace Samples {

struct Outcome {
    int exitCode = -1;
    QString errorOutput;
};

// Runs <build>/bin/<tool> (or any program given by path) and waits for it.
Outcome run(const QString &tool, const QStringList &arguments);

// The development identity of the build, and identities made once per test
// program that must be refused in different ways.
QString developerIdentity();
QString foreignIdentity();   // valid in form, but chained to another root
QString wrongTeamIdentity(); // under the build's anchor, another team
QString unmarkedIdentity();  // under the build's anchor, no Developer ID markers

// Builds <folder>/Ombrel.app with make-sample-release and the given extra
// arguments; gives the bundle's path, or an empty text on failure.
QString makeApp(const QString &folder, const QStringList &arguments = {});

// A PEM file in folder with the build's trust anchor and a revocation list
// that revokes the identity's issuer; empty on failure.
QString anchorsRevoking(const QString &identity, const QString &folder);

// hdiutil create of the folder; true on success.
bool makeImage(const QString &folder, const QString &image);

} // namespace Samples
