#pragma once
// One connection of a download: the host's name looked up, a TCP socket
// (to the host, or to a proxy that opens a tunnel to it), TLS over it when
// asked, and every wait bounded by the time without data, the deadline and a
// wake-up descriptor that ends the wait as cancelled. Failures are thrown as
// URLError.

#include "platform/files/FileDescriptor.h"
#include "platform/net/NetworkPolicy.h"

#include <QByteArray>
#include <QUrl>

#include <openssl/ssl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

struct addrinfo;

class Connection {
public:
    using Clock = std::chrono::steady_clock;
    struct Bounds {
        std::chrono::milliseconds withoutData;
        Clock::time_point deadline;
        std::stop_token stop;     // ends the connection's waits as cancelled
        int wakeDescriptor = -1;  // readable once stop has been requested, to end a wait
    };

    // lastData is when the clock without data last started: when a request
    // was last sent here, or body bytes last came (the caller sets it for
    // those; the bytes of a head restart nothing). It is kept by the caller
    // across connections. beforeWait runs before each wait.
    Connection(Bounds bounds, Clock::time_point &lastData, std::function<void()> beforeWait)
        : m_bounds(std::move(bounds)), m_lastData(lastData), m_beforeWait(std::move(beforeWait)) {}
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects to the URL's host and port, through a tunnel of proxy when
    // given, with TLS to the host when tls is given.
    void open(const QUrl &url, SSL_CTX *tls, const std::optional<NetworkPolicy::Proxy> &proxy);
    void send(const QByteArray &bytes);
    // Some bytes into buffer (waiting for them), or 0 at the end of the stream.
    qint64 receive(char *buffer, qint64 capacity);
    // Throws cancelled once stop has been requested, timedOut once a limit
    // has been reached. Loops that may never wait (a server that answers as
    // fast as it can, a slow disk) call this on every turn.
    void checkLimits() const;

private:
    void connectTo(const QByteArray &host, int port);
    void tunnelTo(const QByteArray &host, int port);
    addrinfo *lookUp(const QByteArray &name, const QByteArray &service);
    void wait(short events, std::chrono::milliseconds atMost = std::chrono::milliseconds::max());

    Bounds m_bounds;
    Clock::time_point &m_lastData;
    std::function<void()> m_beforeWait;
    FileDescriptor m_socket;
    SSL *m_ssl = nullptr;
};
