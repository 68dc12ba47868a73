/*
 * Runs a loopback TLS server with one accepting thread and one further thread for each connection.
 * A connection's thread does the handshake and then lends the test's handler a Peer, whose calls
 * read and write through OpenSSL on a blocking socket. The threads meet in Shared, which holds the
 * TLS context, the stop flag and the request heads under a mutex. The end comes by setting the
 * flag and writing to a pipe that the accepting thread polls beside its listener, after which the
 * threads are joined.
 */
#include "RawTlsServer.h"

#include "LoopbackListener.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace TestSupport {

// Held by the server and by each connection's thread through a shared_ptr, so the context stays
// until the last of them lets go.
struct RawTlsServer::Shared {
    SSL_CTX *context = nullptr;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<QByteArray> requests;

    // SSL_CTX_free takes null, so this also holds when makeContext threw and context was never
    // set.
    ~Shared() { SSL_CTX_free(context); }
};

// Lives on the stack of the connection's thread, so a Peer, which only refers to it, must not be
// kept after the handler returns.
struct RawTlsServer::Peer::State {
    Shared &shared;
    SSL *ssl = nullptr;
    int socket = -1;
    bool closed = false;
};

namespace {

// OpenSSL writes to the socket without suppressing SIGPIPE, which would end the whole test program
// when the client has gone. Blocked in the calling thread, the signal does no harm and the write
// just fails.
void blockBrokenPipes()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Carries the identity from Qt to OpenSSL as PEM. Throws when a part cannot be read or put to use,
// having freed the context first.
SSL_CTX *makeContext(const TestCertificates &certificates, int onlyVersion)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context && onlyVersion) {
        // Versions before 1.2 need the lowest security level.
        SSL_CTX_set_security_level(context, 0);
        SSL_CTX_set_cipher_list(context, "DEFAULT@SECLEVEL=0");
        // The same version as lowest and highest leaves the handshake no other choice.
        SSL_CTX_set_min_proto_version(context, onlyVersion);
        SSL_CTX_set_max_proto_version(context, onlyVersion);
    }
    const QByteArray certificate = certificates.server.toPem();
    const QByteArray key = certificates.serverKey.toPem();
    // The BIO reads from the array's own memory without copying it, so certificate and key must
    // outlive the parsing below.
    BIO *certificateBio = BIO_new_mem_buf(certificate.constData(), int(certificate.size()));
    BIO *keyBio = BIO_new_mem_buf(key.constData(), int(key.size()));
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool ok = context && x509 && pkey && SSL_CTX_use_certificate(context, x509) == 1
        && SSL_CTX_use_PrivateKey(context, pkey) == 1;
    // The context took references of its own, so these go whether or not it worked; the free
    // functions accept null.
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("raw TLS server: identity");
    }
    return context;
}

} // namespace

// Reads in blocks until the blank line has come, so whatever followed it in the last block is kept
// too. A closed connection, an error or a second of silence (the socket's receive limit) gives an
// empty head, which is not recorded.
QByteArray RawTlsServer::Peer::readRequest()
{
    QByteArray head;
    char buffer[4096];
    while (!head.contains("\r\n\r\n") && !stopping()) {
        const int got = SSL_read(m_state.ssl, buffer, sizeof buffer);
        if (got <= 0)
            return {};
        head.append(buffer, got);
    }
    std::lock_guard lock(m_state.shared.mutex);
    m_state.shared.requests.push_back(head);
    return head;
}

bool RawTlsServer::Peer::write(QByteArrayView bytes)
{
    if (m_state.closed || stopping())
        return false;
    // SSL_write must not be called with no bytes, so an empty view counts as written without a
    // call.
    return bytes.isEmpty() || SSL_write(m_state.ssl, bytes.data(), int(bytes.size())) == int(bytes.size());
}

void RawTlsServer::Peer::closeCleanly()
{
    // A second call does nothing, and write() refuses from here on.
    if (std::exchange(m_state.closed, true))
        return;
    SSL_shutdown(m_state.ssl);
    ::shutdown(m_state.socket, SHUT_WR);
}

bool RawTlsServer::Peer::stopping() const
{
    return m_state.shared.stopping.load();
}

// The thread starts last because it uses the listener, the pipe and the context at once.
RawTlsServer::RawTlsServer(Handler handler, TestCertificates certificates, int onlyVersion)
    : m_certificates(std::move(certificates)), m_handler(std::move(handler)), m_shared(std::make_shared<Shared>())
{
    m_shared->context = makeContext(m_certificates, onlyVersion);
    m_listener = LoopbackListener::open(m_port, "raw TLS server");
    // No destructor runs for a constructor that throws, so the listener is closed by hand here.
    if (::pipe(m_wake) != 0) {
        ::close(m_listener);
        throw std::runtime_error("raw TLS server: cannot make its wake-up pipe");
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The accepting thread is joined before m_handlers is walked, since it is the one that adds to it;
// the descriptors are closed only when no thread polls them any more.
RawTlsServer::~RawTlsServer()
{
    m_shared->stopping = true;
    [[maybe_unused]] const auto written = ::write(m_wake[1], "x", 1);
    m_acceptor.join();
    for (std::thread &handler : m_handlers)
        handler.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QUrl RawTlsServer::url(const QByteArray &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port) + QString::fromUtf8(path));
}

std::vector<QByteArray> RawTlsServer::requests() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->requests;
}

void RawTlsServer::acceptLoop()
{
    while (true) {
        pollfd descriptors[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // With a client and the wake-up both waiting, the wake-up wins and the client is not
        // accepted.
        if (::poll(descriptors, 2, -1) < 0 || descriptors[1].revents)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Counted before the handshake, so connections() includes clients that then refuse the
        // certificate.
        ++m_connections;
        // A client that goes quiet does not hold the test's end.
        const timeval limit{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        m_handlers.emplace_back([this, socket, shared = m_shared] {
            blockBrokenPipes();
            Peer::State state{*shared};
            state.socket = socket;
            state.ssl = SSL_new(shared->context);
            SSL_set_fd(state.ssl, socket);
            if (SSL_accept(state.ssl) == 1) {
                Peer peer(state);
                m_handler(peer);
            }
            // Without a closing message unless the handler sent one.
            SSL_free(state.ssl);
            ::close(socket);
        });
    }
}

} // namespace TestSupport
