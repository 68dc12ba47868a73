#pragma once
// A TLS server on 127.0.0.1 that says exactly what a test makes it say, for
// answers no well-behaved server gives: endless interim answers, heads that
// end oddly, a connection cut without TLS's closing message. Each connection
// is handled on a thread of its own by the test's handler.

#include "TestCertificates.h"

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TestSupport {

class RawTlsServer {
public:
    // One accepted connection, its TLS handshake done.
    class Peer {
    public:
        // The request's head (up to its blank line); empty when none came.
        QByteArray readRequest();
        // False once the client has gone or the server is stopping.
        bool write(QByteArrayView bytes);
        // Ends with TLS's closing message.
        void closeCleanly();
        bool stopping() const;

        struct State;
        explicit Peer(State &state) : m_state(state) {}

    private:
        State &m_state;
    };
    using Handler = std::function<void(Peer &)>;

    // onlyVersion: the one TLS version it speaks (TLS1_1_VERSION...), even
    // one the machine's settings retire; 0 for what OpenSSL offers.
    explicit RawTlsServer(Handler handler, TestCertificates certificates = TestCertificates::make(),
                          int onlyVersion = 0);
    // Stops accepting and waits for the handlers (their writes fail from now on).
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer &) = delete;
    RawTlsServer &operator=(const RawTlsServer &) = delete;

    const TestCertificates &certificates() const { return m_certificates; }
    QUrl url(const QByteArray &path) const;
    int connections() const { return m_connections; }
    // The request heads received, in order.
    std::vector<QByteArray> requests() const;

    struct Shared;

private:
    void acceptLoop();

    TestCertificates m_certificates;
    Handler m_handler;
    std::shared_ptr<Shared> m_shared;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_handlers;
};

} // namespace TestSupport
