#pragma once
// Real bundles, signed with the development identity, real disk images and
// real child processes for the placement tests.

#include "values/Failure.h"
#include "values/InstallerRelease.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace Fixtures {

// The build's stand-in programs and development identity.
QString tool(const QString &name);
QString signingIdentity();

// Runs a program to its end; its exit status, or -1 when it did not start or
// crashed. Output goes to *output when given.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

// Writes an application bundle: Contents/Info.plist with the identifier and
// version, an executable Contents/MacOS/Ombrel (a copy of executable when
// given) and a resource of payloadBytes bytes.
void makeBundle(const QString &path, const QString &identifier, const QString &version,
                qint64 payloadBytes = 4096, const QString &executable = {});

// Signs the bundle with the development identity; true on success.
bool sign(const QString &bundle);

// A signed "Ombrel.app" of the version inside a new disk image at image; the
// image's SHA-256.
QString makeImage(const QString &image, const QString &version, const QString &scratch);

// The version in a bundle's Info.plist, if any.
std::optional<QString> versionOf(const QString &bundle);

// The names in a folder, hidden ones included.
QStringList entries(const QString &folder);

// Names in the temporary folder that an install makes and must remove.
QStringList leftovers(const QString &temporaryFolder);

// A temporary folder that other users may enter (for tests that run part of
// the work as an ordinary user).
class Sandbox {
public:
    Sandbox();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Whether this process can hand work to the unprivileged user (root only).
bool canRunAsUser();

// A release of version 9.9.9 with the given minimum and digest.
inline InstallerRelease release(const QString &minimum, std::optional<QString> sha256 = std::nullopt)
{
    return InstallerRelease{"9.9.9", minimum, "https://example.invalid/Ombrel.dmg", std::move(sha256)};
}

// The pipeline failure f throws, if any.
template <typename F>
std::optional<AppInstall::Failure> failureOf(F &&f)
{
    try {
        f();
    } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
        return failure;
    }
    return std::nullopt;
}

} // namespace Fixtures
