#include "platform/net/HttpStream.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int maximumRedirects = 50;
constexpr qsizetype headLimit = 64 * 1024;
constexpr qsizetype headRead = 16 * 1024;
// The body reaches the sink in blocks of this size (or what is left at the
// end). Writes of 256 KiB measured cheapest: larger ones make the kernel fill
// larger page-cache folios, which cost several times more processor time and
// vary widely from run to run; smaller ones cost more calls.
constexpr qsizetype blockSize = 256 * 1024;
constexpr int appTransportSecurityRequiresSecureConnection = -1022;
constexpr std::size_t readAhead = 128 * 1024;
// What came with a head always fits in the first block.
static_assert(headLimit + headRead <= blockSize);
// Progress is reported after this much more of the body, and whenever the
// stream is about to wait, so the latest counters are out while it waits.
constexpr qint64 reportStep = 64 * 1024;

struct Failed {
    int code;
};

int certificateCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return URLError::serverCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return URLError::serverCertificateNotYetValid;
    default:
        return URLError::serverCertificateUntrusted;
    }
}

struct FreeContext {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, FreeContext>;

Context makeContext(const QList<QSslCertificate> &extraAuthorities)
{
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        throw Failed{URLError::secureConnectionFailed};
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A body that ends with the connection may end without a TLS goodbye;
    // bodies of known length are checked by their length.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    // Several records per read from the socket, rather than two reads per
    // record (its header, then the rest).
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), readAhead);
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    X509_STORE_set_default_paths(store);
    for (const QSslCertificate &authority : extraAuthorities) {
        const QByteArray der = authority.toDer();
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *certificate = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    ERR_clear_error();
    return context;
}

// One connection: a socket, TLS over it when asked, and waits bounded by the
// limits and the wake-up descriptor.
class Connection {
public:
    Connection(const HttpStream::Settings &settings, Clock::time_point deadline, Clock::time_point &lastData,
               std::function<void()> beforeWait)
        : m_settings(settings), m_deadline(deadline), m_lastData(lastData), m_beforeWait(std::move(beforeWait)) {}
    ~Connection()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_socket >= 0)
            ::close(m_socket);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void open(const QUrl &url, SSL_CTX *tls)
    {
        const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        const int port = url.port(tls ? 443 : 80);
        connectTo(host, port);
        if (!tls)
            return;
        m_ssl = SSL_new(tls);
        if (!m_ssl || SSL_set_fd(m_ssl, m_socket) != 1)
            throw Failed{URLError::secureConnectionFailed};
        // The certificate must name the address or the host; a name that
        // cannot be set up to be checked ends the connection here.
        const bool address = !QHostAddress(QString::fromUtf8(host)).isNull();
        const bool named = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.constData()) == 1
                                   : SSL_set_tlsext_host_name(m_ssl, host.constData()) == 1
                && SSL_set1_host(m_ssl, host.constData()) == 1;
        if (!named)
            throw Failed{URLError::secureConnectionFailed};
        while (true) {
            ERR_clear_error();
            const int result = SSL_connect(m_ssl);
            if (result == 1)
                break;
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_WANT_READ)
                wait(POLLIN);
            else if (error == SSL_ERROR_WANT_WRITE)
                wait(POLLOUT);
            else {
                const long verified = SSL_get_verify_result(m_ssl);
                throw Failed{verified != X509_V_OK ? certificateCode(verified) : URLError::secureConnectionFailed};
            }
        }
    }

    void send(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            if (m_ssl) {
                std::size_t written = 0;
                ERR_clear_error();
                if (SSL_write_ex(m_ssl, bytes.constData() + sent, std::size_t(bytes.size() - sent), &written) == 1) {
                    sent += qsizetype(written);
                    continue;
                }
                const int error = SSL_get_error(m_ssl, 0);
                if (error == SSL_ERROR_WANT_READ)
                    wait(POLLIN);
                else if (error == SSL_ERROR_WANT_WRITE)
                    wait(POLLOUT);
                else
                    throw Failed{URLError::networkConnectionLost};
            } else {
                const ssize_t written = ::send(m_socket, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (written > 0)
                    sent += written;
                else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    wait(POLLOUT);
                else if (written < 0 && errno == EINTR)
                    continue;
                else
                    throw Failed{URLError::networkConnectionLost};
            }
        }
        m_lastData = Clock::now();
    }

    // Some bytes into buffer (waiting for them), or 0 at the end of the stream.
    qint64 receive(char *buffer, qint64 capacity)
    {
        while (true) {
            if (m_ssl) {
                std::size_t got = 0;
                ERR_clear_error();
                if (SSL_read_ex(m_ssl, buffer, std::size_t(capacity), &got) == 1) {
                    m_lastData = Clock::now();
                    return qint64(got);
                }
                const int error = SSL_get_error(m_ssl, 0);
                if (error == SSL_ERROR_WANT_READ)
                    wait(POLLIN);
                else if (error == SSL_ERROR_WANT_WRITE)
                    wait(POLLOUT);
                else if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                else
                    throw Failed{URLError::networkConnectionLost};
            } else {
                const ssize_t got = ::recv(m_socket, buffer, std::size_t(capacity), 0);
                if (got > 0) {
                    m_lastData = Clock::now();
                    return got;
                }
                if (got == 0)
                    return 0;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    wait(POLLIN);
                else if (errno != EINTR)
                    throw Failed{URLError::networkConnectionLost};
            }
        }
    }

private:
    void connectTo(const QByteArray &host, int port)
    {
        const QByteArray service = QByteArray::number(port);
        // IPv6 literals come bracketed in addresses.
        QByteArray name = host;
        if (name.startsWith('[') && name.endsWith(']'))
            name = name.mid(1, name.size() - 2);
        addrinfo *found = lookUp(name, service);
        const std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
        int code = URLError::cannotConnectToHost;
        for (addrinfo *address = found; address; address = address->ai_next) {
            const int s = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   address->ai_protocol);
            if (s < 0)
                continue;
            m_socket = s;
            if (::connect(s, address->ai_addr, address->ai_addrlen) == 0)
                return;
            if (errno == EINPROGRESS) {
                wait(POLLOUT);
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                    return;
            }
            ::close(s);
            m_socket = -1;
        }
        throw Failed{code};
    }

    // The addresses of a host. Names are looked up by the C library's own
    // helper while this thread waits as for data, so that cancellation and
    // the time limits end the lookup's wait at once; a lookup that can no
    // longer be called off finishes on its own, and its few bytes are given up.
    addrinfo *lookUp(const QByteArray &name, const QByteArray &service)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo *found = nullptr;
        if (getaddrinfo(name.constData(), service.constData(), &hints, &found) == 0 && found)
            return found;

        struct Lookup {
            QByteArray name, service;
            addrinfo hints{};
            gaicb request{};
        };
        auto lookup = std::make_unique<Lookup>();
        lookup->name = name;
        lookup->service = service;
        lookup->hints.ai_family = AF_UNSPEC;
        lookup->hints.ai_socktype = SOCK_STREAM;
        // No AI_ADDRCONFIG: on a machine with only a loopback address it
        // would hide "localhost" itself; an address that cannot be reached
        // fails at once and the next one is tried.
        lookup->request.ar_name = lookup->name.constData();
        lookup->request.ar_service = lookup->service.constData();
        lookup->request.ar_request = &lookup->hints;
        gaicb *requests[] = {&lookup->request};
        if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0)
            throw Failed{URLError::cannotFindHost};
        while (true) {
            const int state = gai_error(&lookup->request);
            if (state == 0 && lookup->request.ar_result)
                return lookup->request.ar_result;
            if (state != EAI_INPROGRESS)
                throw Failed{URLError::cannotFindHost};
            try {
                wait(0, std::chrono::milliseconds(10));
            } catch (const Failed &) {
                if (gai_cancel(&lookup->request) == EAI_NOTCANCELED)
                    lookup.release();
                else if (gai_error(&lookup->request) == 0 && lookup->request.ar_result)
                    freeaddrinfo(lookup->request.ar_result);
                throw;
            }
        }
    }

    // Waits until the socket is ready for events (or, with no events, for at
    // most the given time); throws timedOut when a limit is reached first,
    // cancelled when woken.
    void wait(short events, std::chrono::milliseconds atMost = std::chrono::milliseconds::max())
    {
        if (m_beforeWait)
            m_beforeWait();
        while (true) {
            if (m_settings.stop.stop_requested())
                throw Failed{URLError::cancelled};
            const Clock::time_point now = Clock::now();
            const Clock::time_point quietUntil = m_lastData + m_settings.limits.withoutData;
            const Clock::time_point until = std::min(quietUntil, m_deadline);
            if (now >= until)
                throw Failed{URLError::timedOut};
            const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(until - now), atMost);
            // With no events the socket takes no part (a negative descriptor is skipped).
            pollfd descriptors[2] = {{m_settings.wakeDescriptor, POLLIN, 0}, {events ? m_socket : -1, events, 0}};
            const int ready = ::poll(descriptors, 2,
                                     int(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
            if (ready < 0 && errno != EINTR)
                throw Failed{URLError::unknown};
            if (descriptors[0].revents)
                throw Failed{URLError::cancelled};
            if (ready > 0 && descriptors[1].revents)
                return; // errors and hang-ups show in the next read or write
            if (!events && ready == 0)
                return;
        }
    }

    const HttpStream::Settings &m_settings;
    Clock::time_point m_deadline;
    Clock::time_point &m_lastData;
    std::function<void()> m_beforeWait;
    int m_socket = -1;
    SSL *m_ssl = nullptr;
};

// Decodes a chunked body in place: payload bytes move down over the chunk
// framing, so what was read is what is written, without another buffer.
class ChunkDecoder {
public:
    bool finished() const { return m_state == State::done; }

    // Decodes the n raw bytes at data; the payload ends up at data; gives its size.
    qint64 decode(char *data, qint64 n)
    {
        qint64 in = 0, out = 0;
        while (in < n && m_state != State::done) {
            switch (m_state) {
            case State::size: {
                const char c = data[in++];
                if (c == '\n') {
                    if (!m_sawDigit)
                        throw Failed{URLError::badServerResponse};
                    m_state = m_size > 0 ? State::data : State::trailer;
                    m_lineEmpty = true;
                } else if (m_extension || c == '\r') {
                } else if (c == ';') {
                    m_extension = true;
                } else if (std::isxdigit(static_cast<unsigned char>(c))) {
                    if (m_size > (std::numeric_limits<qint64>::max() >> 4))
                        throw Failed{URLError::badServerResponse};
                    m_size = m_size * 16 + QByteArray(1, c).toInt(nullptr, 16);
                    m_sawDigit = true;
                } else if (c != ' ' && c != '\t') {
                    throw Failed{URLError::badServerResponse};
                }
                break;
            }
            case State::data: {
                const qint64 take = std::min(m_size, n - in);
                std::memmove(data + out, data + in, std::size_t(take));
                in += take;
                out += take;
                m_size -= take;
                if (m_size == 0)
                    m_state = State::dataEnd;
                break;
            }
            case State::dataEnd: {
                const char c = data[in++];
                if (c == '\n') {
                    m_state = State::size;
                    m_size = 0;
                    m_sawDigit = false;
                    m_extension = false;
                } else if (c != '\r') {
                    throw Failed{URLError::badServerResponse};
                }
                break;
            }
            case State::trailer: {
                const char c = data[in++];
                if (c == '\n') {
                    if (m_lineEmpty)
                        m_state = State::done;
                    m_lineEmpty = true;
                } else if (c != '\r') {
                    m_lineEmpty = false;
                }
                break;
            }
            case State::done:
                break;
            }
        }
        return out;
    }

private:
    enum class State { size, data, dataEnd, trailer, done };
    State m_state = State::size;
    qint64 m_size = 0;
    bool m_sawDigit = false;
    bool m_extension = false;
    bool m_lineEmpty = true;
};

struct Head {
    int status = 0;
    HeaderList headers;
    QByteArray rest; // body bytes read along with the head
};

// Reads a response head, starting with bytes already read.
Head readHead(Connection &connection, QByteArray bytes = {})
{
    char buffer[headRead];
    while (true) {
        qsizetype end = bytes.indexOf("\r\n\r\n");
        qsizetype separator = 4;
        if (end < 0) {
            end = bytes.indexOf("\n\n");
            separator = 2;
        }
        if (bytes.size() >= 5 && !bytes.startsWith("HTTP/"))
            throw Failed{URLError::badServerResponse};
        if (end >= 0) {
            Head head;
            const QList<QByteArray> lines = bytes.left(end).split('\n');
            const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
            bool ok = false;
            head.status = status.value(1).toInt(&ok);
            if (!ok || status.value(1).size() != 3)
                throw Failed{URLError::badServerResponse};
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                if (line.isEmpty())
                    continue;
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    throw Failed{URLError::badServerResponse};
                head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            head.rest = bytes.mid(end + separator);
            return head;
        }
        if (bytes.size() > headLimit)
            throw Failed{URLError::badServerResponse};
        const qint64 got = connection.receive(buffer, sizeof buffer);
        if (got == 0)
            throw Failed{URLError::networkConnectionLost};
        bytes.append(buffer, got);
    }
}

QByteArray requestText(const QUrl &url, const HeaderList &headers)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int port = url.port(secure ? 443 : 80);
    if (port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool agent = false;
    for (const auto &[name, value] : headers) {
        agent = agent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        text += name + ": " + value + "\r\n";
    }
    if (!agent)
        text += "User-Agent: Mozilla/5.0\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<QByteArray> headerOf(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// How the body's end is known.
struct Framing {
    bool chunked = false;
    std::optional<qint64> length; // none: the body ends with the connection
};

Framing framingOf(int status, const HeaderList &headers)
{
    if (status == 204 || status == 304)
        return {false, 0};
    if (const auto encoding = headerOf(headers, "Transfer-Encoding"); encoding && encoding->toLower().contains("chunked"))
        return {true, std::nullopt};
    std::optional<qint64> length;
    for (const auto &[key, value] : headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 n = value.trimmed().toLongLong(&ok);
        if (!ok || n < 0 || (length && *length != n))
            throw Failed{URLError::badServerResponse};
        length = n;
    }
    return {false, length};
}

bool isWeb(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

} // namespace

HttpStream::Result HttpStream::get(const UrlRequest &request, const Check &check, const Sink &sink,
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
    auto flush = [&]() -> int {
        if (filled == 0 || !sink)
            return 0;
        const int code = sink(block.get(), filled);
        filled = 0;
        return code;
    };

    try {
        Context tls;
        QUrl url = request.url;
        for (int redirects = 0;; ++redirects) {
            const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
            if (secure && !tls)
                tls = makeContext(m_settings.extraAuthorities);
            Connection connection(m_settings, deadline, lastData, report);
            connection.open(url, secure ? tls.get() : nullptr);
            connection.send(requestText(url, request.headers));
            Head head = readHead(connection);
            while (head.status >= 100 && head.status < 200 && head.status != 101)
                head = readHead(connection, head.rest); // an interim answer; the real one follows
            const auto location = headerOf(head.headers, "Location");
            if (isRedirect(head.status) && location) {
                const QUrl next = url.resolved(QUrl::fromEncoded(location->trimmed()));
                if (!next.isValid() || !isWeb(next))
                    throw Failed{URLError::unsupportedURL};
                if (secure && next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
                    throw Failed{appTransportSecurityRequiresSecureConnection};
                if (redirects == maximumRedirects)
                    throw Failed{URLError::httpTooManyRedirects};
                url = next;
                continue;
            }

            result.response.url = url;
            result.response.isHTTP = true;
            result.response.statusCode = head.status;
            result.response.headers = head.headers;
            result.hasResponse = true;
            const Framing framing = framingOf(head.status, head.headers);
            if (check) {
                if (const int code = check(result.response))
                    throw Failed{code};
            }

            block.reset(new char[blockSize]);
            ChunkDecoder chunks;
            auto take = [&](qint64 raw) {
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
                    if (const int code = flush())
                        throw Failed{code};
                }
                qint64 room = blockSize - filled;
                if (framing.length)
                    room = std::min(room, *framing.length - received);
                const qint64 got = connection.receive(block.get() + filled, room);
                if (got == 0) {
                    if (framing.chunked || framing.length)
                        throw Failed{URLError::networkConnectionLost};
                    break; // the body ends with the connection
                }
                take(got);
                if (received - reported >= reportStep)
                    report();
                // A fast server may never make us wait: cancellation is seen here too.
                if (m_settings.stop.stop_requested())
                    throw Failed{URLError::cancelled};
            }
            if (const int code = flush())
                throw Failed{code};
            report();
            return result;
        }
    } catch (const Failed &failed) {
        result.failure = failed.code;
        if (failed.code != URLError::cancelled)
            flush();
        report();
        return result;
    }
}
