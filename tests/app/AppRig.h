#pragma once
// Everything the application needs, made for one test: a real HTTPS server
// serving a signed sample release and taking analytics events, a temporary
// Applications folder, a temporary folder for downloads, a Trash of the
// test's own, a copy of an installer bundle, and the settings that point the
// application at all of it.

#include "live/AppSettings.h"
#include "support/HttpsServer.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include <ostream>

// Readable texts in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace AppTest {

struct ReceivedEvent {
    QString event;          // without the "ombrel-installer: " prefix
    QJsonObject properties;
};

class Rig {
public:
    // The sample release's version and the image path served for it.
    static inline const QString version = QStringLiteral("1.4.0");
    static inline const QByteArray imagePath = "/download/Ombrel.dmg";
    static inline const QByteArray capturePath = "/i/v0/e/";

    Rig();
    ~Rig();

    TestSupport::HttpsServer server;

    // Settings pointing at this rig; analytics on.
    AppSettings settings();

    QString path(const QString &name) const { return m_box.filePath(name); }
    QString applications() const { return path(QStringLiteral("Applications")); }
    QString installedApp() const { return applications() + QStringLiteral("/Ombrel.app"); }
    QString installerBundle() const { return path(QStringLiteral("Installer/Ombrel Installer.app")); }
    QString temporary() const { return path(QStringLiteral("tmp")); }
    QString trash() const { return path(QStringLiteral("data/Trash/files")); }

    // The signed sample image and its digest.
    QString image() const { return path(QStringLiteral("release/Ombrel.dmg")); }
    QString digest() const { return m_digest; }

    // /api/app describing the release, the image served with byte ranges.
    void serveRelease(const QString &sha256 = {});
    // Scripts the image's replies (the last one repeats).
    void serveImage(QList<TestSupport::HttpsServer::Reply> replies);
    TestSupport::HttpsServer::Reply imageReply() const;

    // Puts a copy of the sample application, of that version, signed or not,
    // into the Applications folder.
    void installSample(const QString &version, bool signedCopy = true);

    // The analytics events the server received, in order.
    QList<ReceivedEvent> events() const;
    QStringList eventNames() const;

    // Names the install leaves in the temporary folder that it must not.
    QStringList leftovers() const;

    // Ends every running copy of the sample application started from the rig.
    void quitSampleApps() const;

    UrlSession &trustingSession();

private:
    QTemporaryDir m_box;
    QString m_digest;
    QByteArray m_savedTemp, m_savedData;
    std::unique_ptr<UrlSession> m_session;
    std::unique_ptr<AppInstall::UrlDownloadSession> m_downloads;
};

// The build's stand-in programs and sample-release tool.
QString tool(const QString &name);
// Runs a program to its end; its exit status, or -1.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

} // namespace AppTest
