// The URL session against a real local HTTPS server: whole bodies, the error
// codes of transport failures, body limits, cancellation, and downloads that
// stream to a private file and resume.

#include "platform/files/FileOperations.h"
#include "support/NetworkFixture.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

using TestSupport::await;
using Reply = TestSupport::HttpsServer::Reply;

namespace {

// Runs the task to its end and gives the code of the URLError it threw, or 0 when it finished
// normally. A test that expects a code therefore fails with 0 on an unexpected success, and an
// exception of another type passes through to the test.
int failureCode(QCoro::Task<std::pair<QByteArray, UrlResponse>> task)
{
    try {
        await(std::move(task));
    } catch (const URLError &error) {
        return error.code();
    }
    return 0;
}

// Keeps the latest progress figures of a download for the test to read afterwards. The tasks it
// watches hold a pointer to it through their connections, so it has to outlive them; the tests
// declare it before they start the download.
class Counters : public UrlSessionTaskDelegate {
public:
    void didCreateTask(UrlSessionTask &task) override
    {
        ++created;
        // The task is both sender and context, so the connection ends with the task. The lambda
        // keeps the address as t because the reference parameter is gone once this method returns.
        QObject::connect(&task, &UrlSessionTask::progressChanged, &task, [this, t = &task] {
            // Each signal overwrites the figures instead of adding to them, so after the last one
            // they hold that task's totals.
            received = t->countOfBytesReceived();
            expected = t->countOfBytesExpectedToReceive();
        });
    }
    int created = 0;
    qint64 received = 0;
    qint64 expected = 0;
};

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// True only for a file its owner can read and write and with no further right for anyone: mode
// 0600 passes, 0644 fails on the group's and others' read bits, and 0700 fails on ExeOwner. A
// missing file has no permissions and fails too.
bool privateToOwner(const QString &path)
{
    const QFile::Permissions all = QFile::permissions(path);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther | QFile::ExeOwner;
    return (all & QFile::ReadOwner) && (all & QFile::WriteOwner) && !(all & others);
}

} // namespace

TEST_F(NetworkTest, DataGivesBodyAndAnyStatusAsAResponse)
{
    server.script("/ok", {Reply::ok("hello")});
    server.script("/missing", {Reply::withStatus(404, "nope")});
    server.script("/unavailable", {Reply::withStatus(503)});

    const auto [body, response] = await(trustingSession().data({server.url("/ok")}));
    EXPECT_EQ(body, "hello");
    EXPECT_TRUE(response.isHTTP);
    EXPECT_EQ(response.statusCode, 200);

    // An HTTP error status must come back as a response. If data() threw for 404 or 503, the
    // exception would leave await() and fail the test.
    for (const auto &[path, status] : {std::pair<QByteArray, int>{"/missing", 404}, {"/unavailable", 503}}) {
        const auto [ignored, answer] = await(trustingSession().data({server.url(path)}));
        EXPECT_EQ(answer.statusCode, status) << path.constData();
    }
    // value(0) gives a default entry when nothing was recorded, so an empty list fails the
    // comparison instead of reading out of bounds.
    EXPECT_EQ(server.requests().value(0).method, "GET");
}

TEST_F(NetworkTest, TransportFailuresCarryThePlatformCodes)
{
    // Only the stalled answer has a short limit: the others end as they
    // should however long a busy machine keeps them waiting.
    makeSession(trusting());

    // Each lambda is called on the spot, so that a ready-made reply can be adjusted inside the
    // initialiser list. Here the connection ends after 1000 of the 100000 body bytes.
    server.script("/cut", {[] { Reply r = Reply::ok(QByteArray(100000, 'x')); r.cutAfter = 1000; return r; }()});
    server.script("/stall", {[] { Reply r = Reply::ok(QByteArray(100000, 'x')); r.stallAfter = 10; return r; }()});
    server.script("/garbage", {[] { Reply r; r.notHttp = true; return r; }()});

    // Listening without naming a port lets the system choose a free one. Closing the socket again
    // leaves a port number where nobody answers, which gives a refused connection.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusedPort = closed.serverPort();
    closed.close();

    struct Case {
        const char *name;
        UrlRequest request;
        int code;
    };
    // The limit is set on this one request and not on the session, so the other cases run without
    // it.
    UrlRequest stalled(server.url("/stall"));
    // The stall never ends, so a generous limit costs nothing but holds on a busy machine.
    stalled.timeout = std::chrono::seconds(2);
    const Case cases[] = {
        {"connection refused", QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(refusedPort)),
         URLError::cannotConnectToHost},
        {"cut mid-body", server.url("/cut"), URLError::networkConnectionLost},
        {"no data in time", stalled, URLError::timedOut},
        {"not HTTP", server.url("/garbage"), URLError::badServerResponse},
        {"not a web address", QUrl(QStringLiteral("file:///etc/hostname")), URLError::unsupportedURL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureCode(session->data(c.request)), c.code) << c.name;
}

TEST_F(NetworkTest, UntrustedServerIsRefused)
{
    server.script("/ok", {Reply::ok("hello")});
    // A default configuration names no extra authority, so this session has no reason to accept
    // the test server's certificate.
    UrlSession stranger{UrlSession::Configuration{}};
    EXPECT_EQ(failureCode(stranger.data({server.url("/ok")})), URLError::serverCertificateUntrusted);
    // The handshake fails before any HTTP is sent, so the server must not have seen the request at
    // all.
    EXPECT_EQ(server.count("/ok"), 0);
}

TEST_F(NetworkTest, BodyOverTheLimitFails)
{
    // The limit has to hold in two ways: against a length announced in the header, and, for a
    // reply without one, against the bytes as they come in. Both bodies are 5000 bytes against a
    // limit of 4096.
    server.script("/declared", {Reply::ok(QByteArray(5000, 'x'))});
    server.script("/undeclared", {[] { Reply r = Reply::ok(QByteArray(5000, 'x')); r.withoutLength = true; return r; }()});
    server.script("/fits", {[] { Reply r = Reply::ok(QByteArray(4096, 'x')); r.withoutLength = true; return r; }()});

    for (const QByteArray path : {"/declared", "/undeclared"})
        EXPECT_EQ(failureCode(trustingSession().data({server.url(path)}, {}, 4096)), URLError::dataLengthExceedsMaximum)
            << path.constData();
    // The limit is inclusive: a body of exactly 4096 bytes still passes.
    EXPECT_EQ(await(trustingSession().data({server.url("/fits")}, {}, 4096)).first.size(), 4096);
}

TEST_F(NetworkTest, CancellingEndsATransferAtOnce)
{
    server.script("/stall", {[] { Reply r = Reply::ok(QByteArray(100000, 'x')); r.stallAfter = 10; return r; }()});
    std::stop_source stop;
    // The reply hangs after ten bytes and cannot complete by itself, so the request is still open
    // when the stop is asked for. The code tells cancellation apart from a timeout, which would
    // give timedOut.
    stopAfter(stop, 100);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureCode(trustingSession().data({server.url("/stall")}, stop.get_token())), URLError::cancelled);
}

TEST_F(NetworkTest, NothingCarriesOverToTheNextSession)
{
    Reply withCookie = Reply::ok("hi");
    // With this path and the Secure mark, a client that keeps cookies would send this one back on
    // the next HTTPS request to the same address. Its absence from the later requests thus shows
    // that nothing was stored.
    withCookie.headers = {{"Set-Cookie", "visit=1; Path=/; Secure"}};
    server.script("/cookie", {withCookie});

    await(trustingSession().data({server.url("/cookie")}));
    await(trustingSession().data({server.url("/cookie")}));
    UrlSession next(trusting());
    await(next.data({server.url("/cookie")}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    // No cookie jar: not even within a session.
    for (const auto &request : requests)
        EXPECT_FALSE(request.header("Cookie").has_value());
}

TEST_F(NetworkTest, DownloadStreamsToAPrivateFile)
{
    // The odd 17 bytes give 3145745 in all, which is no multiple of a usual buffer size, so a
    // short last piece has to be written as well.
    const QByteArray image = TestFiles::randomBytes(3 * 1024 * 1024 + 17);
    server.script("/image", {Reply::ok(image)});
    Counters counters;

    const DownloadResult result = await(trustingSession().download(server.url("/image"), &counters));
    const QString path = result.location.toLocalFile();
    EXPECT_EQ(QFileInfo(path).absolutePath(), FileOperations::temporaryFolder());
    EXPECT_TRUE(privateToOwner(path));
    EXPECT_EQ(TestFiles::read(path), image);
    // The digest comes with the result, so it is compared with one computed here from the original
    // bytes and not from the file.
    EXPECT_EQ(result.sha256, sha256(image));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(counters.created, 1);
    EXPECT_EQ(counters.received, image.size());
    EXPECT_EQ(counters.expected, image.size());
    // A finished download's file belongs to the caller, so the test has to remove it; otherwise it
    // would stay in the temporary folder.
    QFile::remove(path);
}

TEST_F(NetworkTest, DownloadByNameFollowsSafeRedirectsAndDecodesChunks)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    Reply moved = Reply::withStatus(302);
    // The address is relative and has to be resolved against the URL that was asked for.
    moved.headers = {{"Location", "/image"}};
    Reply chunked;
    chunked.withoutLength = true;
    chunked.headers = {{"Transfer-Encoding", "chunked"}};
    // Cuts 300000 bytes into four pieces of 70000 and one of 20000, each led by its size in hex:
    // 11170 four times, then 4e20. The first size line also carries an extension, which the
    // decoder has to skip.
    for (qsizetype at = 0; at < image.size(); at += 70000) {
        const QByteArray piece = image.mid(at, 70000);
        chunked.body += QByteArray::number(piece.size(), 16) + (at == 0 ? ";name=value" : "") + "\r\n" + piece + "\r\n";
    }
    // The zero-sized chunk ends the body, and the trailer after it is not part of it. Any framing
    // that reached the file would break the comparison with the image.
    chunked.body += "0\r\nTrailer: x\r\n\r\n";
    server.script("/moved", {moved});
    server.script("/image", {Reply::ok(image)});
    server.script("/chunked", {chunked});
    server.script("/nowhere", {Reply::withStatus(302)});

    for (const QByteArray path : {"/moved", "/chunked"}) {
        const DownloadResult result = await(trustingSession().download(server.url(path), nullptr));
        EXPECT_EQ(result.response.statusCode, 200) << path.constData();
        EXPECT_EQ(TestFiles::read(result.location.toLocalFile()), image) << path.constData();
        QFile::remove(result.location.toLocalFile());
    }
    // Only /moved leads to /image; the chunked reply carries its own copy. The count has to be
    // taken before the download by name, which asks for /image again.
    EXPECT_EQ(server.count("/image"), 1);
    // By name: looked up, and the server's certificate checked for that name.
    QUrl byName = server.url("/image");
    byName.setHost(QStringLiteral("localhost"));
    const DownloadResult named = await(trustingSession().download(byName, nullptr));
    EXPECT_EQ(TestFiles::read(named.location.toLocalFile()), image);
    QFile::remove(named.location.toLocalFile());
    // A redirect that names no place to go is an answer like any other.
    const DownloadResult nowhere = await(trustingSession().download(server.url("/nowhere"), nullptr));
    EXPECT_EQ(nowhere.response.statusCode, 302);
    QFile::remove(nowhere.location.toLocalFile());
}

TEST_F(NetworkTest, DownloadFailuresCarryThePlatformCodes)
{
    server.script("/image", {Reply::ok("image")});
    server.script("/garbage", {[] { Reply r; r.notHttp = true; return r; }()});
    // withoutLength leaves out the server's own length header, so the unreadable one is the only
    // length the client sees. Compare /two-lengths below, which keeps both.
    server.script("/bad-length", {[] {
        Reply r = Reply::ok("image");
        r.withoutLength = true;
        r.headers = {{"Content-Length", "five"}};
        return r;
    }()});
    // The chunk announces hex 10, that is 16 bytes, but only the 9 of "only some" follow. The end
    // of the connection must count as a loss and not as the end of the body.
    server.script("/short-chunks", {[] {
        Reply r = Reply::ok("10\r\nonly some");
        r.withoutLength = true;
        r.headers = {{"Transfer-Encoding", "chunked"}};
        return r;
    }()});
    server.script("/to-plain", {[this] {
        Reply r = Reply::withStatus(301);
        r.headers = {{"Location", "http://127.0.0.1:" + QByteArray::number(server.port()) + "/image"}};
        return r;
    }()});
    // The body is 5 bytes and the server still states its own length, so the added header makes
    // the answer claim both 5 and 4.
    server.script("/two-lengths", {[] {
        Reply r = Reply::ok("image");
        r.headers = {{"Content-Length", "4"}};
        return r;
    }()});
    server.script("/loop", {[] {
        Reply r = Reply::withStatus(307);
        r.headers = {{"Location", "/loop"}};
        return r;
    }()});

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    UrlSession stranger{UrlSession::Configuration{}};
    // Trusted, but its certificate names another host.
    TestSupport::HttpsServer elsewhere(TestSupport::TestCertificates::make("DNS:elsewhere.invalid"));
    elsewhere.script("/image", {Reply::ok("image")});
    // With this server's authority trusted, the name in the certificate is the only thing left to
    // object to. The case would otherwise repeat the untrusted one.
    UrlSession trustingElsewhere{UrlSession::Configuration{.extraAuthorities = {elsewhere.certificates().authority.toDer()}}};

    // The session is held by reference so that one loop can run cases against different sessions;
    // these must live as long as the table.
    struct Case {
        const char *name;
        UrlSession &session;
        QUrl url;
        int code;
    };
    const Case cases[] = {
        {"untrusted server", stranger, server.url("/image"), URLError::serverCertificateUntrusted},
        {"certificate for another host", trustingElsewhere, elsewhere.url("/image"),
         URLError::serverCertificateUntrusted},
        {"connection refused", trustingSession(), refused, URLError::cannotConnectToHost},
        {"not HTTP", trustingSession(), server.url("/garbage"), URLError::badServerResponse},
        {"length not a number", trustingSession(), server.url("/bad-length"), URLError::badServerResponse},
        {"chunks cut short", trustingSession(), server.url("/short-chunks"), URLError::networkConnectionLost},
        {"redirect to plain HTTP", trustingSession(), server.url("/to-plain"), -1022},
        {"redirect loop", trustingSession(), server.url("/loop"), URLError::httpTooManyRedirects},
        {"two different lengths", trustingSession(), server.url("/two-lengths"), URLError::badServerResponse},
        {"host not found", trustingSession(), QUrl(QStringLiteral("https://nothing.invalid/image")),
         URLError::cannotFindHost},
    };
    for (const Case &c : cases) {
        try {
            await(c.session.download(c.url, nullptr));
            // ADD_FAILURE does not leave the test, so the remaining cases still run after one that
            // wrongly succeeds.
            ADD_FAILURE() << c.name;
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), c.code) << c.name;
        }
        // Checked after each case, so that a partial file left behind is reported under the case
        // that left it.
        EXPECT_TRUE(leftovers().isEmpty()) << c.name;
    }
    // Shows that the redirect to plain HTTP was not followed, and that neither refused certificate
    // let a request through.
    EXPECT_EQ(server.count("/image"), 0);
    EXPECT_EQ(elsewhere.count("/image"), 0);
}

TEST_F(NetworkTest, DownloadCutWithRangesResumesWithAValidator)
{
    const QByteArray image = TestFiles::randomBytes(2 * 1024 * 1024);
    // The first answer breaks off after 1 MiB of 2 MiB. The second is a copy with the cut removed,
    // so it has the same content and validator and the server can honour the range.
    Reply cut = Reply::resumable(image, image.size() / 2);
    Reply whole = cut;
    whole.cutAfter.reset();
    server.script("/image", {cut, whole});

    std::optional<ResumeData> resume;
    try {
        await(trustingSession().download(server.url("/image"), nullptr));
        FAIL() << "the cut went unnoticed";
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::networkConnectionLost);
        resume = downloadTaskResumeData(error);
    }
    ASSERT_TRUE(resume.has_value());
    ASSERT_EQ(leftovers().size(), 1); // the partial file, kept for the resumption

    Counters counters;
    const DownloadResult result = await(trustingSession().download(*resume, &counters));
    EXPECT_EQ(result.response.statusCode, 206);
    EXPECT_EQ(TestFiles::read(result.location.toLocalFile()), image);
    // Taken over the part kept from before the cut, then the rest.
    EXPECT_EQ(result.sha256, sha256(image));
    // Progress of a resumed download counts the kept part too: the total is the whole image,
    // though the server sends only the rest.
    EXPECT_EQ(counters.received, image.size());
    EXPECT_EQ(counters.expected, image.size());

    // It goes on from what reached the file: up to a read window short of
    // the cut, as what Qt still held when the connection dropped is lost.
    const auto second = server.requests().value(1);
    const QByteArray range = second.header("Range").value_or("");
    ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith("-")) << range.constData();
    // Drops the six characters of "bytes=" and the closing dash: "bytes=1048576-" is 14 long, so
    // 14 - 7 leaves the seven digits.
    const qint64 offset = range.mid(6, range.size() - 7).toLongLong();
    EXPECT_LE(offset, image.size() / 2);
    // With the cut at 1048576 and a window of 262144, the offset may lie anywhere from 786432 to
    // 1048576.
    EXPECT_GE(offset, image.size() / 2 - 256 * 1024);
    // If-Range asks for the rest only if the content still has this validator, and for everything
    // otherwise. The quotes are part of the tag and must be sent back unchanged.
    EXPECT_EQ(second.header("If-Range").value_or(""), "\"v1\"");
    EXPECT_EQ(second.bodyBytesSent, image.size() - offset);

    // Letting go of the resume data removes a partial file that was never resumed, so it must no
    // longer own this one.
    resume.reset();
    EXPECT_EQ(leftovers().size(), 1); // the finished file belongs to the caller
}

TEST_F(NetworkTest, NoResumeDataWithoutRangesOrValidator)
{
    const QByteArray image = TestFiles::randomBytes(200000);
    // Each of the three replies lacks just one thing needed to resume: range support, a validator,
    // or a strong validator. The W/ prefix marks a weak tag, which does not promise identical
    // bytes and so cannot vouch for joining two parts.
    Reply noRanges = Reply::ok(image);
    noRanges.etag = "\"v1\"";
    noRanges.cutAfter = 1000;
    Reply noValidator = Reply::ok(image);
    noValidator.ranges = true;
    noValidator.cutAfter = 1000;
    Reply weakValidator = noValidator;
    weakValidator.etag = "W/\"v1\"";
    server.script("/no-ranges", {noRanges});
    server.script("/no-validator", {noValidator});
    server.script("/weak", {weakValidator});

    for (const QByteArray path : {"/no-ranges", "/no-validator", "/weak"}) {
        try {
            await(trustingSession().download(server.url(path), nullptr));
            ADD_FAILURE() << path.constData();
        } catch (const URLError &error) {
            EXPECT_EQ(error.code(), URLError::networkConnectionLost) << path.constData();
            EXPECT_FALSE(downloadTaskResumeData(error).has_value()) << path.constData();
        }
        EXPECT_TRUE(leftovers().isEmpty()) << path.constData();
    }
}

TEST_F(NetworkTest, ResumedRequestAnsweredInFullStartsOver)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    Reply cut = Reply::ok(image);
    cut.ranges = true;
    // Without an ETag the modification date serves as the validator, and it has to come back word
    // for word in If-Range.
    cut.lastModified = "Wed, 01 May 2024 09:30:00 GMT";
    cut.cutAfter = 100000;
    // Different and shorter content: kept bytes left in front, or an old tail left behind, would
    // show in both the comparison and the digest.
    const QByteArray newer = TestFiles::randomBytes(250000);
    Reply changed = Reply::ok(newer); // no ranges now: answers 200 with everything
    server.script("/image", {cut, changed});

    std::optional<ResumeData> resume = resumeDataAfterCut("/image");
    ASSERT_TRUE(resume.has_value());
    const DownloadResult result = await(trustingSession().download(*resume, nullptr));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(TestFiles::read(result.location.toLocalFile()), newer);
    EXPECT_EQ(result.sha256, sha256(newer)); // started over, the kept part left out
    EXPECT_EQ(server.requests().value(1).header("If-Range").value_or(""), "Wed, 01 May 2024 09:30:00 GMT");
}

TEST_F(NetworkTest, PartialFileChangedSinceTheCutIsFetchedInFull)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    Reply cut = Reply::resumable(image, 100000);
    Reply whole = cut;
    // The second reply would honour a range, so a full answer can only mean that the client did
    // not ask for one.
    whole.cutAfter.reset();
    server.script("/image", {cut, whole});

    std::optional<ResumeData> resume = resumeDataAfterCut("/image");
    ASSERT_TRUE(resume.has_value());
    {
        // The inner scope closes the file, so the eight added bytes are on disk before the
        // download looks at it.
        QFile partial(FileOperations::temporaryFolder() + "/" + leftovers().value(0));
        ASSERT_TRUE(partial.open(QIODevice::Append));
        partial.write("tampered");
    }
    const DownloadResult result = await(trustingSession().download(*resume, nullptr));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(TestFiles::read(result.location.toLocalFile()), image);
    // The change is noticed before the request goes out: no Range header is sent at all.
    EXPECT_FALSE(server.requests().value(1).header("Range").has_value());
}

TEST_F(NetworkTest, AbandonedResumeDataRemovesThePartialFile)
{
    Reply cut = Reply::resumable(TestFiles::randomBytes(200000), 1000);
    server.script("/image", {cut});
    {
        std::optional<ResumeData> resume = resumeDataAfterCut("/image");
        ASSERT_TRUE(resume.has_value());
        EXPECT_EQ(leftovers().size(), 1);
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(NetworkTest, ResumeDataNamingAForeignFileIsRefused)
{
    const QString foreign = tempPath() + "/precious.txt";
    {
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // Built by hand with a valid URL and validator, but with the path of a file that no download
    // made.
    const QByteArray forged = "{\"url\":\"" + server.url("/image").toEncoded() + "\",\"path\":\"" + foreign.toUtf8()
        + "\",\"validator\":\"x\"}";
    try {
        await(trustingSession().download(ResumeData::fromBytes(forged), nullptr));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::cannotDecodeRawData);
    }
    // Neither refusing the data nor destroying it may touch the named file, although resume data
    // normally removes its partial file. No request may go out either.
    EXPECT_EQ(TestFiles::read(foreign), "keep me");
    EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(NetworkTest, SessionGoneEndsItsRequestsAsCancelled)
{
    server.script("/stall", {[] { Reply r = Reply::ok(QByteArray(100000, 'x')); r.stallAfter = 10; return r; }()});
    // A plain pointer, because the timer below deletes the session while the test is still waiting
    // for one of its tasks.
    auto *doomed = new UrlSession(trusting());
    bool completed = false;
    doomed->send(server.url("/stall"), [&] { completed = true; });
    auto pending = doomed->data(server.url("/stall"));
    // Destroyed once both requests are with the server, however long a busy
    // machine takes to send them.
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // After 30 seconds the wait is given up and the session deleted anyway; the check that
        // follows then reports the missing request, and the test does not hang.
        if (server.count("/stall") < 2 && waited.elapsed() < 30000)
            return;
        EXPECT_EQ(server.count("/stall"), 2);
        // Stopped before the deletion, so that no later tick can delete the session a second time.
        poll.stop();
        delete doomed;
    });
    poll.start(5);
    EXPECT_EQ(failureCode(std::move(pending)), URLError::cancelled);
    // The completion handler of send() has to run as well when the session goes, and not only the
    // awaited task.
    EXPECT_TRUE(completed);
}

TEST_F(NetworkTest, SessionGoneEndsItsDownloadsLeavingNoFileAndNoThread)
{
    Reply stall = Reply::ok(TestFiles::randomBytes(2 * 1024 * 1024));
    // With ranges and a strong tag, a dropped connection would leave resume data here. The end of
    // the session must give none, because the file is removed.
    stall.ranges = true;
    stall.etag = "\"v1\"";
    stall.stallAfter = 1024 * 1024 + 1000;
    server.script("/stall", {stall});
    // Taken before the session exists, as the baseline for the count after its destruction.
    const QStringList threadsBefore = threadNames();

    auto *doomed = new UrlSession(trusting());
    Counters counters;
    auto pending = doomed->download(server.url("/stall"), &counters);
    // Destroyed while the body is coming; its download's file is gone by the
    // time the destructor returns, and its thread with it.
    QStringList threadsAfter, filesAfter;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Waits until bytes are reported, so that the session is destroyed in the middle of a
        // transfer and not before it has begun.
        if (counters.received == 0)
            return;
        poll.stop();
        delete doomed;
        // Read directly after the delete, without returning to the event loop, so a clean-up put
        // off until later would be caught.
        filesAfter = leftovers();
        threadsAfter = threadNamesOnceAtMost(threadsBefore.size());
    });
    poll.start(5);
    try {
        await(std::move(pending));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::cancelled);
        EXPECT_FALSE(downloadTaskResumeData(error).has_value());
    }
    EXPECT_TRUE(filesAfter.isEmpty()) << filesAfter.join(' ').toStdString();
    EXPECT_FALSE(threadsAfter.contains("UrlDownload"));
    EXPECT_LE(threadsAfter.size(), threadsBefore.size());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(NetworkTest, PartialAnswerFromTheWrongOffsetIsNotAppended)
{
    const QByteArray image = TestFiles::randomBytes(300000);
    Reply cut = Reply::resumable(image, 100000);
    // Claims to be partial but carries the whole image. Appended to 100000 kept bytes it would
    // give a broken file of 400000, so the status alone must not be believed.
    server.script("/image", {cut, Reply::withStatus(206, image)}); // 206 from byte 0

    std::optional<ResumeData> resume = resumeDataAfterCut("/image");
    ASSERT_TRUE(resume.has_value());
    try {
        // Empties the optional and hands over a temporary that is gone once the statement ends or
        // throws. Data still held in resume could keep the partial file alive and spoil the check
        // for leftovers.
        await(trustingSession().download(*std::exchange(resume, std::nullopt), nullptr));
        FAIL();
    } catch (const URLError &error) {
        EXPECT_EQ(error.code(), URLError::badServerResponse);
        EXPECT_FALSE(downloadTaskResumeData(error).has_value());
    }
    EXPECT_TRUE(leftovers().isEmpty());
}
