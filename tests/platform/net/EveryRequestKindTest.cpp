// The three kinds of request the installer makes (the release request, a
// GET whose body is read up to a limit; an analytics event, a POST with a
// small body whose completion carries no error; the image download) against
// one table of ordinary and hostile servers and proxies. Each row must end
// every kind with the same code, the same requests reaching the server, and
// exactly one completion. Each row runs in a forked child whose memory and
// processor time are bounded, so a response held in memory or a request
// that never ends fails the row instead of the machine; the row's own time
// limits are short parameters.

#include "platform/net/NetworkPolicy.h"
#include "platform/net/UrlSession.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ConnectProxy.h"
#include "support/HttpsServer.h"
#include "support/RawTlsServer.h"
#include "support/ScopedVariable.h"
#include "support/TestFiles.h"
#include "support/Tinyproxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::ConnectProxy;
using TestSupport::HttpsServer;
using TestSupport::RawTlsServer;
using TestSupport::TestCertificates;
using Reply = HttpsServer::Reply;

namespace {

enum class Kind { release, analytics, download };

const char *name(Kind kind)
{
    switch (kind) {
    case Kind::release:
        return "release GET";
    case Kind::analytics:
        return "analytics POST";
    case Kind::download:
        return "download";
    }
    return "?";
}

// As the release request reads its answer.
constexpr qint64 releaseBodyLimit = 1024 * 1024;
// What the ordinary answers carry, and what an analytics event sends.
const QByteArray served = "release";
const QByteArray event = R"({"event":"installer_opened","api_key":"k"})";

// For rows that end by themselves (or by a limit other than time).
constexpr std::chrono::milliseconds roomy = 20s;
// For rows that only a time limit ends.
constexpr std::chrono::milliseconds brief = 400ms;

// One identity for the ordinary servers of the whole run: making a key takes a while.
const TestCertificates &identity()
{
    static const TestCertificates certificates = TestCertificates::make();
    return certificates;
}

// What a row serves. It is made in the test's process before the child
// starts, so the servers outlive the child and count what reached them.
struct Stage {
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<RawTlsServer> raw;
    std::unique_ptr<ConnectProxy> proxy;
    std::unique_ptr<TestSupport::Tinyproxy> tinyproxy;
    QUrl url;
    QList<QByteArray> trusted; // DER
    QString httpsProxy;

    int requests() const
    {
        return (server ? int(server->requests().size()) : 0) + (raw ? int(raw->requests().size()) : 0);
    }
    QList<HttpsServer::Request> recorded() const { return server ? server->requests() : QList<HttpsServer::Request>{}; }
};

struct Row {
    std::string name;
    std::function<Stage()> stage;
    int code;     // 0: the response and its whole body
    int requests; // that reached the server
    std::chrono::milliseconds limit = roomy;
    // What reached the server, looked at when set.
    std::function<void(const Stage &, Kind)> check = nullptr;
    // The release request's own code, where its body limit ends it first (then with room in time).
    std::optional<int> releaseCode = std::nullopt;
    // The release request and the event carry credentials of the caller's.
    bool credentials = false;
};

Reply redirect(int status, QByteArray location)
{
    Reply reply = Reply::withStatus(status);
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// An ordinary server trusted by the session; script gets it to name its own address.
Stage serving(const std::function<void(HttpsServer &)> &script, const QByteArray &path = "/r",
              const TestCertificates &certificates = identity())
{
    Stage stage;
    stage.server = std::make_unique<HttpsServer>(certificates);
    script(*stage.server);
    stage.url = stage.server->url(path);
    stage.trusted = {certificates.authority.toDer()};
    return stage;
}

Stage servingOk()
{
    return serving([](HttpsServer &server) { server.script("/r", {Reply::ok(served)}); });
}

Stage raw(RawTlsServer::Handler handler)
{
    Stage stage;
    stage.raw = std::make_unique<RawTlsServer>(std::move(handler), identity());
    stage.url = stage.raw->url("/r");
    stage.trusted = {identity().authority.toDer()};
    return stage;
}

// Writes start, then piece after piece until the client leaves, pausing between them.
RawTlsServer::Handler endless(QByteArray start, QByteArray piece, std::chrono::milliseconds pause = 0ms)
{
    return [start, piece, pause](RawTlsServer::Peer &peer) {
        peer.readRequest();
        if (!peer.write(start))
            return;
        while (!peer.stopping() && peer.write(piece)) {
            if (pause > 0ms)
                std::this_thread::sleep_for(pause);
        }
    };
}

Stage throughProxy(ConnectProxy::Answer answer)
{
    Stage stage = servingOk();
    stage.proxy = std::make_unique<ConnectProxy>(answer);
    stage.httpsProxy = stage.proxy->address();
    return stage;
}

const QByteArray okHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";

// The request after a redirect answering 301, 302 or 303 is a GET with no body.
void becameGet(const Stage &stage, Kind kind)
{
    const auto requests = stage.recorded();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, kind == Kind::analytics ? "POST" : "GET");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].body.isEmpty());
    EXPECT_FALSE(requests[1].header("Content-Type").has_value());
}

// A 307 or 308 sends the same request again.
void keptMethod(const Stage &stage, Kind kind)
{
    const auto requests = stage.recorded();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, kind == Kind::analytics ? "POST" : "GET");
    EXPECT_EQ(requests[1].method, requests[0].method);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].header("Content-Type"), requests[0].header("Content-Type"));
}

const std::vector<Row> &table()
{
    using E = URLError;
    static const std::vector<Row> rows = [] {
        std::vector<Row> rows = {
            {"an ordinary answer", servingOk, 0, 1, roomy,
             [](const Stage &stage, Kind kind) {
                 const auto request = stage.recorded().value(0);
                 if (kind == Kind::analytics) {
                     EXPECT_EQ(request.method, "POST");
                     EXPECT_EQ(request.body, event);
                     EXPECT_EQ(request.header("Content-Type"), "application/json");
                 } else {
                     EXPECT_EQ(request.method, "GET");
                 }
             }},
            {"a redirect to http",
             [] {
                 return serving([](HttpsServer &server) {
                     server.script("/r", {redirect(302, "http://127.0.0.1:" + QByteArray::number(server.port()) + "/next")});
                 });
             },
             E::appTransportSecurityRequiresSecureConnection, 1},
            {"a redirect to file:",
             [] { return serving([](HttpsServer &server) { server.script("/r", {redirect(302, "file:///etc/hostname")}); }); },
             E::unsupportedURL, 1},
            {"a redirect loop",
             [] { return serving([](HttpsServer &server) { server.script("/r", {redirect(302, "/r")}); }); },
             E::httpTooManyRedirects, NetworkPolicy::maximumRedirects + 1},
            {"a relative Location",
             [] {
                 return serving(
                     [](HttpsServer &server) {
                         server.script("/dir/r", {redirect(302, "next")});
                         server.script("/dir/next", {Reply::ok(served)});
                     },
                     "/dir/r");
             },
             0, 2},
            {"a protocol-relative Location",
             [] {
                 return serving([](HttpsServer &server) {
                     server.script("/r", {redirect(302, "//localhost:" + QByteArray::number(server.port()) + "/next")});
                     server.script("/next", {Reply::ok(served)});
                 });
             },
             0, 2,
             roomy,
             [](const Stage &stage, Kind) {
                 EXPECT_EQ(stage.recorded().value(1).header("Host"),
                           "localhost:" + QByteArray::number(stage.server->port()));
             }},
            {"headers of the caller's and a redirect to another host",
             [] {
                 return serving([](HttpsServer &server) {
                     server.script("/r", {redirect(307, "https://localhost:" + QByteArray::number(server.port()) + "/next")});
                     server.script("/next", {Reply::ok(served)});
                 });
             },
             0, 2, roomy,
             [](const Stage &stage, Kind kind) {
                 const auto requests = stage.recorded();
                 ASSERT_EQ(requests.size(), 2);
                 if (kind != Kind::download) {
                     EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
                 }
                 EXPECT_FALSE(requests[1].header("Authorization").has_value());
                 EXPECT_FALSE(requests[1].header("Cookie").has_value());
             },
             std::nullopt, true},
            {"an empty Location",
             [] { return serving([](HttpsServer &server) { server.script("/r", {redirect(302, "")}); }); },
             E::badServerResponse, 1},
            {"a Location with NUL",
             [] { return serving([](HttpsServer &server) { server.script("/r", {redirect(302, QByteArray("/next\0/x", 8))}); }); },
             E::badServerResponse, 1},
            {"a Location of 10 MB",
             [] {
                 return serving([](HttpsServer &server) {
                     server.script("/r", {redirect(302, "/" + QByteArray(10 * 1024 * 1024, 'a'))});
                 });
             },
             E::badServerResponse, 1},
            {"a header line that never ends", [] { return raw(endless(okHead + "X-Filler: ", QByteArray(16 * 1024, 'a'))); },
             E::badServerResponse, 1},
            {"headers that never end",
             [] { return raw(endless(okHead, QByteArray("X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n").repeated(400))); },
             E::badServerResponse, 1},
            // Not as fast as it could go, so the download's file stays small.
            {"a body that never ends",
             [] { return raw(endless(okHead + "\r\n", QByteArray(64 * 1024, 'a'), 2ms)); },
             E::timedOut, 1, brief, nullptr, E::dataLengthExceedsMaximum},
            {"a body dripping without end",
             [] { return raw(endless(okHead + "Content-Length: 1000000\r\n\r\n", "a", 20ms)); },
             E::timedOut, 1, brief},
            {"a redirect with a body that never ends",
             [] {
                 return raw([](RawTlsServer::Peer &peer) {
                     const QByteArray request = peer.readRequest();
                     if (request.contains(" /next ")) {
                         peer.write(okHead + "Content-Length: 7\r\n\r\n" + served);
                         peer.closeCleanly();
                         return;
                     }
                     peer.write("HTTP/1.1 302 Found\r\nLocation: /next\r\nConnection: close\r\n\r\n");
                     while (!peer.stopping() && peer.write(QByteArray(16 * 1024, 'a')))
                         std::this_thread::sleep_for(2ms);
                 });
             },
             0, 2},
            {"a body without length cut without TLS's closing message",
             [] {
                 return raw([](RawTlsServer::Peer &peer) {
                     peer.readRequest();
                     peer.write(okHead + "\r\n" + served);
                 });
             },
             E::networkConnectionLost, 1},
            {"an expired certificate",
             [] { return serving([](HttpsServer &server) { server.script("/r", {Reply::ok(served)}); }, "/r",
                                 TestCertificates::expired()); },
             E::serverCertificateHasBadDate, 0},
            {"a certificate for another name",
             [] { return serving([](HttpsServer &server) { server.script("/r", {Reply::ok(served)}); }, "/r",
                                 TestCertificates::make("DNS:elsewhere.invalid", "elsewhere.invalid")); },
             E::serverCertificateUntrusted, 0},
            {"a certificate of an unknown authority",
             [] {
                 Stage stage = servingOk();
                 stage.trusted.clear();
                 return stage;
             },
             E::serverCertificateUntrusted, 0},
            {"a self-signed certificate",
             [] { return serving([](HttpsServer &server) { server.script("/r", {Reply::ok(served)}); }, "/r",
                                 TestCertificates::selfSigned()); },
             E::serverCertificateUntrusted, 0},
            {"a proxy's captive portal", [] { return throughProxy(ConnectProxy::Answer::sendToPortal); },
             E::cannotConnectToHost, 0},
            {"a proxy asking for credentials", [] { return throughProxy(ConnectProxy::Answer::askForCredentials); },
             E::userAuthenticationRequired, 0},
            {"a proxy's bad gateway", [] { return throughProxy(ConnectProxy::Answer::badGateway); },
             E::cannotConnectToHost, 0},
            {"a proxy hanging up", [] { return throughProxy(ConnectProxy::Answer::hangUp); },
             E::networkConnectionLost, 0},
            {"a proxy dripping its answer", [] { return throughProxy(ConnectProxy::Answer::dripHead); },
             E::timedOut, 0, brief},
            {"a proxy's answer that never ends", [] { return throughProxy(ConnectProxy::Answer::endlessHead); },
             E::cannotConnectToHost, 0},
            {"an ordinary proxy",
             [] {
                 Stage stage = servingOk();
                 stage.tinyproxy = std::make_unique<TestSupport::Tinyproxy>();
                 stage.httpsProxy = stage.tinyproxy->address();
                 return stage;
             },
             0, 1, roomy,
             [](const Stage &stage, Kind) {
                 EXPECT_TRUE(stage.tinyproxy->log().contains("CONNECT 127.0.0.1:" + QByteArray::number(stage.server->port())))
                     << stage.tinyproxy->log().constData();
             }},
        };
        for (const auto &[status, check] : {std::pair{301, &becameGet}, std::pair{302, &becameGet}, std::pair{303, &becameGet},
                                            std::pair{307, &keptMethod}, std::pair{308, &keptMethod}}) {
            const int code = status;
            rows.push_back({"a " + std::to_string(status) + " to another path",
                            [code] {
                                return serving([code](HttpsServer &server) {
                                    server.script("/r", {redirect(code, "/next")});
                                    server.script("/next", {Reply::ok(served)});
                                });
                            },
                            0, 2, roomy, check});
        }
        return rows;
    }();
    return rows;
}

// What the child saw, sent to the test through a pipe.
struct Report {
    int code = 0;    // 0: a response and its body
    int status = 0;  // the response's status
    int completions = 0;
    int inFlight = 0; // once the session and all it had queued are gone
    bool wholeBody = false;
};

// Runs one request of the kind the way the installer makes it, counting the
// requests in flight and the completions.
Report run(Kind kind, const Stage &stage, const Row &row)
{
    const std::chrono::milliseconds limit = kind == Kind::release && row.releaseCode ? roomy : row.limit;
    QEventLoop loop; // outlives the session, whose completion may still come late
    Report report;
    int inFlight = 0;
    auto ended = [&] {
        --inFlight;
        ++report.completions;
    };
    HeaderList credentials;
    if (row.credentials)
        credentials = {{"Authorization", "Bearer secret"}, {"Cookie", "session=secret"}};

    UrlSession::Configuration configuration;
    configuration.extraAuthorities = stage.trusted;
    configuration.timeoutForRequest = limit;
    configuration.timeoutForResource = limit;
    auto session = std::make_unique<UrlSession>(configuration);
    ++inFlight;
    switch (kind) {
    case Kind::release: {
        UrlRequest request(stage.url);
        request.timeout = limit;
        request.timeoutInAll = limit;
        request.headers = credentials;
        try {
            const auto [body, response] = TestSupport::await(session->data(request, {}, releaseBodyLimit));
            report.status = response.statusCode;
            report.wholeBody = body == served;
        } catch (const URLError &error) {
            report.code = error.code();
        }
        ended();
        break;
    }
    case Kind::analytics: {
        UrlRequest request(stage.url);
        request.timeout = limit;
        request.method = "POST";
        request.headers = HeaderList{{"Content-Type", "application/json"}} + credentials;
        request.body = event;
        session->send(request, [&] {
            ended();
            loop.quit();
        });
        if (report.completions == 0)
            loop.exec();
        break;
    }
    case Kind::download:
        try {
            const DownloadResult result = TestSupport::await(session->download(stage.url, nullptr));
            report.status = result.response.statusCode;
            report.wholeBody = TestFiles::read(result.location.toLocalFile()) == served;
            QFile::remove(result.location.toLocalFile());
        } catch (const URLError &error) {
            report.code = error.code();
        }
        ended();
        break;
    }
    // A completion the session still had queued is counted too.
    session.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    report.inFlight = inFlight;
    return report;
}

} // namespace

class EveryRequestKindTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        identity();
    }

    void runTable(Kind kind)
    {
        for (const Row &row : table()) {
            SCOPED_TRACE(std::string(name(kind)) + ": " + row.name);
            Stage stage = row.stage();
            m_httpsProxy.set(stage.httpsProxy);

            int channel[2];
            ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
            const int exit = TestSupport::inChildProcess(
                [&] {
                    // One heap for every thread, so the bound counts memory, not arenas.
                    mallopt(M_ARENA_MAX, 1);
                    const rlimit cpu{30, 30};
                    if (!TestSupport::limitAddressSpaceGrowth(256LL << 20) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
                        return 2;
                    const Report report = run(kind, stage, row);
                    return ::write(channel[1], &report, sizeof report) == ssize_t(sizeof report) ? 0 : 3;
                },
                std::chrono::seconds(90));
            ::close(channel[1]);
            Report report;
            const bool reported = exit == 0 && ::read(channel[0], &report, sizeof report) == ssize_t(sizeof report);
            ::close(channel[0]);

            // 125: out of memory; -1: a signal (the processor-time bound) or still running.
            EXPECT_TRUE(reported) << "the child's exit status: " << exit;
            if (reported) {
                EXPECT_EQ(report.completions, 1);
                EXPECT_EQ(report.inFlight, 0);
                if (kind != Kind::analytics) {
                    EXPECT_EQ(report.code, kind == Kind::release && row.releaseCode ? *row.releaseCode : row.code);
                    if (report.code == 0) {
                        EXPECT_EQ(report.status, 200);
                        EXPECT_TRUE(report.wholeBody);
                    }
                }
            }
            EXPECT_EQ(stage.requests(), row.requests);
            if (row.check)
                row.check(stage, kind);
            EXPECT_TRUE(QDir(m_temp.path()).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
        }
    }

private:
    QTemporaryDir m_temp;
    TestSupport::ScopedVariable m_temporaryFolder{"TMPDIR", m_temp.path()};
    TestSupport::ScopedVariable m_httpsProxy{"https_proxy", QString()};
    TestSupport::ScopedVariable m_upperHttpsProxy{"HTTPS_PROXY", QString()};
    TestSupport::ScopedVariable m_noProxy{"no_proxy", QString()};
    TestSupport::ScopedVariable m_upperNoProxy{"NO_PROXY", QString()};
};

TEST_F(EveryRequestKindTest, ReleaseRequest) { runTable(Kind::release); }

TEST_F(EveryRequestKindTest, AnalyticsEvent) { runTable(Kind::analytics); }

TEST_F(EveryRequestKindTest, Download) { runTable(Kind::download); }
