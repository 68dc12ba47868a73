/*
 * Builds a throwaway environment for tests of the installer and reads back what the installer did
 * in it. The constructor points the temporary and data folders into a private box, has a helper
 * program make a sample release, and scripts a local HTTPS server. settings() then ties the app's
 * settings to that server, those folders and the rig's own sessions. Tests script further replies
 * through serveRelease() and serveImage(), and afterwards inspect the captured events and the
 * files left behind. The destructor quits sample apps started from the box and restores the
 * environment, so the rig must outlive whatever uses its settings.
 */
#include "AppRig.h"

#include "platform/files/FileOperations.h"

#include "platform/system/RunningApplications.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

namespace AppTest {

using TestSupport::HttpsServer;

// The folder macro must expand to a string literal, because it is joined to the slash at compile
// time.
QString tool(const QString &name)
{
    return QStringLiteral(OMBREL_TOOLS_DIR "/") + name;
}

// Returns the program's exit code, or -1 if it could not start, crashed or ran longer than two
// minutes. On -1 the output array is left untouched. Error output goes straight to the test's own,
// so only standard output is captured.
int runProgram(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitCode();
}

Rig::Rig()
{
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(m_box.isValid());
    for (const QString &folder : {QStringLiteral("Applications"), QStringLiteral("tmp"), QStringLiteral("data"),
                                  QStringLiteral("release"), QStringLiteral("Installer/Ombrel Installer.app/Contents")})
        QDir().mkpath(path(folder));
    // Saved before being overwritten, for the destructor to put back. The new values must be in
    // place before the first runProgram() call below, as child processes inherit them.
    m_savedTemp = qgetenv("TMPDIR");
    m_savedData = qgetenv("XDG_DATA_HOME");
    qputenv("TMPDIR", temporary().toUtf8());
    qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());

    // A copy of the installer's bundle, as it would lie in Downloads.
    QFile::copy(QStringLiteral(OMBREL_BUILD_DIR "/Ombrel Installer.app/Contents/Info.plist"),
                installerBundle() + QStringLiteral("/Contents/Info.plist"));

    QByteArray printed;
    const int status = runProgram(tool(QStringLiteral("make-sample-release")),
                                  {QStringLiteral("--output"), path(QStringLiteral("release/volume")),
                                   QStringLiteral("--version"), version, QStringLiteral("--image"), image()},
                                  &printed);
    EXPECT_EQ(status, 0);
    // A line "sha256 ab12" yields "ab12": seven characters are dropped, the word and its space.
    // Without such a line the digest keeps its initial value.
    for (const QByteArray &line : printed.split('\n'))
        if (line.startsWith("sha256 "))
            m_digest = QString::fromLatin1(line.mid(7));
    server.script(capturePath, {TestSupport::HttpsServer::Reply::ok("{\"status\":1}")});
}

Rig::~Rig()
{
    quitSampleApps();
    // Ordinary events go first, since handling them may schedule deletions. Deferred deletions
    // need the explicit second call, because a plain sendPostedEvents() outside an event loop does
    // not carry them out.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qputenv("TMPDIR", m_savedTemp);
    // A null value means the variable was unset before, which differs from set but empty, so it is
    // removed again.
    if (m_savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_savedData);
}

UrlSession &Rig::trustingSession()
{
    // Both sessions are made together on first use. The download session is built on the URL
    // session, so it has to come second.
    if (!m_session) {
        UrlSession::Configuration configuration;
        configuration.extraAuthorities = {server.certificates().authority.toDer()};
        configuration.timeoutForRequest = std::chrono::seconds(120);
        configuration.timeoutForResource = std::chrono::seconds(3600);
        m_session = std::make_unique<UrlSession>(configuration);
        m_downloads = std::make_unique<AppInstall::UrlDownloadSession>(*m_session);
    }
    return *m_session;
}

AppSettings Rig::settings()
{
    // Called for its side effect: the lambdas below dereference m_session and m_downloads, which
    // are null until this has run.
    trustingSession();
    AppSettings settings;
    settings.server = server.origin();
    settings.applications = QUrl::fromLocalFile(applications());
    settings.openProgram = tool(QStringLiteral("open"));
    settings.administrator = Placement::AdminPrograms::deployment();
    const QSslCertificate authority = server.certificates().authority;
    // Captures the certificate by value, so this one does not depend on the rig, unlike the
    // lambdas that capture this.
    settings.releaseSession = [authority] {
        UrlSession::Configuration configuration;
        configuration.extraAuthorities = {authority.toDer()};
        return configuration;
    };
    settings.downloadSession = [this]() -> AppInstall::DownloadSession & { return *m_downloads; };
    // The real pauses are seconds long; the order and count are what matter here.
    settings.retryDelays = {std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                            std::chrono::milliseconds(20), std::chrono::milliseconds(20)};
    const QString bundle = installerBundle();
    settings.ownBundle = [bundle] { return QUrl::fromLocalFile(bundle); };
    settings.defaults = [] { return Defaults::suite(QStringLiteral("com.veltrox.ombrel")); };
    settings.analyticsSession = [this]() -> UrlSession & { return *m_session; };
    settings.captureEndpoint = server.url(capturePath);
    settings.projectKey = QStringLiteral("phc_test");
    return settings;
}

TestSupport::HttpsServer::Reply Rig::imageReply() const
{
    TestSupport::HttpsServer::Reply reply;
    reply.file = image();
    reply.ranges = true;
    // The tag is the same in every reply built here, so a resumed download can see that the image
    // has not changed.
    reply.etag = "\"sample-1\"";
    return reply;
}

// An empty argument announces the real digest of the sample image; any other value is announced as
// given, which lets a test provoke a mismatch.
void Rig::serveRelease(const QString &sha256)
{
    const QJsonObject release{{"latest", version},
                              {"minimum", "1.0.0"},
                              {"url", server.url(imagePath).toString()},
                              {"sha256", sha256.isEmpty() ? m_digest : sha256}};
    server.script("/api/app", {TestSupport::HttpsServer::Reply::ok(QJsonDocument(release).toJson())});
    serveImage({imageReply()});
}

void Rig::serveImage(QList<TestSupport::HttpsServer::Reply> replies)
{
    server.script(imagePath, std::move(replies));
}

void Rig::installSample(const QString &sampleVersion, bool signedCopy)
{
    QStringList arguments{QStringLiteral("--output"), applications(), QStringLiteral("--version"), sampleVersion};
    if (!signedCopy)
        arguments << QStringLiteral("--unsigned");
    // A failure here returns from this function only; the calling test carries on unless it checks
    // for fatal failures itself.
    ASSERT_EQ(runProgram(tool(QStringLiteral("make-sample-release")), arguments), 0);
}

QList<ReceivedEvent> Rig::events() const
{
    QList<HttpsServer::Request> captured;
    for (const auto &request : server.requests())
        if (request.target == capturePath)
            captured.append(request);
    // Each event travels on a connection of its own, and their handshakes
    // overlap, so requests can complete out of order; the connections are
    // opened, and accepted, in the order the events were sent.
    std::stable_sort(captured.begin(), captured.end(),
                     [](const auto &a, const auto &b) { return a.connection < b.connection; });
    QList<ReceivedEvent> events;
    for (const auto &request : captured) {
        // A body that is not a JSON object gives an empty object, so the request still counts as
        // an event, with an empty name.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QString name = body.value("event").toString();
        name.remove(QStringLiteral("ombrel-installer: "));
        events.append({name, body.value("properties").toObject()});
    }
    return events;
}

QStringList Rig::eventNames() const
{
    QStringList names;
    for (const auto &event : events())
        names.append(event.event);
    return names;
}

// Lists what remains in the temporary folder, hidden entries included.
QStringList Rig::leftovers() const
{
    const auto filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    QStringList names = QDir(temporary()).entryList(filters);
    // This process's own run folder holds nothing once its items are gone.
    const QString own = QFileInfo(FileOperations::temporaryFolder()).fileName();
    // The folder is excused only while empty; if anything is still inside, its name stays in the
    // list.
    if (QDir(temporary()).exists(own) && QDir(temporary() + u'/' + own).entryList(filters).isEmpty())
        names.removeOne(own);
    // The disk-image tool keeps its own table of what it attached there,
    // as the system keeps its mount table; that is not the installer's.
    names.removeIf([](const QString &name) { return name.startsWith(QLatin1String("ombrel-hdiutil-")); });
    return names;
}

void Rig::quitSampleApps() const
{
    for (const auto &app : RunningApplication::withBundleIdentifier(QStringLiteral("com.veltrox.ombrel"))) {
        // Only copies running from this rig's box are quit, so an instance started from elsewhere
        // is left alone.
        if (!app.bundlePath() || !app.bundlePath()->startsWith(m_box.path()))
            continue;
        app.terminate();
        // Waits at most 100 times 20 ms, about two seconds per app, then moves on without
        // reporting a failure.
        for (int i = 0; i < 100 && !app.isTerminated(); ++i)
            QThread::msleep(20);
    }
}

} // namespace AppTest
