// The image download against the real local server: acceptance and refusal
// of responses, resumption, retries and their pauses, cancellation, and the
// progress fold.

#include "platform/files/FileOperations.h"
#include "support/NetworkFixture.h"

#include "pipeline/Download.h"
#include "runtime/Tasks.h"
#include "support/TestFiles.h"
#include "values/Failure.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <filesystem>
#include <limits>
#include <semaphore>

using TestSupport::await;
using Reply = TestSupport::HttpsServer::Reply;
using AppInstall::DownloadProgress;
using namespace std::chrono_literals;

namespace {

// Runs the image download against a local HTTPS server and against a session with scripted
// outcomes, and tests its progress folding on its own. A download makes one request and at most
// one more for each delay in its list, resuming when the failure carried resume data and starting
// afresh when it did not. Readings of the transfer go through the event loop to a Watcher, which
// turns them into progress that never falls back. The four delays here therefore allow five
// requests with almost no waiting.
const std::vector<std::chrono::milliseconds> shortDelays{1ms, 1ms, 1ms, 1ms};

// Records what the callbacks of a download were given, with progress in order of arrival.
struct Calls {
    int reconnecting = 0;
    std::vector<DownloadProgress> progress;
};

// Equal neighbours are allowed, but neither the fraction nor the size may drop. An empty list
// passes as well, which is why tests also assert that something was reported.
bool monotone(const std::vector<DownloadProgress> &progress)
{
    for (std::size_t i = 1; i < progress.size(); ++i)
        if (progress[i].done < progress[i - 1].done || progress[i].size < progress[i - 1].size)
            return false;
    return true;
}

} // namespace

// The callbacks capture the fixture and the download works with its session, so both are members
// and outlive the coroutine that a test awaits.
class DownloadTest : public NetworkTest {
protected:
    QCoro::Task<QUrl> start(const QByteArray &path, std::vector<std::chrono::milliseconds> delays = shortDelays,
                            std::stop_token stop = {})
    {
        // Replaces the session of an earlier call, so a test must let one download end before it
        // starts the next.
        session.emplace(trustingSession());
        return AppInstall::download(
            server.url(path), *session, std::move(delays), [this] { ++calls.reconnecting; },
            [this](DownloadProgress p) { calls.progress.push_back(p); }, std::move(stop));
    }

    // Lets queued progress folds arrive.
    static void settle()
    {
        // Handling one event may queue another, so a second round picks up what the first one
        // caused.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    Calls calls;
    std::optional<AppInstall::UrlDownloadSession> session;
};

TEST_F(DownloadTest, WholeImageOnTheFirstRequest)
{
    const QByteArray image = TestFiles::randomBytes(1024 * 1024 + 3);
    server.script("/image.dmg", {Reply::ok(image)});

    const QUrl file = await(start("/image.dmg"));
    settle();
    const QFileInfo info(file.toLocalFile());
    // In this run's own folder in the temporary folder.
    EXPECT_EQ(QFileInfo(info.absolutePath()).absolutePath(), tempPath());
    EXPECT_EQ(info.absolutePath(), FileOperations::temporaryFolder());
    EXPECT_TRUE(QRegularExpression("^Ombrel-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.dmg$")
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();
    // ExeOwner is in the mask with everything for group and others. Together with the two checks
    // below, this leaves exactly read and write for the owner.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther | QFile::ExeOwner;
    EXPECT_TRUE((info.permissions() & QFile::ReadOwner) && (info.permissions() & QFile::WriteOwner));
    EXPECT_FALSE(info.permissions() & others);
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
    // The finished image is the only entry, so no partial file or other working file stayed
    // behind.
    EXPECT_EQ(leftovers(), QStringList{info.fileName()});
    EXPECT_EQ(calls.reconnecting, 0);
    EXPECT_EQ(server.count("/image.dmg"), 1);
    ASSERT_FALSE(calls.progress.empty());
    EXPECT_EQ(calls.progress.back(), (DownloadProgress{image.size(), 1.0}));
    EXPECT_TRUE(monotone(calls.progress));
}

TEST_F(DownloadTest, TheLastProgressArrivesBeforeTheResult)
{
    // The transfer runs on a thread of its own; its last counters still
    // reach the caller before the download returns, as they would if it ran
    // on the caller's thread.
    const QByteArray image = TestFiles::randomBytes(4 * 1024 * 1024);
    server.script("/image.dmg", {Reply::ok(image)});
    // There is deliberately no settle() after this. Handling events here would deliver late
    // readings and hide a download that returned before its last one.
    const QUrl file = await(start("/image.dmg"));
    ASSERT_FALSE(calls.progress.empty());
    EXPECT_EQ(calls.progress.back(), (DownloadProgress{image.size(), 1.0}));
    EXPECT_TRUE(monotone(calls.progress));
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
}

// An answer with the wrong status is final: although four delays are available, the server sees a
// single request. A 206 is refused here because no range was asked for, so its body may be only a
// piece of the image.
TEST_F(DownloadTest, RefusedResponsesFailAtOnceAndLeaveNothing)
{
    const std::pair<const char *, Reply> cases[] = {
        {"404", Reply::withStatus(404, "missing")},
        {"500", Reply::withStatus(500, "broken")},
        {"206 to a fresh request", Reply::withStatus(206, "partial")},
    };
    for (const auto &[name, reply] : cases) {
        const QByteArray path = "/" + QByteArray(name).replace(' ', '-');
        server.script(path, {reply});
        try {
            await(start(path));
            ADD_FAILURE() << name;
        } catch (const AppInstall::Error &thrown) {
        const AppInstall::Failure failure = thrown.failure();
            EXPECT_EQ(failure, AppInstall::Failure::download) << name;
        }
        EXPECT_EQ(server.count(path), 1) << name;
        EXPECT_TRUE(leftovers().isEmpty()) << name;
    }
    // The counter runs on over all three cases, so one check at the end covers them.
    EXPECT_EQ(calls.reconnecting, 0);
}

TEST_F(DownloadTest, CutTransferResumesWhereItStopped)
{
    const QByteArray image = TestFiles::randomBytes(2 * 1024 * 1024);
    // The first answer breaks off after 1 MiB of 2 MiB, and the second is ready to serve whatever
    // range is asked for.
    server.script("/image.dmg", {Reply::resumable(image, image.size() / 2), Reply::resumable(image, std::nullopt)});

    const QUrl file = await(start("/image.dmg"));
    settle();
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
    EXPECT_EQ(calls.reconnecting, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[0].header("Range").has_value());
    // From what reached the file, at most a read window short of the cut.
    const QByteArray range = requests[1].header("Range").value_or("");
    ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith("-")) << range.constData();
    // Cuts off the six characters of "bytes=" and the final dash. In "bytes=1048576-", 14
    // characters long, mid(6, 7) leaves the seven digits.
    const qint64 offset = range.mid(6, range.size() - 7).toLongLong();
    EXPECT_LE(offset, image.size() / 2);
    // With half the image at 1,048,576 bytes, the offset may lie as low as 786,432. Bytes lost on
    // the way to the file are fetched again, but an offset past the cut would leave a hole.
    EXPECT_GE(offset, image.size() / 2 - 256 * 1024);
    // If-Range ties the range to the version first seen. Had the image changed, the server would
    // send it whole, and pieces of two versions would not be joined.
    EXPECT_EQ(requests[1].header("If-Range").value_or(""), "\"v1\"");
    // The two requests together must not fetch the first part twice: only the bytes from the
    // offset on are sent.
    EXPECT_EQ(requests[1].bodyBytesSent, image.size() - offset);
    EXPECT_TRUE(monotone(calls.progress));
    EXPECT_EQ(calls.progress.back(), (DownloadProgress{image.size(), 1.0}));
    EXPECT_EQ(leftovers().size(), 1);
}

TEST_F(DownloadTest, StalledTransferTimesOutAndResumes)
{
    const QByteArray image = TestFiles::randomBytes(1024 * 1024);
    // The first answer stops after 300,000 bytes and holds its connection
    // open until the client gives up. The limit is long enough that only that
    // held stall reaches it: the resumed request, which a busy machine may
    // keep waiting a while for its first bytes, never does.
    Reply stall = Reply::resumable(image, std::nullopt);
    stall.stallAfter = 300000;
    server.script("/image.dmg", {stall, Reply::resumable(image, std::nullopt)});
    UrlSession::Configuration quick = trusting();
    quick.timeoutForRequest = 2s;
    // The shorter limit has to be in place before start() takes its session.
    makeSession(quick);

    const QUrl file = await(start("/image.dmg"));
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
    EXPECT_EQ(calls.reconnecting, 1);
    // The offset is exact, as all 300,000 bytes had time to reach the file before the limit ran
    // out.
    EXPECT_EQ(server.requests().value(1).header("Range").value_or(""), "bytes=300000-");
}

TEST_F(DownloadTest, ResumedRequestAnsweredWithTheWholeImageIsAccepted)
{
    const QByteArray image = TestFiles::randomBytes(500000);
    // The second answer ignores the range and sends everything from the first byte. The 200,000
    // bytes already held must be dropped; appending to them would give a file of 700,000 bytes.
    server.script("/image.dmg", {Reply::resumable(image, 200000), Reply::ok(image)});
    const QUrl file = await(start("/image.dmg"));
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
    EXPECT_EQ(server.requests().value(1).bodyBytesSent, image.size());
}

TEST_F(DownloadTest, RestartWithoutResumeDataKeepsTheBestFraction)
{
    const QByteArray image = TestFiles::randomBytes(2 * 1024 * 1024);
    Reply cut = Reply::ok(image);
    cut.cutAfter = image.size() / 2;
    server.script("/image.dmg", {cut, Reply::ok(image)});

    const QUrl file = await(start("/image.dmg"));
    settle();
    EXPECT_EQ(TestFiles::read(file.toLocalFile()), image);
    // The broken answer gave nothing to resume from, so the second request asks for the whole
    // image.
    EXPECT_FALSE(server.requests().value(1).header("Range").has_value());
    EXPECT_EQ(server.requests().value(1).bodyBytesSent, image.size());
    ASSERT_FALSE(calls.progress.empty());
    EXPECT_TRUE(monotone(calls.progress));
    // Some reading of the second request came in below the first's best; it
    // did not pull the fraction back. (The first request ends up to a read
    // window short of its cut at one half.)
    const auto best = std::find_if(calls.progress.begin(), calls.progress.end(),
                                   [](const DownloadProgress &p) { return p.done >= 0.4; });
    ASSERT_NE(best, calls.progress.end());
    // The first request can reach at most one half. If the first reading past 0.4 were far above
    // that, the progress of the first request would never have been reported.
    EXPECT_LE(best->done, 0.51);
}

// Without a stated length there is no fraction to compute, so size and fraction stay zero from the
// first reading to the last, even once the image is complete.
TEST_F(DownloadTest, UnknownSizeReportsNothingDone)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    Reply reply = Reply::ok(image);
    reply.withoutLength = true;
    server.script("/image.dmg", {reply});
    EXPECT_EQ(TestFiles::read(await(start("/image.dmg")).toLocalFile()), image);
    settle();
    ASSERT_FALSE(calls.progress.empty());
    for (const DownloadProgress &p : calls.progress)
        EXPECT_EQ(p, (DownloadProgress{0, 0.0}));
}

TEST_F(DownloadTest, GivesUpAfterTheLastRetry)
{
    Reply cut = Reply::ok(TestFiles::randomBytes(100000));
    cut.cutAfter = 1000;
    // A script with one reply serves it again for each further request, so every attempt is cut in
    // the same way.
    server.script("/image.dmg", {cut});
    try {
        await(start("/image.dmg"));
        FAIL();
    } catch (const URLError &error) {
        // When the retries are used up, the caller gets the last network error itself and not the
        // general download failure that a refused status gives.
        EXPECT_EQ(error.code(), URLError::networkConnectionLost);
    }
    // Four delays mean four reconnections and, with the first request, five requests in all.
    EXPECT_EQ(calls.reconnecting, 4);
    EXPECT_EQ(server.count("/image.dmg"), 5);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(DownloadTest, NoDelaysMeansNoRetry)
{
    Reply cut = Reply::ok(TestFiles::randomBytes(100000));
    cut.cutAfter = 1000;
    server.script("/image.dmg", {cut});
    try {
        // An empty list of delays leaves only the first request, and its error goes straight to
        // the caller.
        await(start("/image.dmg", {}));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::networkConnectionLost);
    }
    EXPECT_EQ(calls.reconnecting, 0);
    EXPECT_EQ(server.count("/image.dmg"), 1);
}

TEST_F(DownloadTest, PausesFollowTheDelays)
{
    Reply cut = Reply::ok(TestFiles::randomBytes(10000));
    cut.cutAfter = 10;
    server.script("/image.dmg", {cut});
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(await(start("/image.dmg", {40ms, 80ms})), URLError);
    // The two pauses add up to 40 + 80 = 120 ms. Only the lower bound is checked, as a busy
    // machine may take any time longer.
    EXPECT_GE(clock.elapsed(), 120);
    EXPECT_EQ(calls.reconnecting, 2);
    EXPECT_EQ(server.count("/image.dmg"), 3);
}

TEST_F(DownloadTest, CancelledTransferEndsAtOnceWithoutRetry)
{
    Reply stall = Reply::resumable(TestFiles::randomBytes(1024 * 1024), std::nullopt);
    stall.stallAfter = 1000;
    server.script("/image.dmg", {stall});
    std::stop_source stop;
    // The stop waits until the server has seen the request, so it meets a transfer under way and
    // not one that has yet to begin.
    stopWhen(stop, [this] { return server.count("/image.dmg") == 1; });
    QElapsedTimer clock;
    clock.start();
    try {
        await(start("/image.dmg", shortDelays, stop.get_token()));
        FAIL();
    } catch (const URLError &error) {
        // Cancellation arrives as a network error like a lost connection does, but its code must
        // keep it from being retried.
        EXPECT_EQ(error.code(), URLError::cancelled);
    }
    EXPECT_EQ(calls.reconnecting, 0);
    EXPECT_EQ(server.count("/image.dmg"), 1);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(DownloadTest, CancelledDuringAWriteLeavesNoFileAndNoThread)
{
    Reply stall = Reply::resumable(TestFiles::randomBytes(4 * 1024 * 1024), std::nullopt);
    stall.stallAfter = 3 * 1024 * 1024 / 2; // past the first write, then nothing
    server.script("/image.dmg", {stall});
    // The download's first write waits until the stop has been requested.
    std::binary_semaphore writing{0}, stopped{0};
    std::atomic<bool> first{true};
    UrlSession::Configuration configuration = trusting();
    configuration.beforeEachWrite = [&] {
        // exchange returns true just once, so only the first write waits and later ones pass
        // straight through.
        if (!first.exchange(false))
            return;
        writing.release();
        stopped.acquire();
    };
    makeSession(configuration);
    // Taken once the session is configured and before the download starts, so that only threads
    // started for the transfer come on top.
    const QStringList threadsBefore = threadNames();

    std::stop_source stop;
    auto download = start("/image.dmg", shortDelays, stop.get_token());
    // This blocks the test's thread without handling events, so the transfer has to reach its
    // first write on a thread of its own. The limit of ten seconds keeps a transfer that never
    // writes from hanging the test.
    const bool wrote = writing.try_acquire_for(10s);
    stop.request_stop();
    // Released before the assertion below: leaving the test early with the writer still waiting
    // would block its thread on a semaphore that is about to disappear.
    stopped.release();
    ASSERT_TRUE(wrote);
    QElapsedTimer clock;
    clock.start();
    try {
        await(std::move(download));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::cancelled);
    }
    EXPECT_EQ(calls.reconnecting, 0);
    EXPECT_EQ(server.count("/image.dmg"), 1);
    EXPECT_TRUE(leftovers().isEmpty());
    // A thread may need a moment to end after the result has arrived, so the names are read until
    // the count has come down and not just once.
    const QStringList threadsAfter = threadNamesOnceAtMost(threadsBefore.size());
    EXPECT_FALSE(threadsAfter.contains("UrlDownload"));
    EXPECT_LE(threadsAfter.size(), threadsBefore.size());
}

TEST_F(DownloadTest, CancelledPauseEndsAtOnce)
{
    Reply cut = Reply::resumable(TestFiles::randomBytes(100000), 1000);
    server.script("/image.dmg", {cut});
    std::stop_source stop;
    // The callback for reconnecting comes before the pause, so the stop falls into the pause and
    // not into a transfer.
    stopWhen(stop, [this] { return calls.reconnecting == 1; });
    QElapsedTimer clock;
    clock.start();
    // A pause no test would sit through: only the stop ends it.
    EXPECT_THROW(await(start("/image.dmg", {1h}, stop.get_token())), CancellationError);
    EXPECT_EQ(calls.reconnecting, 1);
    EXPECT_EQ(server.count("/image.dmg"), 1);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST(WatcherTest, FoldsReadingsIntoProgressThatOnlyGrows)
{
    struct Case {
        const char *name;
        std::vector<std::pair<qint64, qint64>> readings; // received, expected
        DownloadProgress last;
    };
    // The fraction is always taken against the largest size seen. After 100 of 1000, a reading of
    // 100 of 400 keeps the size at 1000 and the fraction at 0.1, not 0.25. After 500 of 1000, a
    // restart at 0 and 200 holds at 0.5, and only 700 moves it on to 0.7. A reading of 150 of 100
    // is capped at 1.0.
    const Case cases[] = {
        {"unknown size throughout", {{0, -1}, {500, -1}, {900, -1}}, {0, 0.0}},
        {"more than expected is capped", {{50, 100}, {150, 100}}, {100, 1.0}},
        {"the larger size wins", {{100, 1000}, {100, 400}}, {1000, 0.1}},
        {"a restart does not pull back", {{500, 1000}, {0, 1000}, {200, 1000}}, {1000, 0.5}},
        {"the restart passes the best", {{500, 1000}, {0, 1000}, {700, 1000}}, {1000, 0.7}},
    };
    for (const Case &c : cases) {
        std::vector<DownloadProgress> seen;
        AppInstall::Watcher watcher([&](DownloadProgress p) { seen.push_back(p); });
        for (const auto &[received, expected] : c.readings)
            watcher.update(received, expected);
        // Every reading is reported once, including those that change nothing.
        ASSERT_EQ(seen.size(), c.readings.size()) << c.name;
        EXPECT_EQ(seen.back(), c.last) << c.name;
        EXPECT_TRUE(monotone(seen)) << c.name;
    }
}

TEST(WatcherTest, FoldThatArrivesAfterTheWatcherIsGoneDoesNothing)
{
    int calls = 0;
    UrlSessionTask task;
    {
        AppInstall::Watcher watcher([&](DownloadProgress) { ++calls; });
        watcher.didCreateTask(task);
        // The reading is only queued at this point, and the watcher is destroyed before any event
        // is handled. Handling it later must not reach the dead watcher or its callback.
        task.setCounts(10, 100);
    }
    QCoreApplication::processEvents();
    // The task outlives its watcher and goes on counting, which must have no effect either.
    task.setCounts(20, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

TEST(WatcherTest, OnlyTheNewestTaskIsWatched)
{
    std::vector<DownloadProgress> seen;
    UrlSessionTask first, second;
    AppInstall::Watcher watcher([&](DownloadProgress p) { seen.push_back(p); });
    watcher.didCreateTask(first);
    watcher.didCreateTask(second);
    // This reading belongs to a task that has been replaced. If it counted, there would be two
    // reports and a fraction of 0.9; only 10 of 200, which is 0.05, may arrive.
    first.setCounts(90, 100);
    second.setCounts(10, 200);
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (DownloadProgress{200, 0.05}));
}

TEST(DownloadProgressTest, ReceivedIsTheSizeTimesTheFractionTruncatedAndNeverAboveTheTotal)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    struct Case {
        qint64 size;
        double done;
        qint64 received;
    };
    // The product is cut, not rounded: 1000 × 0.9999 = 999.9 gives 999, so the full size shows
    // only at 1.0. A size of 0 gives 0 whatever the fraction. Doubles just below 2^63 lie 1024
    // apart, so largest, largest - 100 and largest - 511 all become 2^63, one more than qint64 can
    // hold, and the result has to be held to the size.
    const Case cases[] = {
        {200, 0.25, 50},
        {0, 0.0, 0},
        {0, 0.7, 0},
        {1000, 0.9999, 999},
        {1000, 1.0, 1000},
        // Near the 64-bit limit the product rounds up past it; it is clamped.
        {largest, 1.0, largest},
        {largest - 100, 1.0, largest - 100},
        {largest - 511, 1.0, largest - 511},
    };
    for (const Case &c : cases) {
        const auto [received, total] = AppInstall::receivedOfTotal({c.size, c.done});
        EXPECT_EQ(received, c.received) << c.size << " × " << c.done;
        EXPECT_EQ(total, c.size);
    }
    const auto [half, total] = AppInstall::receivedOfTotal({largest, 0.5});
    // Only the range is checked, as a double cannot hold this size exactly. A conversion that
    // overflowed would show as a negative number or one above the total.
    EXPECT_GT(half, 0);
    EXPECT_LE(half, total);
}

namespace {

// A stand-in session that answers from a list of scripted outcomes.
class ScriptedSession : public AppInstall::DownloadSession {
public:
    // Used up in order, one for each request. An outcome returns a result or throws to make its
    // request fail.
    std::vector<std::function<DownloadResult()>> outcomes;
    QList<QByteArray> resumedWith; // "" for a fresh request
    // Lets an outcome act as the transfer would and report tasks to whoever is watching.
    UrlSessionTaskDelegate *delegate = nullptr; // of the latest request

    QCoro::Task<DownloadResult> download(QUrl, UrlSessionTaskDelegate *watcher, std::stop_token) override
    {
        // The request is recorded before next() runs, because next() takes its position from the
        // length of this list.
        resumedWith.append(QByteArray());
        delegate = watcher;
        co_return next();
    }
    QCoro::Task<DownloadResult> download(ResumeData resume, UrlSessionTaskDelegate *watcher, std::stop_token) override
    {
        resumedWith.append(resume.bytes());
        delegate = watcher;
        co_return next();
    }

private:
    // The newest request has the index size - 1. With more requests than outcomes, at() throws, so
    // an unexpected retry fails the test.
    DownloadResult next() { return outcomes.at(resumedWith.size() - 1)(); }
};

// The body is a real file because the download moves it to its final place. The name is fixed, so
// a second call in the same folder overwrites the first body.
DownloadResult fileWithStatus(const QString &folder, int status)
{
    const QString path = folder + "/scripted-body";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the scripted body");
    file.write("body");
    UrlResponse response;
    response.isHTTP = true;
    response.statusCode = status;
    return {QUrl::fromLocalFile(path), response};
}

} // namespace

TEST_F(NetworkTest, DownloadRunsAgainstAnyDownloadSession)
{
    ScriptedSession scripted;
    // Each failure decides how the next request is made. The first one carries "first", so the
    // second request resumes with it. The second carries nothing, so the third starts afresh and
    // does not fall back on "first". The last is a resumed request, which makes its 206
    // acceptable.
    scripted.outcomes = {
        [] () -> DownloadResult { throw DownloadError(URLError::timedOut, ResumeData::fromBytes("first")); },
        [] () -> DownloadResult { throw DownloadError(URLError::networkConnectionLost, std::nullopt); },
        [] () -> DownloadResult { throw DownloadError(URLError::networkConnectionLost, ResumeData::fromBytes("third")); },
        [this] { return fileWithStatus(tempPath(), 206); },
    };
    int reconnecting = 0;
    const QUrl file = await(AppInstall::download(QUrl("https://example.com/O.dmg"), scripted, shortDelays,
                                                 [&] { ++reconnecting; }, {}));
    EXPECT_EQ(scripted.resumedWith, (QList<QByteArray>{"", "first", "", "third"}));
    EXPECT_EQ(reconnecting, 3);
    EXPECT_TRUE(QFileInfo(file.toLocalFile()).fileName().startsWith("Ombrel-"));
    // The scripted body is no longer there under its old name: it was moved, not copied.
    EXPECT_EQ(leftovers(), QStringList{QFileInfo(file.toLocalFile()).fileName()});
}

// Only network errors lead to another request. Any other exception reaches the caller with its
// type unchanged, though four delays were available.
TEST_F(NetworkTest, DownloadPassesOtherErrorsOnAtOnce)
{
    ScriptedSession scripted;
    scripted.outcomes = {[]() -> DownloadResult { throw std::runtime_error("disk full"); }};
    int reconnecting = 0;
    EXPECT_THROW(await(AppInstall::download(QUrl("https://example.com/O.dmg"), scripted, shortDelays,
                                            [&] { ++reconnecting; }, {})),
                 std::runtime_error);
    EXPECT_EQ(reconnecting, 0);
    EXPECT_EQ(scripted.resumedWith.size(), 1);
}

TEST_F(NetworkTest, DownloadThatCannotBeMovedInPlaceFailsWithTheFileError)
{
    ScriptedSession scripted;
    scripted.outcomes = {[this] {
        DownloadResult result = fileWithStatus(tempPath(), 200);
        // The answer is a good one, but its file is gone by the time the download wants to move
        // it, so the move is what fails.
        QFile::remove(result.location.toLocalFile());
        return result;
    }};
    // The error of the file system comes through as it is, not turned into a download failure, and
    // is not retried.
    EXPECT_THROW(await(AppInstall::download(QUrl("https://example.com/O.dmg"), scripted, shortDelays, {}, {})),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(NetworkTest, ReadingsOfAFailedRequestThatArriveDuringThePauseAreNotReported)
{
    // The failed request's last reading is still queued when the download
    // pauses; it arrives during the pause, when it would read as the transfer
    // going on. It still counts towards the progress reported afterwards.
    ScriptedSession scripted;
    UrlSessionTask failed, resumed;
    // Set when the download announces its pause and cleared when the next request begins, so each
    // report can be sorted by when it arrived.
    bool pausing = false;
    std::vector<DownloadProgress> duringPause, afterwards;
    scripted.outcomes = {
        [&]() -> DownloadResult {
            scripted.delegate->didCreateTask(failed);
            // The reading is queued and the outcome throws before events are handled again, so it
            // can only be delivered during the pause of 200 ms.
            failed.setCounts(50, 100);
            throw DownloadError(URLError::networkConnectionLost, std::nullopt);
        },
        [&] {
            pausing = false;
            scripted.delegate->didCreateTask(resumed);
            // This is 10 of 100, below the 50 of 100 of the failed request. The report must still
            // say 0.5, which shows that the reading held back in the pause was folded in and not
            // lost.
            resumed.setCounts(10, 100);
            return fileWithStatus(tempPath(), 200);
        },
    };
    const QUrl file = await(AppInstall::download(
        QUrl("https://example.com/O.dmg"), scripted, {200ms}, [&] { pausing = true; },
        [&](DownloadProgress p) { (pausing ? duringPause : afterwards).push_back(p); }));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(duringPause.empty());
    ASSERT_FALSE(afterwards.empty());
    EXPECT_EQ(afterwards.back(), (DownloadProgress{100, 0.5}));
    QFile::remove(file.toLocalFile());
}
