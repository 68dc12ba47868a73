#include "platform/net/Connection.h"

#include "platform/net/ResponseHead.h"
#include "platform/net/URLError.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

Connection::~Connection()
{
    if (m_ssl)
        SSL_free(m_ssl);
}

void Connection::open(const QUrl &url, SSL_CTX *tls, const std::optional<NetworkPolicy::Proxy> &proxy)
{
    const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    const int port = url.port(tls ? 443 : 80);
    if (proxy) {
        // A proxy that cannot be reached is a host that cannot be connected
        // to, whatever the reason.
        try {
            connectTo(proxy->host.toUtf8(), proxy->port);
        } catch (const URLError &failed) {
            if (failed.code() == URLError::cannotFindHost)
                throw URLError(URLError::cannotConnectToHost);
            throw;
        }
        tunnelTo(host, port);
    } else {
        connectTo(host, port);
    }
    if (!tls)
        return;
    m_ssl = SSL_new(tls);
    if (!m_ssl || SSL_set_fd(m_ssl, m_socket.get()) != 1)
        throw URLError(URLError::secureConnectionFailed);
    // The certificate must name the host (never the proxy); a name that
    // cannot be set up to be checked ends the connection here.
    if (!NetworkPolicy::checkNameInHandshake(m_ssl, host))
        throw URLError(URLError::secureConnectionFailed);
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
            throw URLError(NetworkPolicy::certificateCode(SSL_get_verify_result(m_ssl)));
        }
    }
}

void Connection::send(const QByteArray &bytes)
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
                throw URLError(URLError::networkConnectionLost);
        } else {
            const ssize_t written =
                ::send(m_socket.get(), bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written > 0)
                sent += written;
            else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                wait(POLLOUT);
            else if (written < 0 && errno == EINTR)
                continue;
            else
                throw URLError(URLError::networkConnectionLost);
        }
    }
    // The wait for the answer starts now.
    m_lastData = Clock::now();
}

// Some bytes into buffer (waiting for them), or 0 at the end of the stream.
qint64 Connection::receive(char *buffer, qint64 capacity)
{
    while (true) {
        if (m_ssl) {
            std::size_t got = 0;
            ERR_clear_error();
            if (SSL_read_ex(m_ssl, buffer, std::size_t(capacity), &got) == 1)
                return qint64(got);
            const int error = SSL_get_error(m_ssl, 0);
            if (error == SSL_ERROR_WANT_READ)
                wait(POLLIN);
            else if (error == SSL_ERROR_WANT_WRITE)
                wait(POLLOUT);
            else if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            else
                throw URLError(URLError::networkConnectionLost);
        } else {
            const ssize_t got = ::recv(m_socket.get(), buffer, std::size_t(capacity), 0);
            if (got >= 0)
                return got;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait(POLLIN);
            else if (errno != EINTR)
                throw URLError(URLError::networkConnectionLost);
        }
    }
}

// Asks the proxy connected to for a tunnel to host:port. The answer's head
// is read byte by byte up to its blank line, so that nothing of what the host
// sends through the tunnel is taken with it.
void Connection::tunnelTo(const QByteArray &host, int port)
{
    const QByteArray target = (host.contains(':') ? '[' + host + ']' : host) + ':' + QByteArray::number(port);
    send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    QByteArray bytes;
    std::optional<ResponseHead> head;
    while (!head) {
        checkLimits();
        char byte = 0;
        if (receive(&byte, 1) == 0)
            throw URLError(URLError::networkConnectionLost);
        bytes.append(byte);
        // Parsed once it could be judged: its start, its end, or too long.
        const bool ended = bytes.endsWith("\n\n") || bytes.endsWith("\n\r\n");
        if (!ended && bytes.size() != 5 && bytes.size() <= responseHeadLimit)
            continue;
        try {
            head = parseResponseHead(bytes);
        } catch (const URLError &) {
            throw URLError(URLError::cannotConnectToHost); // not an HTTP proxy
        }
    }
    if (head->status == 407)
        throw URLError(URLError::userAuthenticationRequired);
    if (head->status < 200 || head->status > 299)
        throw URLError(URLError::cannotConnectToHost);
}

void Connection::connectTo(const QByteArray &host, int port)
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
        m_socket.reset(s);
        if (::connect(s, address->ai_addr, address->ai_addrlen) == 0)
            return;
        if (errno == EINPROGRESS) {
            wait(POLLOUT);
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return;
        }
        m_socket.reset();
    }
    throw URLError(code);
}

// The addresses of a host. Names are looked up by the C library's own
// helper while this thread waits as for data, so that cancellation and
// the time limits end the lookup's wait at once; a lookup that can no
// longer be called off finishes on its own, and its few bytes are given up.
addrinfo *Connection::lookUp(const QByteArray &name, const QByteArray &service)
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
        throw URLError(URLError::cannotFindHost);
    while (true) {
        const int state = gai_error(&lookup->request);
        if (state == 0 && lookup->request.ar_result)
            return lookup->request.ar_result;
        if (state != EAI_INPROGRESS)
            throw URLError(URLError::cannotFindHost);
        try {
            wait(0, std::chrono::milliseconds(10));
        } catch (const URLError &) {
            if (gai_cancel(&lookup->request) == EAI_NOTCANCELED)
                lookup.release();
            else if (gai_error(&lookup->request) == 0 && lookup->request.ar_result)
                freeaddrinfo(lookup->request.ar_result);
            throw;
        }
    }
}

void Connection::checkLimits() const
{
    if (m_bounds.stop.stop_requested())
        throw URLError(URLError::cancelled);
    const Clock::time_point now = Clock::now();
    if (now >= m_bounds.deadline || now >= m_lastData + m_bounds.withoutData)
        throw URLError(URLError::timedOut);
}

// Waits until the socket is ready for events (or, with no events, for at
// most the given time); throws timedOut when a limit is reached first,
// cancelled when woken.
void Connection::wait(short events, std::chrono::milliseconds atMost)
{
    if (m_beforeWait)
        m_beforeWait();
    while (true) {
        if (m_bounds.stop.stop_requested())
            throw URLError(URLError::cancelled);
        const Clock::time_point now = Clock::now();
        const Clock::time_point quietUntil = m_lastData + m_bounds.withoutData;
        const Clock::time_point until = std::min(quietUntil, m_bounds.deadline);
        if (now >= until)
            throw URLError(URLError::timedOut);
        const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(until - now), atMost);
        // With no events the socket takes no part (a negative descriptor is skipped).
        pollfd descriptors[2] = {{m_bounds.wakeDescriptor, POLLIN, 0}, {events ? m_socket.get() : -1, events, 0}};
        const int ready = ::poll(descriptors, 2,
                                 int(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR)
            throw URLError(URLError::unknown);
        if (descriptors[0].revents)
            throw URLError(URLError::cancelled);
        if (ready > 0 && descriptors[1].revents)
            return; // errors and hang-ups show in the next read or write
        if (!events && ready == 0)
            return;
    }
}
