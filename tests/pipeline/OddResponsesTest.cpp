// Responses a hostile or broken server sends that a status rule must class:
// statuses Qt reports as errors, lengths that are no count, bodies dripped a
// byte at a time.

#include "support/NetworkFixture.h"

#include "pipeline/Download.h"
#include "pipeline/ReleaseRequest.h"
#include "support/TestFiles.h"
#include "values/Failure.h"

using TestSupport::await;
using Reply = TestSupport::HttpsServer::Reply;
using namespace std::chrono_literals;

namespace {

// One complete JSON object. JSON allows white space before it, so the dripping test can put
// thousands of spaces in front and still have a body that would parse if it ever arrived whole.
const QByteArray description =
    R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://example.com/Ombrel.dmg","sha256":"ab12"})";

// Three waits mean three attempts, the first at once and the others after 1 ms each; the tests
// below count on exactly three requests. The time-out keeps its default unless a test sets it.
Placement::ReleaseRequestTiming quick()
{
    Placement::ReleaseRequestTiming timing;
    timing.waits = {0ms, 1ms, 1ms};
    return timing;
}

// With no Location header there is nowhere to follow to, so the status itself has to be judged.
Reply redirectWithoutLocation(int status)
{
    return Reply::withStatus(status, "moved");
}

Reply lengthThatIsNoCount(QByteArray length)
{
    // The body ends with the connection, long before any real image would.
    Reply reply = Reply::ok(description);
    // Only the declared length changes; the bytes sent are still the whole description, so a
    // client that ignored the bad header would take the body as complete.
    reply.contentLength = std::move(length);
    return reply;
}

void ignore(AppInstall::DownloadProgress) {}

// The name labels failures and, in the download tests, also makes the request path.
struct Case {
    const char *name;
    Reply reply;
};

std::vector<Case> statusesQtCallsErrors()
{
    return {{"407", Reply::withStatus(407, "proxy")},
            {"301 without Location", redirectWithoutLocation(301)},
            {"302 without Location", redirectWithoutLocation(302)}};
}

// Each value defeats a different lax parser: "-5" is a number but no length, and "999999999x"
// would read as 999999999 if parsing stopped at the first character that is no digit.
std::vector<Case> unparsableLengths()
{
    return {{"letters", lengthThatIsNoCount("many")}, {"negative", lengthThatIsNoCount("-5")},
            {"trailing junk", lengthThatIsNoCount("999999999x")}};
}

} // namespace

TEST_F(NetworkTest, DownloadRefusesStatusesQtReportsAsErrorsWithOneRequest)
{
    for (const Case &c : statusesQtCallsErrors()) {
        // A path for each case keeps the request counts apart: "301 without Location" is served at
        // /301-without-Location.
        const QByteArray path = "/" + QByteArray(c.name).replace(' ', '-');
        server.script(path, {c.reply});
        AppInstall::UrlDownloadSession downloads(trustingSession());
        int reconnecting = 0;
        try {
            // Two reconnect waits are on offer, so one request and an untouched counter show that
            // the status was final, not that the retries had run out.
            await(AppInstall::download(server.url(path), downloads, {1ms, 1ms}, [&] { ++reconnecting; }, ignore));
            ADD_FAILURE() << c.name;
        } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
            EXPECT_EQ(failure, AppInstall::Failure::download) << c.name;
        } catch (const URLError &error) {
            ADD_FAILURE() << c.name << ": transport failure " << error.code();
        }
        EXPECT_EQ(server.count(path), 1) << c.name;
        EXPECT_EQ(reconnecting, 0) << c.name;
        EXPECT_TRUE(leftovers().isEmpty()) << c.name;
    }
}

TEST_F(NetworkTest, ReleaseRefusesStatusesQtReportsAsErrorsAsABadServerResponse)
{
    for (const Case &c : statusesQtCallsErrors()) {
        // The path is the same for each case, so a shared server would add the counts up to 3, 6
        // and 9. A new server has its own authority, which the session below must be told to
        // trust.
        TestSupport::HttpsServer fresh;
        fresh.script("/api/app", {c.reply});
        UrlSession session(UrlSession::Configuration{.extraAuthorities = {fresh.certificates().authority.toDer()}});
        try {
            await(Placement::latestRelease(fresh.origin(), session, {}, quick()));
            ADD_FAILURE() << c.name;
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), URLError::badServerResponse) << c.name;
        }
        // Unlike the download, the release request spends all three attempts on such a status
        // before its error comes out.
        EXPECT_EQ(fresh.count("/api/app"), 3) << c.name;
    }
}

TEST_F(NetworkTest, AnUnparsableLengthIsNeverAWholeBody)
{
    for (const Case &c : unparsableLengths()) {
        const QByteArray path = "/" + QByteArray(c.name).replace(' ', '-');
        server.script(path, {c.reply});
        AppInstall::UrlDownloadSession downloads(trustingSession());
        try {
            // No waits are given, so the first failure is the one that comes out.
            await(AppInstall::download(server.url(path), downloads, {}, [] {}, ignore));
            ADD_FAILURE() << c.name << ": taken as a complete download";
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), URLError::badServerResponse) << c.name;
        } catch (const AppInstall::Error &) {
            ADD_FAILURE() << c.name << ": refused as a status";
        }
        EXPECT_TRUE(leftovers().isEmpty()) << c.name;

        try {
            // The same reply is fetched again through a plain session, which shows that the length
            // is refused there too and not just on the download's path.
            await(trustingSession().data(UrlRequest(server.url(path))));
            ADD_FAILURE() << c.name << ": taken as a whole body";
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), URLError::badServerResponse) << c.name;
        }
    }
}

TEST_F(NetworkTest, ReleaseRedirectedWithoutEndFailsWithTooManyRedirects)
{
    Reply loop = Reply::withStatus(302);
    // The redirect leads back to its own path, so each hop meets the same 302 and only a limit on
    // redirects can end the chain.
    loop.headers = {{"Location", "/api/app"}};
    server.script("/api/app", {loop});
    try {
        await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick()));
        ADD_FAILURE() << "a redirect was taken as the release";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::httpTooManyRedirects);
    }
}

TEST_F(NetworkTest, ReleaseAttemptEndsAtItsTimeOutWhileDataStillDrips)
{
    // A byte every 10 ms for a minute: never quiet for as long as the
    // attempt's time-out, so only its time in all can end it.
    Reply drip = Reply::ok(QByteArray(6000, ' ') + description);
    drip.drip = 10ms;
    server.script("/api/app", {drip});
    Placement::ReleaseRequestTiming timing = quick();
    // At one byte every 10 ms, 500 ms lets roughly 50 bytes through out of more than 6000, and a
    // limit on silence alone would never be reached.
    timing.timeout = 500ms;
    try {
        await(Placement::latestRelease(server.origin(), trustingSession(), {}, timing));
        ADD_FAILURE() << "the dripped release arrived";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::timedOut);
    }
    const auto requests = server.requests();
    // A timed-out attempt is followed by the next, so three requests arrive before the error is
    // thrown. The size is asserted because the loop below would pass on an empty list.
    ASSERT_EQ(requests.size(), 3);
    for (const auto &request : requests) {
        // Each attempt was given up while its body was still coming.
        EXPECT_GT(request.bodyBytesSent, 0);
        EXPECT_LT(request.bodyBytesSent, drip.body.size());
    }
}

TEST_F(NetworkTest, DownloadThatIsSlowButSteadyNeverTimesOutForLackOfData)
{
    // A byte every 60 ms, 2.4 s in all: twice the time allowed without data,
    // which is twenty times the gap, so that a busy machine's late byte is
    // still in time.
    const QByteArray image = TestFiles::randomBytes(40);
    Reply slow = Reply::ok(image);
    slow.drip = 60ms;
    server.script("/image.dmg", {slow});
    UrlSession::Configuration configuration = trusting();
    configuration.timeoutForRequest = 1200ms;
    AppInstall::UrlDownloadSession downloads(makeSession(configuration));
    int reconnecting = 0;
    const QUrl file = await(AppInstall::download(server.url("/image.dmg"), downloads, {1ms}, [&] { ++reconnecting; }, ignore));
    QFile body(file.toLocalFile());
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    EXPECT_EQ(body.readAll(), image);
    // A reconnect could also have ended with the right bytes, so the counter and the request count
    // are what prove that the first connection was never given up.
    EXPECT_EQ(reconnecting, 0);
    EXPECT_EQ(server.count("/image.dmg"), 1);
}
