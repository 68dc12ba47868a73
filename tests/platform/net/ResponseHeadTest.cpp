// The response head parser and the chunk decoder on their own, with the
// inputs that once got past them.

#include "platform/net/ChunkDecoder.h"
#include "platform/net/ResponseHead.h"
#include "platform/net/URLError.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

int refusal(const QByteArray &bytes)
{
    try {
        parseResponseHead(bytes);
    } catch (const URLError &error) {
        return error.code();
    }
    return 0;
}

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(OMBREL_SOURCE_DIR "/tests/platform/net/fixtures/") + QString::fromUtf8(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ResponseHead, EndsAtTheFirstBlankLineOfEitherForm)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray rest;
    };
    const Case cases[] = {
        {"CRLF", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody\r\n\r\nmore", "body\r\n\r\nmore"},
        {"bare LF before a CRLF pair in the body", "HTTP/1.1 200 OK\nA: 1\n\nX: y\r\n\r\nmore", "X: y\r\n\r\nmore"},
        {"CRLF lines, bare LF blank line", "HTTP/1.1 200 OK\r\nA: 1\r\n\nX: y\r\n\r\n", "X: y\r\n\r\n"},
        {"LF lines, CRLF blank line", "HTTP/1.1 200 OK\nA: 1\n\r\nX: y\n\n", "X: y\n\n"},
    };
    for (const Case &c : cases) {
        const auto head = parseResponseHead(c.bytes);
        ASSERT_TRUE(head.has_value()) << c.name;
        EXPECT_EQ(head->status, 200) << c.name;
        EXPECT_EQ(head->headers, (HeaderList{{"A", "1"}})) << c.name;
        EXPECT_EQ(head->rest, c.rest) << c.name;
    }
    EXPECT_FALSE(parseResponseHead("HTTP/1.1 200 OK\r\nA: 1\r\n").has_value());
}

TEST(ResponseHead, RefusesWhatNoServerMaySend)
{
    const std::pair<const char *, QByteArray> cases[] = {
        {"CR inside a value", "HTTP/1.1 200 OK\r\nETag: \"v1\"\rX-Injected: 1\r\n\r\n"},
        {"NUL inside a value", QByteArray("HTTP/1.1 200 OK\r\nETag: \"v\0\"\r\n\r\n", 33)},
        {"signed status", "HTTP/1.1 -20 OK\r\n\r\n"},
        {"signed status, found by fuzzing", fixture("head-signed-status")},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2p1\r\n"},
        {"line without a colon", "HTTP/1.1 200 OK\r\nnonsense\r\n\r\n"},
        {"head beyond the limit", "HTTP/1.1 200 OK\r\n" + QByteArray(responseHeadLimit, 'a')},
    };
    for (const auto &[name, bytes] : cases) {
        ASSERT_FALSE(bytes.isEmpty()) << name;
        EXPECT_EQ(refusal(bytes), URLError::badServerResponse) << name;
    }
}

TEST(ResponseHead, TwoDifferentLengthsAreRefused)
{
    UrlResponse response;
    response.statusCode = 200;
    response.headers = {{"Content-Length", "5"}, {"content-length", "5"}};
    EXPECT_EQ(bodyFraming(response).length, 5);
    response.headers = {{"Content-Length", "5"}, {"Content-Length", "4"}};
    EXPECT_THROW(bodyFraming(response), URLError);
}

TEST(ChunkDecoder, GivesThePayloadHoweverTheInputIsCut)
{
    const QByteArray encoded = "5;name=value\r\nhello\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: x\r\n\r\n";
    for (qsizetype piece : {qsizetype(1), qsizetype(3), encoded.size()}) {
        QByteArray bytes = encoded;
        ChunkDecoder decoder;
        QByteArray payload;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            const qsizetype n = std::min(piece, bytes.size() - at);
            payload.append(bytes.constData() + at, decoder.decode(bytes.data() + at, n));
        }
        EXPECT_EQ(payload, "hello0123456789abcdef") << piece;
        EXPECT_TRUE(decoder.finished()) << piece;
    }
    QByteArray bad = "zz\r\n";
    ChunkDecoder decoder;
    EXPECT_THROW(decoder.decode(bad.data(), bad.size()), URLError);
}
