// The values the installer's behaviour is fixed to, which every other test
// replaces with its own: retry pauses, release timing, the analytics address
// and time-out, and the platform code of each network failure.

#include "NetworkFixture.h"

#include "analytics/InstallerAnalytics.h"
#include "pipeline/Download.h"
#include "pipeline/ReleaseRequest.h"
#include "platform/UrlTransfer.h"

#include <QSslCertificate>
#include <QSslError>

using Reply = TestSupport::HttpsServer::Reply;
using namespace std::chrono_literals;

TEST(FixedValues, DownloadRetriesAndReleaseAttemptsKeepTheirTiming)
{
    // Compares the whole list, so a pause added, dropped or moved fails as well as a changed one.
    EXPECT_EQ(AppInstall::retryDelays, (std::vector<std::chrono::milliseconds>{5s, 15s, 30s, 60s}));
    const Placement::ReleaseRequestTiming release;
    EXPECT_EQ(release.waits, (std::array<std::chrono::milliseconds, 3>{0ms, 2s, 5s}));
    EXPECT_EQ(release.timeout, 60s);
}

TEST(FixedValues, EveryNetworkFailureHasThePlatformsCode)
{
    using E = QNetworkReply::NetworkError;
    // Several failures share one code: a refused connection and a proxy that refuses or closes it
    // all give -1004.
    const std::pair<E, int> codes[] = {
        {E::NoError, 0},
        {E::ConnectionRefusedError, -1004},
        {E::ProxyConnectionRefusedError, -1004},
        {E::ProxyConnectionClosedError, -1004},
        {E::RemoteHostClosedError, -1005},
        {E::TemporaryNetworkFailureError, -1005},
        {E::ContentReSendError, -1005},
        {E::HostNotFoundError, -1003},
        {E::ProxyNotFoundError, -1003},
        {E::TimeoutError, -1001},
        {E::ProxyTimeoutError, -1001},
        {E::OperationCanceledError, -999},
        {E::SslHandshakeFailedError, -1200},
        {E::NetworkSessionFailedError, -1009},
        {E::BackgroundRequestNotAllowedError, -1009},
        {E::TooManyRedirectsError, -1007},
        {E::InsecureRedirectError, -1022},
        {E::ProxyAuthenticationRequiredError, -1013},
        {E::ProtocolUnknownError, -1002},
        {E::ProtocolFailure, -1011},
        {E::ProtocolInvalidOperationError, -1011},
        {E::UnknownNetworkError, -1},
        {E::UnknownProxyError, -1},
    };
    // The certificate list is empty here, so the code comes from the network error alone; a failed
    // handshake then gives -1200.
    for (const auto &[error, code] : codes)
        EXPECT_EQ(urlErrorCode(error, {}), code) << int(error);

    // With a failed handshake the certificate error refines the code: an expired certificate turns
    // -1200 into -1201, while NoError leaves it at -1200.
    const std::pair<QSslError::SslError, int> certificates[] = {
        {QSslError::CertificateExpired, -1201},
        {QSslError::CertificateNotYetValid, -1204},
        {QSslError::SelfSignedCertificate, -1202},
        {QSslError::HostNameMismatch, -1202},
        {QSslError::NoError, -1200},
    };
    for (const auto &[ssl, code] : certificates)
        EXPECT_EQ(urlErrorCode(E::SslHandshakeFailedError, {QSslError(ssl)}), code) << int(ssl);
}

TEST(FixedValues, TheCaptureEndpointIsTheCaptureHostsEventPath)
{
    const QUrl &endpoint = InstallerAnalytics::endpoint();
    EXPECT_TRUE(endpoint.isValid());
    EXPECT_EQ(endpoint.path(), "/i/v0/e/");
    EXPECT_FALSE(endpoint.hasQuery());
    EXPECT_FALSE(endpoint.host().isEmpty());
}

// The one test that waits out a real time-out: an analytics request to a
// server that never answers ends after 10 s, not before and not much later.
TEST_F(NetworkTest, AnAnalyticsRequestEndsAfterTenSeconds)
{
    // The client's suite is opened below this folder, so the run leaves the user's own settings
    // alone.
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    Reply silent = Reply::ok("{}");
    // The server takes the request but sends nothing back, so only a time-out can end it.
    silent.stallAfter = 0;
    server.script("/i/v0/e/", {silent});
    UrlSession::Configuration patient = trusting();
    // The session itself would wait an hour. An end after ten seconds must therefore come from the
    // client's own limit.
    patient.timeoutForRequest = std::chrono::hours(1);
    InstallerAnalytics::Client client(Defaults::suite("com.example.analytics"), makeSession(patient),
                                      server.url("/i/v0/e/"), "phc_testkey");
    // The variable is needed only while the suite is opened in the constructor call above, so it
    // is put back before the long wait.
    qputenv("XDG_CONFIG_HOME", saved);

    QElapsedTimer clock;
    clock.start();
    client.track(InstallerAnalytics::Event::opened);
    // The transfer needs the event loop to move on, so it is run in turns of at most 50 ms. The 15
    // s bound keeps a request that never ends from hanging the test; inFlight() then still reports
    // it below.
    while (client.inFlight() > 0 && clock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(client.inFlight(), 0);
    // The window around 10 s leaves room for timer tolerance and a busy machine: 9.5 s at the
    // least, under 12.5 s at the most.
    EXPECT_GE(clock.elapsed(), 9500);
    EXPECT_LT(clock.elapsed(), 12500);
    // One request in all: the time-out did not make the client send the event again.
    EXPECT_EQ(server.count("/i/v0/e/"), 1);
}
