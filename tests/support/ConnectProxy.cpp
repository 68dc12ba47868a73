#include "ConnectProxy.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <stdexcept>

namespace TestSupport {

// Held through a shared_ptr by the proxy and by each handler thread. The mutex guards tunnels and
// heads; stopping is atomic and is read without it.
struct ConnectProxy::Shared {
    std::atomic<bool> stopping{false};
    int wake[2] = {-1, -1}; // readable once the proxy is stopping
    mutable std::mutex mutex;
    QStringList tunnels;
    std::vector<QByteArray> heads;

    ~Shared()
    {
        ::close(wake[0]);
        ::close(wake[1]);
    }
};

namespace {

// Checked before each read, so a head may pass the limit by less than one 4096-byte buffer.
constexpr qsizetype headLimit = 64 * 1024;

// Waits until socket is readable; false once the proxy is stopping.
bool waitReadable(int socket, const ConnectProxy::Shared &shared)
{
    pollfd descriptors[2] = {{socket, POLLIN, 0}, {shared.wake[0], POLLIN, 0}};
    while (::poll(descriptors, 2, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Stopping wins when both are ready. A closed or failed socket also counts as readable, and
    // the caller learns of it from recv.
    return !descriptors[1].revents;
}

bool sendAll(int socket, const char *bytes, qsizetype size)
{
    // send may take only part of the bytes, so it goes on from where it stopped. A size of 0
    // succeeds without a call, which the tunnel relies on when rest is empty.
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; a plain send would raise
        // SIGPIPE.
        const ssize_t sent = ::send(socket, bytes, std::size_t(size), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR)
                continue;
            return false;
        }
        bytes += sent;
        size -= sent;
    }
    return true;
}

bool sendAll(int socket, const QByteArray &bytes)
{
    return sendAll(socket, bytes.constData(), bytes.size());
}

// The request head (up to its blank line), the bytes after it in rest;
// empty when none came.
QByteArray readHead(int socket, const ConnectProxy::Shared &shared, QByteArray &rest)
{
    QByteArray bytes;
    char buffer[4096];
    // The search covers all bytes so far, not just the newest piece, so a blank line split between
    // two reads is still found.
    while (bytes.indexOf("\r\n\r\n") < 0 && bytes.size() < headLimit) {
        if (!waitReadable(socket, shared))
            return {};
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {};
        bytes.append(buffer, got);
    }
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    // For "CONNECT a:1 HTTP/1.1", a blank line and then "xy", end is 20: the head is the first 24
    // bytes and rest is "xy".
    rest = bytes.mid(end + 4);
    return bytes.left(end + 4);
}

// A connection to host:port, or -1.
int connectTo(const QByteArray &target)
{
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:443" gives port "443" and, without its brackets, host "::1". A target with no colon
    // or no host is turned down.
    const qsizetype colon = target.lastIndexOf(':');
    if (colon <= 0)
        return -1;
    QByteArray host = target.left(colon);
    const QByteArray port = target.mid(colon + 1);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
        return -1;
    int connected = -1;
    // Tries the addresses in turn until one connects, so a name with both an IPv6 and an IPv4
    // address is reached even if only one of them answers.
    for (addrinfo *address = found; address && connected < 0; address = address->ai_next) {
        const int s = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (s < 0)
            continue;
        if (::connect(s, address->ai_addr, address->ai_addrlen) == 0)
            connected = s;
        else
            ::close(s);
    }
    freeaddrinfo(found);
    return connected;
}

// Passes bytes both ways until either side closes or the proxy stops.
void relay(int client, int origin, const ConnectProxy::Shared &shared)
{
    char buffer[64 * 1024];
    while (true) {
        pollfd descriptors[3] = {{client, POLLIN, 0}, {origin, POLLIN, 0}, {shared.wake[0], POLLIN, 0}};
        if (::poll(descriptors, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (descriptors[2].revents)
            return;
        // Each piece is sent on in full before the next read, so one buffer serves both
        // directions. When one side ends, the relay ends for both.
        for (int side = 0; side < 2; ++side) {
            if (!descriptors[side].revents)
                continue;
            const int from = side == 0 ? client : origin;
            const int to = side == 0 ? origin : client;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(to, buffer, got))
                return;
        }
    }
}

void blockBrokenPipes()
{
    // The mask belongs to the calling thread alone, so the test's other threads keep their own
    // handling of SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void handle(int client, ConnectProxy::Answer answer, ConnectProxy::Shared &shared)
{
    QByteArray rest;
    const QByteArray head = readHead(client, shared, rest);
    if (head.isEmpty())
        return;
    // "CONNECT example.com:443 HTTP/1.1" gives the method as value(0) and the target as value(1).
    // value() gives an empty array past the end, so a short line needs no check of its own.
    const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
    {
        // Recorded before anything is sent, so a client that has its answer finds its request
        // already listed. The lock ends with this block and is not held while sockets are waited
        // on.
        std::lock_guard lock(shared.mutex);
        shared.heads.push_back(head);
        if (request.value(0) == "CONNECT")
            shared.tunnels.append(QString::fromLatin1(request.value(1)));
    }
    if (request.value(0) != "CONNECT") {
        sendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    switch (answer) {
    case ConnectProxy::Answer::refuse:
        sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    case ConnectProxy::Answer::askForCredentials:
        sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    case ConnectProxy::Answer::sendToPortal: {
        // A captive portal: its sign-in page in place of the tunnel, the
        // connection kept open as a web server keeps it.
        const QByteArray page = "<html><body>Sign in to use this network</body></html>";
        sendAll(client, "HTTP/1.1 302 Found\r\nLocation: http://portal.invalid/login\r\nContent-Type: text/html\r\n"
                        "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
        char buffer[4096];
        // Whatever the client sends is read and dropped; the connection closes only when the
        // client leaves or the proxy stops.
        while (waitReadable(client, shared) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        return;
    }
    case ConnectProxy::Answer::badGateway:
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    case ConnectProxy::Answer::hangUp:
        return;
    case ConnectProxy::Answer::dripHead:
    case ConnectProxy::Answer::endlessHead: {
        // One header line without end, until the client leaves or the proxy stops.
        const bool drip = answer == ConnectProxy::Answer::dripHead;
        // The drip sends one byte about every 20 ms, some 50 a second. The endless head sends 16
        // KiB pieces as fast as the client takes them.
        const QByteArray piece = drip ? QByteArray("a") : QByteArray(16 * 1024, 'a');
        if (!sendAll(client, "HTTP/1.1 200 Connection established\r\nX-Filler: "))
            return;
        while (!shared.stopping && sendAll(client, piece)) {
            if (drip) {
                // The pause waits on the wake-up pipe and not in a plain sleep, so stopping cuts
                // it short.
                pollfd wake{shared.wake[0], POLLIN, 0};
                ::poll(&wake, 1, 20);
            }
        }
        return;
    }
    case ConnectProxy::Answer::tunnel:
        break;
    }
    const int origin = connectTo(request.value(1));
    if (origin < 0) {
        sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // rest holds bytes the client sent straight after its head. They were already taken off the
    // socket, so they must reach the origin before the relay starts or they would be lost.
    if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(origin, rest))
        relay(client, origin, shared);
    ::close(origin);
}

} // namespace

ConnectProxy::ConnectProxy(Answer answer) : m_answer(answer), m_shared(std::make_shared<Shared>())
{
    m_listener = LoopbackListener::open(m_port, "proxy");
    // The destructor does not run when a constructor throws, so the listener is closed by hand on
    // this path.
    if (::pipe2(m_shared->wake, O_CLOEXEC) != 0) {
        ::close(m_listener);
        throw std::runtime_error("proxy: cannot make its wake-up pipe");
    }
    // Started last, because acceptLoop uses the listener and the pipe at once.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ConnectProxy::~ConnectProxy()
{
    // Set before the byte is written, so a thread woken by the pipe already sees the flag. Nobody
    // reads the byte, so the pipe stays readable for every thread that polls it.
    m_shared->stopping = true;
    [[maybe_unused]] const auto written = ::write(m_shared->wake[1], "x", 1);
    // The acceptor is the only thread that adds to m_handlers, so once it has ended the list can
    // be walked without a lock.
    m_acceptor.join();
    for (std::thread &handler : m_handlers)
        handler.join();
    ::close(m_listener);
}

QString ConnectProxy::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList ConnectProxy::tunnels() const
{
    // The copy is made while the lock is held, so the caller's list does not change under it.
    std::lock_guard lock(m_shared->mutex);
    return m_shared->tunnels;
}

std::vector<QByteArray> ConnectProxy::heads() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->heads;
}

void ConnectProxy::acceptLoop()
{
    while (true) {
        pollfd descriptors[2] = {{m_listener, POLLIN, 0}, {m_shared->wake[0], POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (descriptors[1].revents)
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // A peer that stops reading does not hold the test's end for long.
        const timeval limit{10, 0};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The handler takes copies of the socket, the answer and the shared pointer, and does not
        // touch the proxy object. Finished threads stay in m_handlers until the destructor joins
        // them.
        m_handlers.emplace_back([client, answer = m_answer, shared = m_shared] {
            blockBrokenPipes();
            handle(client, answer, *shared);
            ::close(client);
        });
    }
}

} // namespace TestSupport
