// What the stream sends for a request of any method, and what it sends on
// after a redirect: the method and body each status keeps or drops, the
// caller's credentials kept to their origin, and a refused redirect ending
// the request once.

#include "support/NetworkFixture.h"

using TestSupport::await;
using Reply = TestSupport::HttpsServer::Reply;

namespace {

Reply redirect(int status, const QByteArray &location)
{
    Reply r = Reply::withStatus(status, "moved");
    r.headers = {{"Location", location}};
    return r;
}

UrlRequest post(const QUrl &url)
{
    UrlRequest request(url);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"Content-Language", "en"}};
    request.body = R"({"event":1})";
    return request;
}

int failureCode(QCoro::Task<std::pair<QByteArray, UrlResponse>> task)
{
    try {
        await(std::move(task));
    } catch (const URLError &error) {
        return error.code();
    }
    return 0;
}

} // namespace

TEST_F(NetworkTest, PostSendsItsBodyWithItsLength)
{
    server.script("/post", {Reply::ok("taken")});
    const auto [body, response] = await(trustingSession().data(post(server.url("/post"))));
    EXPECT_EQ(body, "taken");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"event":1})");
    EXPECT_EQ(requests[0].header("Content-Length").value_or(""), "11");
    EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
}

TEST_F(NetworkTest, RedirectsKeepOrDropTheMethodAndBodyByStatus)
{
    struct Case {
        int status;
        QByteArray method; // of the first request
        QByteArray then;   // of the request sent on
        bool keepsBody;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {307, "POST", "POST", true}, {308, "POST", "POST", true}, {303, "PUT", "GET", false},
        {301, "PUT", "PUT", true},   {302, "GET", "GET", false},
    };
    for (const Case &c : cases) {
        const QByteArray name = QByteArray::number(c.status) + c.method;
        const QByteArray from = "/from-" + name, to = "/to-" + name;
        server.script(from, {redirect(c.status, to)});
        server.script(to, {Reply::ok("here")});
        UrlRequest request = post(server.url(from));
        request.method = c.method;
        if (c.method == "GET") {
            request.body.clear();
            request.headers.clear();
        }
        EXPECT_EQ(await(trustingSession().data(request)).first, "here") << name.constData();

        const auto requests = server.requests();
        ASSERT_FALSE(requests.isEmpty());
        const auto &sentOn = requests.last();
        EXPECT_EQ(sentOn.target, to);
        EXPECT_EQ(sentOn.method, c.then) << name.constData();
        EXPECT_EQ(sentOn.body, c.keepsBody ? request.body : QByteArray()) << name.constData();
        // The body's own headers go with it.
        EXPECT_EQ(sentOn.header("Content-Type").has_value(), c.keepsBody) << name.constData();
        EXPECT_EQ(sentOn.header("Content-Language").has_value(), c.keepsBody) << name.constData();
        EXPECT_EQ(sentOn.header("Content-Length").value_or("0").toInt(), sentOn.body.size()) << name.constData();
    }
}

TEST_F(NetworkTest, CredentialsGoToTheirOriginAlone)
{
    TestSupport::HttpsServer other;
    other.script("/land", {Reply::ok("there")});
    server.script("/away", {redirect(302, other.url("/land").toEncoded())});
    server.script("/stay", {redirect(302, "/land")});
    // Away and back again: what was dropped is not sent back either.
    server.script("/round", {redirect(307, other.url("/back").toEncoded())});
    other.script("/back", {redirect(307, server.url("/land").toEncoded())});
    server.script("/land", {Reply::ok("here")});
    UrlSession::Configuration both = trusting();
    both.extraAuthorities.append(other.certificates().authority.toDer());
    makeSession(both);

    auto ask = [&](const QByteArray &path) {
        UrlRequest request(server.url(path));
        request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"},
                           {"Proxy-Authorization", "Basic c2VjcmV0"}, {"X-Kept", "yes"}};
        return await(session->data(request)).first;
    };
    auto carried = [](const TestSupport::HttpsServer::Request &request) {
        return request.header("Authorization").has_value() || request.header("Cookie").has_value()
            || request.header("Proxy-Authorization").has_value();
    };

    EXPECT_EQ(ask("/away"), "there");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(carried(other.requests()[0]));
    EXPECT_EQ(other.requests()[0].header("X-Kept").value_or(""), "yes");

    EXPECT_EQ(ask("/stay"), "here");
    EXPECT_TRUE(carried(server.requests().last()));

    EXPECT_EQ(ask("/round"), "here");
    EXPECT_FALSE(carried(server.requests().last()));
    EXPECT_EQ(server.requests().last().target, "/land");
}

TEST_F(NetworkTest, RedirectWithAnEmptyLocationIsABadResponse)
{
    server.script("/empty", {redirect(302, "")});
    server.script("/blank", {redirect(301, "   ")});
    for (const QByteArray path : {"/empty", "/blank"}) {
        EXPECT_EQ(failureCode(trustingSession().data({server.url(path)})), URLError::badServerResponse)
            << path.constData();
        EXPECT_EQ(server.count(path), 1) << path.constData();
    }
}

TEST_F(NetworkTest, EverySendEndsExactlyOnce)
{
    server.script("/ok", {Reply::ok("fine")});
    server.script("/to-plain",
                  {redirect(302, "http://127.0.0.1:" + QByteArray::number(server.port()) + "/ok")});
    server.script("/to-file", {redirect(302, "file:///etc/hostname")});
    server.script("/loop", {redirect(307, "/loop")});
    server.script("/empty", {redirect(302, "")});

    int completions = 0;
    const QByteArray paths[] = {"/ok", "/to-plain", "/to-file", "/loop", "/empty"};
    for (const QByteArray &path : paths)
        trustingSession().send(post(server.url(path)), [&] { ++completions; });
    trustingSession().send(QUrl(QStringLiteral("file:///etc/hostname")), [&] { ++completions; });
    const int sent = int(std::size(paths)) + 1;

    QElapsedTimer clock;
    clock.start();
    while (completions < sent && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Whatever a second end would have queued has run by now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(completions, sent);
    // A loop ends after exactly the stream's limit of redirects.
    EXPECT_EQ(server.count("/loop"), 51);
}

TEST_F(NetworkTest, SendsReachTheServerInTheOrderGivenAndAnAnswerThatNeverComesHoldsUpNoOther)
{
    Reply stalled = Reply::ok(QByteArray(1000, 'x'));
    stalled.stallAfter = 0;
    server.script("/stalled", {stalled});
    QList<QByteArray> order{"/stalled"};
    for (int i = 0; i < 12; ++i) {
        const QByteArray path = "/event-" + QByteArray::number(i);
        server.script(path, {Reply::ok("fine")});
        order.append(path);
    }

    // Counted through a share: the stalled one ends after this test, with the session.
    auto completions = std::make_shared<int>(0);
    for (const QByteArray &path : order)
        trustingSession().send(post(server.url(path)), [completions] { ++*completions; });

    QElapsedTimer waited;
    waited.start();
    while (*completions < int(order.size()) - 1 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(*completions, int(order.size()) - 1);
    QList<QByteArray> targets;
    for (const auto &request : server.requests())
        targets.append(request.target);
    EXPECT_EQ(targets, order);
}
