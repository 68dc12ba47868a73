#include "platform/net/HttpStream.h"

#include "platform/net/ChunkDecoder.h"
#include "platform/net/Connection.h"
#include "platform/net/NetworkPolicy.h"
#include "platform/net/ResponseHead.h"
#include "platform/net/TlsContext.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype headRead = 16 * 1024;
// The body reaches the sink in blocks of this size (or what is left at the
// end). Writes of 256 KiB measured cheapest: larger ones make the kernel fill
// larger page-cache folios, which cost several times more processor time and
// vary widely from run to run; smaller ones cost more calls.
constexpr qsizetype blockSize = 256 * 1024;
// What came with a head always fits in the first block.
static_assert(responseHeadLimit + headRead <= blockSize);
// Progress is reported after this much more of the body, and whenever the
// stream is about to wait, so the latest counters are out while it waits.
constexpr qint64 reportStep = 64 * 1024;

// Reads a response head, starting with bytes already read.
ResponseHead readHead(Connection &connection, QByteArray bytes = {})
{
    char buffer[headRead];
    while (true) {
        connection.checkLimits();
        if (auto head = parseResponseHead(bytes))
            return std::move(*head);
        const qint64 got = connection.receive(buffer, sizeof buffer);
        if (got == 0)
            throw URLError(URLError::networkConnectionLost);
        bytes.append(buffer, got);
    }
}

// Headers the stream writes itself: one the caller set would contradict them.
bool setByStream(const QByteArray &name)
{
    for (const char *own : {"Host", "Content-Length", "Transfer-Encoding", "Connection"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray requestText(const UrlRequest &request)
{
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool secure = NetworkPolicy::isSecure(url);
    const int port = url.port(secure ? 443 : 80);
    if (port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray text = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool agent = false;
    for (const auto &[name, value] : request.headers) {
        if (setByStream(name))
            continue;
        agent = agent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        text += name + ": " + value + "\r\n";
    }
    if (!agent)
        text += "User-Agent: Mozilla/5.0\r\n";
    if (!request.body.isEmpty() || (request.method != "GET" && request.method != "HEAD"))
        text += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text + request.body;
}

} // namespace

HttpStream::Result HttpStream::run(const UrlRequest &request, const Check &check, const Sink &sink,
                                   const Progress &progress)
{
    Result result;
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + m_settings.limits.inAll;
    Clock::time_point lastData = started;

    // The block written next; the body is read straight into it.
    std::unique_ptr<char[]> block;
    qint64 filled = 0;
    qint64 received = 0;
    qint64 reported = 0;
    auto report = [&] {
        if (progress && received != reported) {
            reported = received;
            progress(received);
        }
    };
    auto flush = [&]() -> std::optional<URLError> {
        if (filled == 0)
            return std::nullopt;
        auto failure = sink ? sink(block.get(), filled) : std::nullopt;
        filled = 0;
        return failure;
    };

    try {
        TlsContext tls;
        UrlRequest sent = request; // as rewritten by the redirects followed
        for (int redirects = 0;; ++redirects) {
            const QUrl &url = sent.url;
            const bool secure = NetworkPolicy::isSecure(url);
            if (secure && !tls) {
                tls = sharedTlsContext(m_settings.extraAuthorities);
                // Reading the system's authorities (once per program) is no
                // wait for the server: the time in all still counts it.
                lastData = Clock::now();
            }
            Connection connection({m_settings.limits.withoutData, deadline, m_settings.stop, m_settings.wakeDescriptor},
                                  lastData, report);
            connection.open(url, secure ? tls.get() : nullptr, NetworkPolicy::proxyFor(url));
            connection.send(requestText(sent));
            if (redirects == 0 && m_settings.sent)
                m_settings.sent();
            ResponseHead head = readHead(connection);
            // Interim answers; the real one follows. A server may send them
            // without end: readHead checks the limits and the stop each time.
            while (head.status >= 100 && head.status < 200 && head.status != 101)
                head = readHead(connection, head.rest);
            UrlResponse response{url, true, head.status, head.headers};
            const auto location = response.header("Location");
            // Followed as soon as its head is here: its body is nobody's.
            if (NetworkPolicy::isRedirect(head.status) && location) {
                const QUrl next = NetworkPolicy::redirectTarget(url, *location);
                if (redirects == NetworkPolicy::maximumRedirects)
                    throw URLError(URLError::httpTooManyRedirects);
                sent = NetworkPolicy::redirected(std::move(sent), head.status, next);
                continue;
            }

            result.response = std::move(response);
            result.hasResponse = true;
            const BodyFraming framing = bodyFraming(result.response);
            if (check) {
                if (auto failure = check(result.response))
                    throw std::move(*failure);
            }

            block.reset(new char[blockSize]);
            ChunkDecoder chunks;
            auto take = [&](qint64 raw) {
                // Body bytes, of any framing, are what the clock without data waits for.
                if (raw > 0)
                    lastData = Clock::now();
                const qint64 body = framing.chunked ? chunks.decode(block.get() + filled, raw) : raw;
                filled += body;
                received += body;
            };
            auto complete = [&] {
                return framing.chunked ? chunks.finished() : (framing.length && received >= *framing.length);
            };
            // What came with the head (never more than the head's limit).
            qint64 early = head.rest.size();
            if (framing.length)
                early = std::min(early, *framing.length);
            std::memcpy(block.get(), head.rest.constData(), std::size_t(early));
            take(early);
            report();
            while (!complete()) {
                if (filled == blockSize) {
                    if (auto failure = flush())
                        throw std::move(*failure);
                    // A slow disk may take longer than the limits allow.
                    connection.checkLimits();
                }
                qint64 room = blockSize - filled;
                if (framing.length)
                    room = std::min(room, *framing.length - received);
                const qint64 got = connection.receive(block.get() + filled, room);
                if (got == 0) {
                    if (framing.chunked || framing.length)
                        throw URLError(URLError::networkConnectionLost);
                    break; // the body ends with the connection
                }
                take(got);
                if (received - reported >= reportStep)
                    report();
                // A fast server may never make us wait: the stop and the limits
                // are seen here too.
                connection.checkLimits();
            }
            if (auto failure = flush())
                throw std::move(*failure);
            report();
            return result;
        }
    } catch (const URLError &failed) {
        result.failure = failed;
        if (failed.code() != URLError::cancelled)
            flush();
        report();
        return result;
    }
}
