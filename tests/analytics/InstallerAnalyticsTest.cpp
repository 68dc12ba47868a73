// The analytics client: its identifier, the request it sends for an event,
// and the count of requests in flight.

#include "support/NetworkFixture.h"

#include "analytics/InstallerAnalytics.h"
#include "platform/system/MachineInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

using namespace InstallerAnalytics;
using Reply = TestSupport::HttpsServer::Reply;

namespace {

// Each call takes the next name, analytics-test-1, then analytics-test-2, so an identifier stored
// by one test is not found by another in the same run.
Defaults freshSuite()
{
    static int n = 0;
    auto suite = Defaults::suite(QStringLiteral("analytics-test-%1").arg(++n));
    // Thrown because gtest's ASSERT macros work only in functions that return void.
    if (!suite)
        throw std::runtime_error("no defaults suite");
    return *suite;
}

// Runs the event loop in slices of up to 10 ms, since the requests make progress there, and gives
// up after 10 s. The condition is asked once more at the end, so one that came true in the last
// slice still counts.
bool waitUntil(const std::function<bool()> &condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace

TEST(AnalyticsIdentifierTest, MadeOnceAndKept)
{
    Defaults suite = freshSuite();
    const QString made = analyticsID(suite);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(made).hasMatch());
    EXPECT_EQ(suite.string("analyticsID"), made);
    // The second call must find the stored identifier instead of making another.
    EXPECT_EQ(analyticsID(suite), made);

    Defaults empty = freshSuite();
    ASSERT_TRUE(empty.write("analyticsID", ""));
    // What is stored is given back as it stands, with no new identifier in its place.
    EXPECT_EQ(analyticsID(empty), "");
}

TEST(AnalyticsBodyTest, HasExactlyTheFiveKeysAndTheFixedProperties)
{
    // The app detail has the name of a fixed property; the fixed value must win, as checked below.
    const Details details{{"percent", Detail::count(25)}, {"version", Detail::name("2.1.0")},
                          {"app", Detail::name("someone else")}};
    const QJsonObject object = body(Event::downloadProgress, details, "ID-1");

    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"api_key", "distinct_id", "event", "properties", "timestamp"}));
    EXPECT_EQ(object["api_key"].toString(), projectKey());
    EXPECT_EQ(object["event"].toString(), "ombrel-installer: download_progress");
    EXPECT_EQ(object["distinct_id"].toString(), "ID-1");
    // UTC in whole seconds, with no fraction before the Z.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(object["timestamp"].toString())
                    .hasMatch())
        << object["timestamp"].toString().toStdString();

    const QJsonObject properties = object["properties"].toObject();
    // Percent and version from the details plus six fixed properties; app is in both and counts
    // once.
    EXPECT_EQ(properties.size(), 8);
    // A count must travel as a JSON number, not as text.
    EXPECT_TRUE(properties["percent"].isDouble());
    EXPECT_EQ(properties["percent"].toInteger(), 25);
    EXPECT_EQ(properties["version"].toString(), "2.1.0");
    EXPECT_EQ(properties["app"].toString(), "ombrel-installer");
    EXPECT_EQ(properties["$lib"].toString(), "ombrel-installer");
    EXPECT_EQ(properties["installer_version"].toString(), "?"); // the test program has no Info.plist
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(properties["os_version"].toString()).hasMatch());
    EXPECT_EQ(properties["mac_model"].toString(), macModel());
    // Compared as a JSON value because toBool() would also give false for a missing key.
    EXPECT_EQ(properties["$process_person_profile"], QJsonValue(false));

    // Without details just the six fixed properties remain.
    EXPECT_EQ(body(Event::installStarted, {}, "x")["properties"].toObject().size(), 6);
}

TEST(AnalyticsMachineTest, ModelNameAndSystemVersion)
{
    // The name ends at the first zero byte; without one, or with nothing before it, the result is
    // Mac. Lengths are given where bytes follow a zero or the zero itself must be kept, as
    // QByteArray would otherwise stop there. A byte that is not valid UTF-8 becomes U+FFFD.
    const std::pair<std::optional<QByteArray>, QString> models[] = {
        {std::nullopt, "Mac"},
        {QByteArray("\0", 1), "Mac"},
        {QByteArray("Mac14,2"), "Mac"}, // no zero byte
        {QByteArray("Mac14,2\0junk", 12), "Mac14,2"},
        {QByteArray("caf\xff\0", 5), QString("caf") + QChar(0xFFFD)},
    };
    for (const auto &[raw, expected] : models)
        EXPECT_EQ(macModel(raw), expected) << expected.toStdString();
    EXPECT_FALSE(macModel().isEmpty());

    const std::pair<QByteArray, std::array<int, 3>> releases[] = {
        {"6.1.0-18-amd64", {6, 1, 0}}, {"14.5", {14, 5, 0}}, {"15", {15, 0, 0}}, {"weird", {0, 0, 0}},
        {"5.10.102.1-microsoft-standard", {5, 10, 102}},
    };
    for (const auto &[text, parts] : releases) {
        const auto v = MachineInfo::parseVersion(text);
        EXPECT_EQ((std::array<int, 3>{v.major, v.minor, v.patch}), parts) << text.constData();
    }
}

TEST_F(NetworkTest, TrackPostsOneJsonObjectPerEvent)
{
    server.script("/i/v0/e/", {Reply::ok("{\"status\":1}")});
    Client client(freshSuite(), trustingSession(), server.url("/i/v0/e/"), "phc_testkey");
    ASSERT_TRUE(client.id().has_value());

    client.track(Event::downloadProgress, {{"percent", Detail::count(25)}});
    ASSERT_TRUE(server.waitForAnswered(1));
    // The server having answered does not mean the client has handled the answer; that takes
    // further turns of the event loop.
    ASSERT_TRUE(waitUntil([&] { return client.inFlight() == 0; }));

    const auto requests = server.requests();
    // Stops here on a mismatch, as the lines below index the first request.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/i/v0/e/");
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
    const QJsonObject sent = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(sent.size(), 5);
    EXPECT_EQ(sent["api_key"].toString(), "phc_testkey");
    EXPECT_EQ(sent["distinct_id"].toString(), *client.id());
    EXPECT_EQ(sent["event"].toString(), "ombrel-installer: download_progress");
    EXPECT_EQ(sent["properties"].toObject()["percent"].toInteger(), 25);
}

TEST_F(NetworkTest, InFlightCountsDownWhateverTheOutcome)
{
    // Listening briefly and closing again yields a port number where nothing listens, so a
    // connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("https://127.0.0.1:%1/i/v0/e/").arg(closed.serverPort()));
    closed.close();
    server.script("/i/v0/e/", {Reply::withStatus(500)});
    // Refused redirects end their request once too, so the count never
    // goes below 0.
    Reply toPlain = Reply::withStatus(302);
    // Leads from HTTPS to plain HTTP on the same port.
    toPlain.headers = {{"Location", "http://127.0.0.1:" + QByteArray::number(server.port()) + "/i/v0/e/"}};
    server.script("/to-plain", {toPlain});
    Reply loop = Reply::withStatus(307);
    // Points back at itself, so following it would never reach a final answer.
    loop.headers = {{"Location", "/loop"}};
    server.script("/loop", {loop});

    for (const QUrl &endpoint : {server.url("/i/v0/e/"), refused, server.url("/to-plain"), server.url("/loop")}) {
        Client client(freshSuite(), trustingSession(), endpoint, "phc_testkey");
        client.track(Event::opened);
        client.track(Event::closedEarly, {{"step", Detail::name("download")}, {"percent", Detail::count(0)}});
        // Both requests count as soon as track returns, before the event loop has run.
        EXPECT_EQ(client.inFlight(), 2);
        EXPECT_TRUE(waitUntil([&] { return client.inFlight() == 0; })) << endpoint.toString().toStdString();
        // Delivers what is still queued. Deferred deletions need a call of their own, because
        // outside a running event loop the general call leaves them waiting; the last call
        // delivers whatever they posted. A request that ended twice would show afterwards as a
        // count other than 0.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(client.inFlight(), 0) << endpoint.toString().toStdString();
    }
}

TEST_F(NetworkTest, WithoutIdentifierNothingIsSent)
{
    server.script("/i/v0/e/", {Reply::ok("")});
    // With no identifier, track must drop the event before it is counted, so the count is 0
    // straight away.
    Client client(std::nullopt, trustingSession(), server.url("/i/v0/e/"), "phc_testkey");
    EXPECT_FALSE(client.id().has_value());
    client.track(Event::opened);
    EXPECT_EQ(client.inFlight(), 0);
    // Gives a request started by mistake a turn of the loop before the server's list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(NetworkTest, ClientGoneBeforeTheAnswerIsFine)
{
    server.script("/i/v0/e/", {Reply::ok("{}")});
    {
        // The inner scope destroys the client right after track, before this test has waited for
        // any answer. The request must reach the server all the same.
        Client client(freshSuite(), trustingSession(), server.url("/i/v0/e/"), "phc_testkey");
        client.track(Event::opened);
    }
    EXPECT_TRUE(server.waitForAnswered(1));
    // Lets the answer be handled now that the client is gone; a handler that still used it would
    // touch a destroyed object.
    QCoreApplication::processEvents();
}
