// Downloads against servers that misbehave on purpose: endless interim
// answers, parts of the file passed off as the rest of it, validators that
// would inject a header, bodies cut without TLS's closing message, and a
// slow disk. Limits are set small; none of these may hang or hand back a
// file that is not the whole image.

#include "platform/files/FileOperations.h"
#include "support/NetworkFixture.h"
#include "support/RawTlsServer.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <thread>

using TestSupport::await;
using TestSupport::RawTlsServer;
using Reply = TestSupport::HttpsServer::Reply;

namespace {

// How a download ended.
struct Ended {
    int code = 0; // 0: it succeeded
    // Set only on a failure whose error carries resume data; a success leaves it empty.
    std::optional<ResumeData> resume;
    QByteArray body;
    UrlResponse response;
};

// Waits for the download and turns either outcome into a value, so a test can compare the code
// directly. On success the file is read and then removed here, so it cannot be mistaken for
// something the session left behind. On a URLError the body stays empty, which tests of refused
// answers rely on; any other exception passes through to the test.
Ended ending(QCoro::Task<DownloadResult> task)
{
    Ended ended;
    try {
        const DownloadResult result = await(std::move(task));
        ended.body = TestFiles::read(result.location.toLocalFile());
        ended.response = result.response;
        QFile::remove(result.location.toLocalFile());
    } catch (const URLError &error) {
        ended.code = error.code();
        ended.resume = downloadTaskResumeData(error);
    }
    return ended;
}

// The first byte a request asks for (0 without a Range).
qint64 rangeStart(const QByteArray &request)
{
    // Matches only the open-ended form, from the line break before the header to the one after it:
    // "Range: bytes=150000-" gives 150000, while a range with an end, such as "bytes=0-99", counts
    // as none and gives 0.
    const auto match = QRegularExpression(QStringLiteral("\\r\\nRange: bytes=(\\d+)-\\r\\n"),
                                          QRegularExpression::CaseInsensitiveOption)
                           .match(QString::fromLatin1(request));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Records what a task reports about its progress. The handler writes into this object, so it must
// outlive the task it is passed to.
class Counters : public UrlSessionTaskDelegate {
public:
    void didCreateTask(UrlSessionTask &task) override
    {
        // The task is also the context object, so the connection goes away with it.
        QObject::connect(&task, &UrlSessionTask::progressChanged, &task, [this, t = &task] {
            // A signal that repeats the last count adds nothing, so the length of the list is the
            // number of steps in the count and not the number of signals.
            if (received.empty() || received.back() != t->countOfBytesReceived())
                received.push_back(t->countOfBytesReceived());
            // Overwritten by each signal, so the test sees the last expectation; it stays -1 if no
            // signal came.
            expected = t->countOfBytesExpectedToReceive();
        });
    }
    std::vector<qint64> received;
    qint64 expected = -1;
};

} // namespace

class HostileServerTest : public NetworkTest {
protected:
    // Makes a session that accepts this server's own authority. The limit in all is an hour unless
    // a test passes a shorter one, so that a test ending in another way is not ended by this
    // limit.
    UrlSession &sessionTrusting(const RawTlsServer &raw, std::chrono::milliseconds inAll = std::chrono::hours(1))
    {
        UrlSession::Configuration configuration;
        configuration.extraAuthorities = {raw.certificates().authority.toDer()};
        configuration.timeoutForResource = inAll;
        return makeSession(configuration);
    }
};

TEST_F(HostileServerTest, EndlessInterimAnswersAreTimedOutAndCancelled)
{
    // Written many at a time, so that the client never has to wait for one.
    RawTlsServer raw([](RawTlsServer::Peer &peer) {
        peer.readRequest();
        // 400 answers of 25 bytes each make 10,000 bytes a write. The loop has no end of its own:
        // it stops when a write fails because the client has gone.
        const QByteArray interim = QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(400);
        while (peer.write(interim)) {
        }
    });

    QElapsedTimer clock;
    clock.start();
    // Something keeps arriving throughout, so what has to end this download is the limit of 300 ms
    // in all.
    EXPECT_EQ(ending(sessionTrusting(raw, std::chrono::milliseconds(300)).download(raw.url("/image"), nullptr)).code,
              URLError::timedOut);

    std::stop_source stop;
    // The first download made connection 1, so a count of 2 means that the second has reached the
    // server and the stop arrives while interim answers are pouring in. This session has an hour
    // in all, which leaves the stop to end it.
    stopWhen(stop, [&] { return raw.connections() == 2; });
    clock.restart();
    EXPECT_EQ(ending(sessionTrusting(raw).download(raw.url("/image"), nullptr, stop.get_token())).code,
              URLError::cancelled);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostileServerTest, HeadBytesNeverRestartTheClockWithoutData)
{
    // A head line of 1 KiB every 20 ms: were its bytes data, the head would
    // reach its limit (a bad response) long before the limit in all.
    RawTlsServer raw([](RawTlsServer::Peer &peer) {
        peer.readRequest();
        const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
        if (!peer.write("HTTP/1.1 200 OK\r\n"))
            return;
        while (!peer.stopping() && peer.write(line))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    // This session only lends its configuration, with the trusted authority and the hour in all.
    // The session under test adds a limit of 400 ms without data, so a timeout here comes from
    // that limit and not from the one in all.
    UrlSession &quick = sessionTrusting(raw);
    UrlSession::Configuration configuration = quick.configuration();
    configuration.timeoutForRequest = std::chrono::milliseconds(400);
    UrlSession &session = makeSession(configuration);
    EXPECT_EQ(ending(session.download(raw.url("/image"), nullptr)).code, URLError::timedOut);
    // The same rule for a small request. ending() takes only downloads, so the error is caught
    // here, and returning normally counts as a failure.
    try {
        await(session.data({raw.url("/release")}));
        ADD_FAILURE() << "a head that never ends was taken";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::timedOut);
    }
}

TEST_F(HostileServerTest, TimeLimitHoldsWhileDataKeepsComing)
{
    // A body dripping 40 bytes, one every 40 ms, against a limit of 300 ms in all.
    Reply drip = Reply::ok(QByteArray(40, 'x'));
    // The whole body would take about 40 x 40 = 1600 ms, while the gap between two bytes stays far
    // below the limit. Only a limit that data does not restart can end this after 300 ms, with
    // some seven bytes sent.
    drip.drip = std::chrono::milliseconds(40);
    server.script("/drip", {drip});
    UrlSession::Configuration quick = trusting();
    quick.timeoutForResource = std::chrono::milliseconds(300);
    EXPECT_EQ(ending(makeSession(quick).download(server.url("/drip"), nullptr)).code, URLError::timedOut);
    // Fewer than 40 bytes sent shows that the client left in the middle of the body, not after
    // reading all of it.
    EXPECT_LT(server.requests().value(0).bodyBytesSent, 40);
}

TEST_F(HostileServerTest, SlowDiskReachesTheTimeLimit)
{
    // One block and a little more: the first write outlasts the limit in
    // all, and the rest of the body is there by the time it returns, so the
    // stream never has to wait for data again.
    server.script("/image", {Reply::ok(TestFiles::randomBytes(256 * 1024 + 1000))});
    std::atomic<int> writes = 0;
    UrlSession::Configuration slow = trusting();
    slow.timeoutForResource = std::chrono::milliseconds(1000);
    // The hook runs before a block is written. Sleeping 1500 ms in the first call carries the
    // download past its limit of 1000 ms while it is busy with the disk and not waiting for the
    // network.
    slow.beforeEachWrite = [&] {
        if (++writes == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    EXPECT_EQ(ending(makeSession(slow).download(server.url("/image"), nullptr)).code, URLError::timedOut);
    // A second call would mean the last bytes were still written after the limit had passed, so
    // the limit has to be looked at between blocks too.
    EXPECT_EQ(writes.load(), 1);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostileServerTest, CancelWithTheBodyBufferedWritesNoFurtherBlock)
{
    server.script("/image", {Reply::ok(TestFiles::randomBytes(8 * 1024 * 1024))});
    std::stop_source stop;
    std::atomic<int> writes = 0;
    UrlSession::Configuration configuration = trusting();
    // The stop is requested from inside the first write's hook, so that one block may still be
    // written. With 8 MiB on its way there is plenty more to write, and a count of 1 shows the
    // stop was noticed before the next block even though data was at hand.
    configuration.beforeEachWrite = [&] {
        if (++writes == 1) {
            // Let the server fill the connection before the stop comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        }
    };
    EXPECT_EQ(ending(makeSession(configuration).download(server.url("/image"), nullptr, stop.get_token())).code,
              URLError::cancelled);
    EXPECT_EQ(writes.load(), 1);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostileServerTest, ProgressKeepsArrivingDuringADownload)
{
    Reply drip = Reply::ok(QByteArray(30, 'x'));
    drip.drip = std::chrono::milliseconds(30);
    server.script("/drip", {drip});
    Counters counters;
    EXPECT_EQ(ending(trustingSession().download(server.url("/drip"), &counters)).code, 0);
    // Checked with ASSERT because back() on an empty vector is undefined.
    ASSERT_FALSE(counters.received.empty());
    EXPECT_EQ(counters.received.back(), 30);
    // The body takes about 30 x 30 = 900 ms. Several bytes may be reported in one step, so the
    // test asks for five different counts and not for thirty.
    EXPECT_GE(counters.received.size(), 5u);
}

// A server of an image of `size` bytes: the first answer is 200, with ranges
// and a strong validator, cut after half the body; later answers are made by
// `resumed` from the first byte the request asks for.
class ImageServer {
public:
    using Answer = std::function<void(RawTlsServer::Peer &, const QByteArray &image, qint64 from)>;
    // The handler holds a pointer to this object, so the object has to stay where it was made; the
    // atomic member already rules out copying and moving it.
    ImageServer(QByteArray image, Answer resumed)
        : m_image(std::move(image)), m_resumed(std::move(resumed)),
          m_raw([this](RawTlsServer::Peer &peer) { serve(peer); })
    {
    }
    RawTlsServer &raw() { return m_raw; }
    const QByteArray &image() const { return m_image; }

    // Builds an answer's head up to and including the blank line. It adds no length of its own, so
    // a caller can announce one that disagrees with the body it sends.
    static QByteArray head(int status, const QList<QByteArray> &lines)
    {
        QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
        for (const QByteArray &line : lines)
            text += line + "\r\n";
        return text + "Connection: close\r\n\r\n";
    }

private:
    void serve(RawTlsServer::Peer &peer)
    {
        const QByteArray request = peer.readRequest();
        // The count decides which answer is given, whatever the path: the first request gets the
        // cut image and each later one goes to the test's own answer. A server therefore serves
        // one cut and its resumption, and a new case needs a new server.
        if (m_answers++ == 0) {
            peer.write(head(200, {"Accept-Ranges: bytes", "ETag: \"v1\"",
                                  "Content-Length: " + QByteArray::number(m_image.size())}));
            // For an image of 300000 bytes, 150000 are sent although the head announced 300000.
            peer.write(m_image.left(m_image.size() / 2));
            return; // cut, without TLS's closing message
        }
        m_resumed(peer, m_image, rangeStart(request));
        // Closing properly leaves the ranges and lengths as the only thing wrong with a resumed
        // answer; a missing closing message would be a failure by itself.
        peer.closeCleanly();
    }

    QByteArray m_image;
    Answer m_resumed;
    std::atomic<int> m_answers = 0;
    // Declared last so that it is made after the members its handler uses and destroyed before
    // them.
    RawTlsServer m_raw;
};

TEST_F(HostileServerTest, OnlyTheRestOfTheFileCompletesAResumedDownload)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    const QByteArray n = QByteArray::number(image.size());
    auto number = [](qint64 v) { return QByteArray::number(v); };
    struct Case {
        const char *name;
        ImageServer::Answer answer;
        int code;
    };
    const Case cases[] = {
        {"a hundred bytes passed off as the rest",
         [&](RawTlsServer::Peer &peer, const QByteArray &bytes, qint64 from) {
             // Asked to go on from 150000, this answers "bytes 150000-150099/300000" with 100
             // bytes. The range and the length agree with each other, but the part stops short of
             // the last byte, 299999, so the answer itself is refused.
             peer.write(ImageServer::head(206, {"Content-Range: bytes " + number(from) + "-" + number(from + 99) + "/" + n,
                                                "Content-Length: 100"}));
             peer.write(bytes.mid(from, 100));
         },
         URLError::badServerResponse},
        {"the rest announced, a hundred bytes sent",
         [&](RawTlsServer::Peer &peer, const QByteArray &bytes, qint64 from) {
             // Here the range is right, "bytes 150000-299999/300000", and the length of 100
             // matches what is sent. Only comparing the range with the bytes received shows that
             // 149900 are missing, which counts as a lost connection.
             peer.write(ImageServer::head(206, {"Content-Range: bytes " + number(from) + "-" + number(bytes.size() - 1)
                                                    + "/" + n,
                                                "Content-Length: 100"}));
             peer.write(bytes.mid(from, 100));
         },
         URLError::networkConnectionLost},
        {"the rest, its total unknown",
         [&](RawTlsServer::Peer &peer, const QByteArray &bytes, qint64 from) {
             peer.write(ImageServer::head(206, {"Content-Range: bytes " + number(from) + "-" + number(bytes.size() - 1)
                                                    + "/*",
                                                "Content-Length: " + number(bytes.size() - from)}));
             peer.write(bytes.mid(from));
         },
         0},
    };
    for (const Case &c : cases) {
        ImageServer server(image, c.answer);
        UrlSession &session = sessionTrusting(server.raw());
        const Ended cut = ending(session.download(server.raw().url("/image"), nullptr));
        ASSERT_EQ(cut.code, URLError::networkConnectionLost) << c.name;
        // The resume data is dereferenced below, so a case without it has to stop here.
        ASSERT_TRUE(cut.resume.has_value()) << c.name;
        Counters counters;
        const Ended resumed = ending(session.download(*cut.resume, &counters));
        EXPECT_EQ(resumed.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(resumed.body, image) << c.name;
            // The whole image is expected, not the part's length.
            EXPECT_EQ(counters.expected, image.size()) << c.name;
        }
        ASSERT_EQ(server.raw().requests().size(), 2u) << c.name;
        // A start above 0 proves that the second request really continued the kept part; a fresh
        // request would make the case meaningless.
        EXPECT_GT(rangeStart(server.raw().requests()[1]), 0) << c.name;
    }
}

TEST_F(HostileServerTest, NoResumeDataBeforeTheFirstBodyByte)
{
    // Cut right after the head: a retry has nothing to continue, so it is a
    // fresh request and a 206 answering it is not taken for the rest.
    Reply cut = Reply::resumable(TestFiles::randomBytes(100000), 0);
    server.script("/image", {cut});
    const Ended ended = ending(trustingSession().download(server.url("/image"), nullptr));
    EXPECT_EQ(ended.code, URLError::networkConnectionLost);
    EXPECT_FALSE(ended.resume.has_value());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(HostileServerTest, ValidatorThatCouldInjectAHeaderIsNeverSentBack)
{
    const QByteArray image = TestFiles::randomBytes(100000);
    // CR and NUL spoil the whole head, so the answer is refused. Tab and escape let the download
    // run until it is cut after 1000 bytes, and only the resume data is withheld. The explicit
    // size of 6 keeps the NUL and the X after it in the array, and the literal with the escape is
    // split because "\x1b1" would be read as one longer hexadecimal number.
    const std::tuple<const char *, QByteArray, int> cases[] = {
        {"bare CR", "\"v1\"\rX-Injected: yes", URLError::badServerResponse},
        {"NUL", QByteArray("\"v1\"\0X", 6), URLError::badServerResponse},
        {"tab", "\"v\t1\"", URLError::networkConnectionLost},
        {"escape", "\"v\x1b" "1\"", URLError::networkConnectionLost},
    };
    for (const auto &[name, etag, code] : cases) {
        // Each case has a path of its own, "/bare-CR" for the first, so the answers scripted on
        // the shared server do not mix.
        const QByteArray path = "/" + QByteArray(name).replace(' ', '-');
        server.script(path, {Reply::resumable(image, 1000, etag)});
        const Ended ended = ending(trustingSession().download(server.url(path), nullptr));
        EXPECT_EQ(ended.code, code) << name;
        // Body bytes did arrive in the tab and escape cases, so it is the validator that rules out
        // resuming there.
        EXPECT_FALSE(ended.resume.has_value()) << name;
        EXPECT_TRUE(leftovers().isEmpty()) << name;
    }
}

TEST_F(HostileServerTest, BodyWithoutLengthEndsOnlyWithTlsClosingMessage)
{
    for (const bool clean : {true, false}) {
        RawTlsServer raw([clean](RawTlsServer::Peer &peer) {
            peer.readRequest();
            // With no Content-Length the body lasts until the connection closes. TLS's closing
            // message is then the only sign that tells a finished body from one cut on the way.
            peer.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            peer.write(QByteArray(1000, 'x'));
            if (clean)
                peer.closeCleanly();
        });
        const Ended ended = ending(sessionTrusting(raw).download(raw.url("/image"), nullptr));
        EXPECT_EQ(ended.code, clean ? 0 : int(URLError::networkConnectionLost)) << clean;
        EXPECT_EQ(ended.body, clean ? QByteArray(1000, 'x') : QByteArray()) << clean;
    }
}

TEST_F(HostileServerTest, HeadEndsAtABareLineFeedBlankLine)
{
    RawTlsServer raw([](RawTlsServer::Peer &peer) {
        peer.readRequest();
        // The blank line is two bare line feeds, and the 12 bytes after it are all body: "X: y" is
        // 4, the two CRLF pairs are 4 and "body" is 4. A parser that waited for CRLF CRLF would
        // take X for a header and find only 4 bytes of body.
        peer.write("HTTP/1.1 200 OK\nContent-Length: 12\n\nX: y\r\n\r\nbody");
        peer.closeCleanly();
    });
    const Ended ended = ending(sessionTrusting(raw).download(raw.url("/image"), nullptr));
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(ended.body, "X: y\r\n\r\nbody");
    EXPECT_FALSE(ended.response.header("X").has_value());
}

TEST_F(HostileServerTest, HostNamedOnlyInTheCommonNameIsRefused)
{
    TestSupport::HttpsServer commonNameOnly(TestSupport::TestCertificates::make("", "localhost"));
    commonNameOnly.script("/image", {Reply::ok("image")});
    // The server's authority is trusted, so the refusal has to come from the name and not from the
    // chain.
    UrlSession trustingIt{UrlSession::Configuration{.extraAuthorities = {commonNameOnly.certificates().authority.toDer()}}};
    QUrl byName = commonNameOnly.url("/image");
    // The address must use the very name in the certificate's common name; with another host the
    // refusal would prove nothing about common names.
    byName.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(ending(trustingIt.download(byName, nullptr)).code, URLError::serverCertificateUntrusted);
    // The same for a small request, before the request is sent.
    try {
        await(trustingIt.data({byName}));
        ADD_FAILURE() << "a certificate naming the host only as its common name was taken";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::serverCertificateUntrusted);
    }
    // Neither attempt reached the point of sending its request: the certificate is judged during
    // the handshake.
    EXPECT_EQ(commonNameOnly.count("/image"), 0);
}

TEST_F(HostileServerTest, RedirectAwayFromTheWebIsAnUnsupportedAddressEverywhere)
{
    Reply toFile = Reply::withStatus(302);
    toFile.headers = {{"Location", "file:///etc/hostname"}};
    server.script("/release", {toFile});
    EXPECT_EQ(ending(trustingSession().download(server.url("/release"), nullptr)).code, URLError::unsupportedURL);
    // A small request must report the same code as the download for the same redirect.
    try {
        await(trustingSession().data({server.url("/release")}));
        ADD_FAILURE() << "the redirect was taken as an answer";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::unsupportedURL);
    }
}

TEST_F(HostileServerTest, PartialAnswerToAResumptionThatAskedForNoRangeIsRefused)
{
    // The kept part changed, so the resumption asks for the whole file; a
    // 206 answering it is not taken for the image.
    const QByteArray image = TestFiles::randomBytes(300000);
    // The first answer is cut after 100000 bytes. The second carries the whole image, so its
    // status of 206 is what makes it unacceptable, not its content.
    server.script("/image", {Reply::resumable(image, 100000), Reply::withStatus(206, image)});
    const Ended cut = ending(trustingSession().download(server.url("/image"), nullptr));
    ASSERT_TRUE(cut.resume.has_value());
    {
        // The block closes the file before the download resumes, so the added bytes are on disk
        // when the kept part is checked.
        QFile partial(FileOperations::temporaryFolder() + "/" + leftovers().value(0));
        ASSERT_TRUE(partial.open(QIODevice::Append));
        partial.write("tampered");
    }
    const Ended resumed = ending(trustingSession().download(*cut.resume, nullptr));
    EXPECT_EQ(resumed.code, URLError::badServerResponse);
    EXPECT_FALSE(resumed.resume.has_value());
    // Confirms that the resumption asked for the whole file, which is what makes a partial answer
    // to it wrong.
    EXPECT_FALSE(server.requests().value(1).header("Range").has_value());
}
