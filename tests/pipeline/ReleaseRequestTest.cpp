// The release request: three attempts with waits between them, status 200
// only, decoding, and the error of the last attempt.

#include "support/NetworkFixture.h"

#include "pipeline/ReleaseRequest.h"
#include "runtime/Tasks.h"
#include "values/DecodingError.h"

using TestSupport::await;
using Reply = TestSupport::HttpsServer::Reply;
using namespace std::chrono_literals;

namespace {

// A complete answer with all four keys. The tests compare against its values literally, so
// changing one here means changing the expectations too.
const QByteArray description = R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://example.com/Ombrel.dmg","sha256":"ab12"})";

// The waits made short; the third is longer so that its effect shows.
Placement::ReleaseRequestTiming quick()
{
    Placement::ReleaseRequestTiming timing;
    // Each entry is the wait ahead of the attempt with the same index: none before the first, 20
    // ms before the second, 50 ms before the third.
    timing.waits = {0ms, 20ms, 50ms};
    return timing;
}

} // namespace

TEST_F(NetworkTest, ReleaseOnTheFirstAttempt)
{
    server.script("/api/app", {Reply::ok(description)});
    const InstallerRelease release = await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick()));
    EXPECT_EQ(release.latest, "2.1.0");
    EXPECT_EQ(release.minimum, "2.0.0");
    EXPECT_EQ(release.url, "https://example.com/Ombrel.dmg");
    EXPECT_EQ(release.sha256, QString("ab12"));
    // Counts requests to any path, so a success must end the attempts and nothing else may be
    // fetched.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
}

TEST_F(NetworkTest, ReleaseAfterTwoRefusalsWaitsBetweenAttempts)
{
    server.script("/api/app", {Reply::withStatus(503), Reply::withStatus(503), Reply::ok(description)});
    QElapsedTimer clock;
    clock.start();
    const InstallerRelease release = await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick()));
    // Three attempts pass through all the waits: 0 + 20 + 50 = 70 ms. Only a lower bound is
    // checked, because a busy machine may take longer.
    EXPECT_GE(clock.elapsed(), 70);
    EXPECT_EQ(release.latest, "2.1.0");
    EXPECT_EQ(server.count("/api/app"), 3);
}

TEST_F(NetworkTest, ReleaseRefusedByEveryStatusButExactly200)
{
    // Every reply carries the valid description, so the status alone can be the reason for
    // refusal, even for 201 and 206, which are successes in HTTP.
    for (const int status : {404, 206, 201, 304, 500}) {
        // A new server for each status starts its request count at zero. Its certificate authority
        // is its own, so the session must be built anew to trust it.
        TestSupport::HttpsServer fresh;
        fresh.script("/api/app", {Reply::withStatus(status, description)});
        UrlSession session(UrlSession::Configuration{.extraAuthorities = {fresh.certificates().authority.toDer()}});
        try {
            await(Placement::latestRelease(fresh.origin(), session, {}, quick()));
            ADD_FAILURE() << status;
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), URLError::badServerResponse) << status;
        }
        EXPECT_EQ(fresh.count("/api/app"), 3) << status;
    }
}

TEST_F(NetworkTest, ReleaseThatDoesNotDecodeGivesTheDecodingError)
{
    // The first body is valid JSON without the required url, the second is no JSON at all. Both
    // must surface as the same error type.
    const QByteArray bodies[] = {R"({"latest":"2.1.0","minimum":"2.0.0"})", "<html>not json</html>"};
    for (const QByteArray &body : bodies) {
        server.script("/api/app", {Reply::ok(body)});
        // The server is shared by both bodies, so the count goes on from 3 to 6; only the
        // difference shows that each body was tried three times.
        const qsizetype before = server.requests().size();
        EXPECT_THROW(await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick())), DecodingError)
            << body.constData();
        EXPECT_EQ(server.requests().size() - before, 3);
    }
}

TEST_F(NetworkTest, ReleaseWithoutDigestDecodes)
{
    server.script("/api/app", {Reply::ok(R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://example.com/O.dmg"})")});
    // A missing digest leaves the optional empty, whereas a missing url fails the decoding.
    EXPECT_FALSE(await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick())).sha256.has_value());
}

TEST_F(NetworkTest, ReleaseThrowsTheThirdAttemptsError)
{
    Reply cut = Reply::ok(description);
    cut.cutAfter = 5;
    Reply stall = Reply::ok(description);
    stall.stallAfter = 0;
    // Each attempt fails in its own way, so the error caught tells which attempt it came from: the
    // 500 in the middle would give badServerResponse, the stall at the end gives timedOut.
    server.script("/api/app", {cut, Reply::withStatus(500), stall});
    Placement::ReleaseRequestTiming timing = quick();
    // Only the held stall reaches the limit; each attempt still reaches the
    // server on a busy machine.
    timing.timeout = 2s;
    try {
        await(Placement::latestRelease(server.origin(), trustingSession(), {}, timing));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::timedOut);
    }
    EXPECT_EQ(server.count("/api/app"), 3);
}

TEST_F(NetworkTest, ReleaseBodyOverOneMebibyteFailsTheAttempt)
{
    // One byte past the limit, the smallest body that must be refused.
    Reply huge = Reply::ok(QByteArray(Placement::releaseBodyLimit + 1, ' '));
    // With no length announced, the excess can only be noticed while the body arrives.
    huge.withoutLength = true;
    server.script("/api/app", {huge, huge, Reply::ok(description)});
    EXPECT_EQ(await(Placement::latestRelease(server.origin(), trustingSession(), {}, quick())).latest, "2.1.0");
    EXPECT_EQ(server.count("/api/app"), 3);
}

TEST_F(NetworkTest, ReleasePathIsAppendedToTheServerText)
{
    server.script("/base/api/app", {Reply::ok(description)});
    // Resolving "/api/app" as a URL reference would drop "/base"; appending it to the text keeps
    // the prefix.
    await(Placement::latestRelease(server.origin() + "/base", trustingSession(), {}, quick()));
    EXPECT_EQ(server.count("/base/api/app"), 1);
}

TEST_F(NetworkTest, ReleaseWithAnUnparsableAddressSendsNothing)
{
    try {
        // The space makes the host invalid, so the failure has to be badURL, not a connection
        // error.
        await(Placement::latestRelease("https://exa mple.com", trustingSession(), {}, quick()));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::badURL);
    }
}

TEST_F(NetworkTest, ReleaseCancelledDuringAWaitEndsAtOnce)
{
    server.script("/api/app", {Reply::withStatus(503)});
    Placement::ReleaseRequestTiming timing;
    // Waits no test would sit through: only the stop ends them.
    timing.waits = {0ms, 1h, 1h};
    std::stop_source stop;
    // The stop is requested once the first request has been counted. The 503 then leads into the
    // one-hour wait, which the stop has to break.
    stopWhen(stop, [this] { return server.count("/api/app") == 1; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(await(Placement::latestRelease(server.origin(), trustingSession(), stop.get_token(), timing)),
                 CancellationError);
    EXPECT_EQ(server.count("/api/app"), 1);
}

TEST_F(NetworkTest, ReleaseAlreadyCancelledSendsNothing)
{
    server.script("/api/app", {Reply::ok(description)});
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped when the request begins, so cancellation must be noticed before
    // the first attempt and not just during waits.
    EXPECT_THROW(await(Placement::latestRelease(server.origin(), trustingSession(), stop.get_token(), quick())),
                 CancellationError);
    EXPECT_EQ(server.requests().size(), 0);
}
