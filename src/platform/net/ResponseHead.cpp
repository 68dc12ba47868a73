/*
 * Turns the raw bytes of an HTTP answer into a status, headers and leftover body bytes, then reads
 * from the headers how long the body is and which part of a file it holds. parseResponseHead keeps
 * no state between calls: it starts again from the first byte, so it must be given everything
 * received so far. The functions after it work on a finished UrlResponse. Faults in the head or
 * the framing throw, while contentLength and contentRange answer none and leave the decision to
 * their caller.
 */
#include "platform/net/ResponseHead.h"

#include "platform/net/URLError.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace {

// Where the head ends: the first blank line, whether its lines end in CRLF
// or a bare LF. Gives the head's length and that of the blank line's end.
std::optional<std::pair<qsizetype, qsizetype>> headEnd(const QByteArray &bytes)
{
    // Each newline is tried as the end of the last head line. For "HTTP/1.1 200 OK\r\n\r\nhi" the
    // first is at 16, followed by CRLF, giving {16, 3}: the head is 16 bytes and the body starts
    // at 19.
    for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
        if (bytes.size() > at + 1 && bytes[at + 1] == '\n')
            return std::pair{at, qsizetype(2)};
        if (bytes.size() > at + 2 && bytes[at + 1] == '\r' && bytes[at + 2] == '\n')
            return std::pair{at, qsizetype(3)};
    }
    return std::nullopt;
}

} // namespace

std::optional<ResponseHead> parseResponseHead(const QByteArray &bytes)
{
    // Checked before the end is looked for, so an answer in another protocol fails at once instead
    // of being waited on up to the limit.
    if (bytes.size() >= 5 && !bytes.startsWith("HTTP/"))
        throw URLError(URLError::badServerResponse);
    const auto end = headEnd(bytes);
    // An end found past the limit implies more bytes than the limit, so it throws below; none is
    // returned only while more input may still complete the head.
    if (!end || end->first > responseHeadLimit) {
        if (bytes.size() > responseHeadLimit)
            throw URLError(URLError::badServerResponse);
        return std::nullopt;
    }
    ResponseHead head;
    const QList<QByteArray> lines = bytes.left(end->first).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    // Three digits, nothing else ("-80" and "+20" read as numbers too).
    const QByteArray code = status.value(1);
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw URLError(URLError::badServerResponse);
    head.status = code.toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // A colon at 0 is a header without a name, refused like a line with no colon.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            throw URLError(URLError::badServerResponse);
        // A stray CR or a NUL would carry over into a header sent back
        // (a validator in If-Range): no such value is taken.
        if (line.contains('\r') || line.contains('\0'))
            throw URLError(URLError::badServerResponse);
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    head.rest = bytes.mid(end->first + end->second);
    return head;
}

BodyFraming bodyFraming(const UrlResponse &response)
{
    // These statuses have no body whatever their headers announce, so this comes before any header
    // is read.
    if (response.statusCode == 204 || response.statusCode == 304)
        return {false, 0};
    // Chunked framing wins over Content-Length, which is then not even looked at.
    if (const auto encoding = response.header("Transfer-Encoding");
        encoding && encoding->toLower().contains("chunked"))
        return {true, std::nullopt};
    std::optional<qint64> length;
    for (const auto &[key, value] : response.headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 n = value.trimmed().toLongLong(&ok);
        // Repeated lengths are accepted only when they agree: 5 and 5 give 5, while 5 and 6 leave
        // the body's end in doubt.
        if (!ok || n < 0 || (length && *length != n))
            throw URLError(URLError::badServerResponse);
        length = n;
    }
    return {false, length};
}

std::optional<qint64> contentLength(const UrlResponse &response)
{
    const auto text = response.header("Content-Length");
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool hasUnparsableLength(const UrlResponse &response)
{
    return response.header("Content-Length") && !contentLength(response);
}

std::optional<ContentRange> contentRange(const UrlResponse &response)
{
    const auto text = response.header("Content-Range");
    if (!text)
        return std::nullopt;
    const QByteArray value = text->trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray byteRange = value.mid(6).trimmed();
    const qsizetype dash = byteRange.indexOf('-');
    const qsizetype slash = byteRange.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    range.first = byteRange.left(dash).toLongLong(&ok);
    if (!ok || range.first < 0)
        return std::nullopt;
    range.last = byteRange.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || range.last < range.first)
        return std::nullopt;
    const QByteArray total = byteRange.mid(slash + 1);
    if (total != "*") {
        const qint64 value = total.toLongLong(&ok);
        // Last is inclusive, so a range ending at 199 needs a total of at least 200.
        if (!ok || value <= range.last)
            return std::nullopt;
        range.total = value;
    }
    return range;
}
