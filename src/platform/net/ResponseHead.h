#pragma once
// An HTTP/1.1 response head as it arrives from the network: the status line
// and the header lines, and how the body that follows is framed. What is not
// a response head throws URLError badServerResponse.

#include "platform/net/UrlRequest.h"

#include <QByteArray>

#include <optional>

struct ResponseHead {
    int status = 0;
    HeaderList headers;
    QByteArray rest; // body bytes read along with the head
};

// A head longer than this is refused.
constexpr qsizetype responseHeadLimit = 64 * 1024;

// The head at the start of bytes; none while its end has not arrived.
std::optional<ResponseHead> parseResponseHead(const QByteArray &bytes);

// How the body's end is known.
struct BodyFraming {
    bool chunked = false;
    std::optional<qint64> length; // none: the body ends with the connection
};

BodyFraming bodyFraming(const UrlResponse &response);

// The declared body length; none when absent or not a number.
std::optional<qint64> contentLength(const UrlResponse &response);
// A Content-Length that is there but is no count: the end of the body
// cannot be known, so the response is refused rather than taken as whole.
bool hasUnparsableLength(const UrlResponse &response);

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;
};
// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> contentRange(const UrlResponse &response);
