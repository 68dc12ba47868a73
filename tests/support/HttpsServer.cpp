/*
 * Serves scripted replies over TLS from an event loop on its own thread. The constructor moves a
 * worker to that thread and has it listen there; each socket the worker takes goes to a connection
 * object, which collects one request, draws a reply from the shared state and writes the body in
 * pieces as the socket drains. Scripts, recorded requests and the count of answered ones are read
 * and changed under one mutex, because the test's thread uses them too. Teardown runs on the
 * server's thread through a blocking call, and the thread is stopped only after that.
 */
#include "HttpsServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <stdexcept>

#include <atomic>

namespace TestSupport {

// Held by shared_ptr from the server, its worker and each connection, so it lasts as long as the
// last of them.
struct HttpsServer::Shared {
    mutable QMutex mutex;
    QHash<QByteArray, QList<Reply>> scripts;
    // Replies handed out per path since its script was set. It keeps growing past the script's
    // length, so take() clamps it.
    QHash<QByteArray, int> taken;
    QList<Request> requests;
    int answered = 0;
    // Atomic because connections number themselves without taking the mutex.
    std::atomic<int> accepted = 0;

    // Takes the next reply for path and records the request; gives its index.
    std::pair<Reply, int> take(const Request &request)
    {
        QMutexLocker lock(&mutex);
        QByteArray path = request.target;
        // Only the lookup drops the query: "/a?x=1" uses the script of "/a", while the recorded
        // request keeps its full target.
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);
        Reply reply = Reply::withStatus(404, "not found");
        const auto it = scripts.constFind(path);
        if (it != scripts.cend() && !it->isEmpty()) {
            // With a script of two replies, requests one, two and three get n = 0, 1, 2, and the
            // clamp to size - 1 turns these into replies 0, 1, 1.
            const int n = taken[path]++;
            reply = it->at(std::min<qsizetype>(n, it->size() - 1));
        }
        requests.append(request);
        // The index stays valid because requests are only ever appended.
        return {reply, int(requests.size() - 1)};
    }

    // Counts bytes when they are handed to the socket, which can be before the client has received
    // them.
    void sent(int index, qint64 bytes)
    {
        QMutexLocker lock(&mutex);
        requests[index].bodyBytesSent += bytes;
    }

    void done()
    {
        QMutexLocker lock(&mutex);
        ++answered;
    }
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 407: return "Proxy Authentication Required";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The largest piece pump() hands to the socket in one step.
constexpr qint64 chunk = 1024 * 1024;
// pump() stops adding pieces once this much is buffered. The check comes before a write, so the
// buffers can pass it by up to one chunk.
constexpr qint64 inFlightLimit = 8 * 1024 * 1024;

// One accepted connection: reads one request, sends the scripted reply.
class Connection : public QObject {
public:
    Connection(QSslSocket *socket, std::shared_ptr<HttpsServer::Shared> shared)
        : m_socket(socket), m_shared(std::move(shared))
    {
        m_request.connection = ++m_shared->accepted;
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this] { onReadable(); });
        // pump() measures the plain and the encrypted buffer together, so a drain of either may
        // make room for more.
        connect(socket, &QSslSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] { pump(); });
        // A client that leaves early still counts as answered if its request was taken. Deletion
        // is deferred because this runs inside a signal of the socket, which is a child of this
        // object.
        connect(socket, &QSslSocket::disconnected, this, [this] { finish(); deleteLater(); });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read here.
        if (socket->bytesAvailable() > 0)
            onReadable();
    }

private:
    void onReadable()
    {
        // One request per connection: whatever arrives once the reply has begun is read and
        // dropped.
        if (m_responding) {
            m_socket->readAll();
            return;
        }
        m_buffer += m_socket->readAll();
        if (!m_headParsed) {
            // The head may come in several reads, so the whole buffer is searched each time until
            // the blank line is there.
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            parseHead(m_buffer.left(end));
            m_buffer.remove(0, end + 4);
            m_headParsed = true;
        }
        // Without a Content-Length the expected size is 0 and the reply starts as soon as the head
        // is complete.
        if (m_buffer.size() < m_bodyLength)
            return;
        m_request.body = m_buffer.left(m_bodyLength);
        respond();
    }

    void parseHead(const QByteArray &head)
    {
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off. A missing
        // method or target becomes empty through value().
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        m_request.method = first.value(0);
        m_request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        m_bodyLength = m_request.header("Content-Length").value_or("0").toLongLong();
    }

    void respond()
    {
        m_responding = true;
        auto [reply, index] = m_shared->take(m_request);
        m_index = index;
        if (reply.notHttp) {
            m_socket->write("SSH-2.0-OpenSSH_9.2p1\r\nProtocol mismatch.\r\n");
            m_socket->disconnectFromHost();
            return;
        }

        // A file takes precedence over the body when a reply has both.
        qint64 total = reply.body.size();
        if (!reply.file.isEmpty()) {
            m_file.setFileName(reply.file);
            if (!m_file.open(QIODevice::ReadOnly)) {
                m_socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                m_socket->disconnectFromHost();
                return;
            }
            total = m_file.size();
        } else {
            m_body = reply.body;
        }

        int status = reply.status;
        qint64 start = 0;
        QByteArray head;
        const auto range = m_request.header("Range");
        const auto ifRange = m_request.header("If-Range");
        const QByteArray validator = !reply.etag.isEmpty() ? reply.etag : reply.lastModified;
        // Only the open-ended form "bytes=N-" is honoured. If the client sent If-Range it must
        // equal the validator, otherwise the whole body goes out with status 200.
        if (reply.ranges && status == 200 && range && range->startsWith("bytes=") && range->endsWith("-")
            && (!ifRange || *ifRange == validator)) {
            // The 7 is "bytes=" plus the final "-": "bytes=100-" has 10 characters, so 3 are
            // taken, giving 100. With a total of 500 the reply says "bytes 100-499/500" and sends
            // 400 bytes.
            const qint64 first = range->mid(6, range->size() - 7).toLongLong();
            if (first < total) {
                status = 206;
                start = first;
                head += "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(total - 1)
                    + "/" + QByteArray::number(total) + "\r\n";
            }
        } else if (status == 206) {
            // A scripted 206 describes the whole body as its range, whatever the request asked
            // for.
            head += "Content-Range: bytes 0-" + QByteArray::number(total - 1) + "/" + QByteArray::number(total)
                + "\r\n";
        }
        m_remaining = total - start;
        if (m_file.isOpen())
            m_file.seek(start);
        else
            m_body = m_body.mid(start);

        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
        // A scripted length wins even over withoutLength.
        if (reply.contentLength)
            out += "Content-Length: " + *reply.contentLength + "\r\n";
        else if (!reply.withoutLength)
            out += "Content-Length: " + QByteArray::number(m_remaining) + "\r\n";
        out += "Connection: close\r\n";
        if (reply.ranges)
            out += "Accept-Ranges: bytes\r\n";
        if (!reply.etag.isEmpty())
            out += "ETag: " + reply.etag + "\r\n";
        if (!reply.lastModified.isEmpty())
            out += "Last-Modified: " + reply.lastModified + "\r\n";
        out += head;
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "\r\n";
        m_socket->write(out);

        // Lowered only after the head was written, so the head still announces the full length: a
        // body of 1000 with cutAfter 300 promises 1000 bytes, delivers 300 and closes.
        if (reply.cutAfter)
            m_remaining = std::min(m_remaining, *reply.cutAfter);
        if (reply.stallAfter) {
            m_remaining = std::min(m_remaining, *reply.stallAfter);
            m_stall = true;
        }
        if (reply.drip) {
            // At least one byte, so that each tick brings the body nearer its end.
            m_dripPiece = std::max<qint64>(1, reply.dripPiece);
            m_drip = new QTimer(this);
            connect(m_drip, &QTimer::timeout, this, [this] { dripOne(); });
            m_drip->start(*reply.drip);
            return;
        }
        pump();
    }

    void dripOne()
    {
        // The close comes one tick after the last piece: 3 bytes in pieces of 2 take two ticks to
        // send and a third to close.
        if (m_closing || m_remaining <= 0) {
            m_drip->stop();
            if (!m_closing) {
                m_closing = true;
                finish();
                m_socket->disconnectFromHost();
            }
            return;
        }
        const qint64 n = std::min(m_dripPiece, m_remaining);
        const QByteArray piece = m_file.isOpen() ? m_file.read(n) : m_body.mid(m_offset, n);
        // Only m_body needs the offset; an open file keeps its own position.
        m_offset += piece.size();
        m_remaining -= piece.size();
        m_socket->write(piece);
        m_shared->sent(m_index, piece.size());
    }

    void pump()
    {
        // Before the reply starts, m_remaining is 0 and would look like a finished body, so
        // signals from the handshake must not get past this check. While dripping, the timer alone
        // writes.
        if (!m_responding || m_closing || m_drip)
            return;
        // Keeps a large file from being loaded into memory at once. The loop leaves when the
        // buffers are full, and the socket's written signals call it again.
        while (m_remaining > 0 && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < inFlightLimit) {
            const qint64 n = std::min(chunk, m_remaining);
            QByteArray piece;
            if (m_file.isOpen())
                piece = m_file.read(n);
            else
                piece = m_body.mid(m_offset, n);
            // A failed read or a file that has become shorter gives nothing; without this break
            // the loop would spin forever.
            if (piece.isEmpty())
                break;
            m_offset += piece.size();
            m_remaining -= piece.size();
            m_socket->write(piece);
            m_shared->sent(m_index, piece.size());
        }
        if (m_remaining <= 0 && !m_stall) {
            m_closing = true;
            finish();
            // Bytes still buffered are written before the socket closes.
            m_socket->disconnectFromHost();
        } else if (m_remaining <= 0 && m_stall) {
            // A stalled reply counts as answered once its bytes are queued, though the connection
            // stays open.
            finish();
        }
    }

    void finish()
    {
        // Reached from several places for the same reply, so it counts once. A negative index
        // means no request was taken, and such a connection is not counted.
        if (m_finished || m_index < 0)
            return;
        m_finished = true;
        m_shared->done();
    }

    QSslSocket *m_socket;
    std::shared_ptr<HttpsServer::Shared> m_shared;
    QByteArray m_buffer;
    bool m_headParsed = false;
    bool m_responding = false;
    bool m_closing = false;
    bool m_stall = false;
    bool m_finished = false;
    // Null unless the reply drips; pump() also uses it as the sign to stay out.
    QTimer *m_drip = nullptr;
    qint64 m_dripPiece = 1;
    qint64 m_bodyLength = 0;
    HttpsServer::Request m_request;
    int m_index = -1;
    QFile m_file;
    QByteArray m_body;
    qint64 m_offset = 0;
    qint64 m_remaining = 0;
};

} // namespace

// Lives on the server's thread and is the parent of the connections, which is how stop() finds
// them.
class HttpsServer::Worker : public QObject {
public:
    Worker(const TestCertificates &certificates, std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
    {
        // Qt reads the system's authorities on a first handshake: read here,
        // before a client starts a short clock against this server.
        [[maybe_unused]] static const auto system = QSslConfiguration::systemCaCertificates();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificates.server);
        tls.setPrivateKey(certificates.serverKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        m_server.setHandshakeTimeout(5000);
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections.
            while (m_server.hasPendingConnections()) {
                auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection());
                if (!socket)
                    continue;
                socket->setParent(nullptr);
                auto *connection = new Connection(socket, m_shared);
                connection->setParent(this);
            }
        });
    }

    // Gives the port in use, which the system picks when asked for 0; a result of 0 means
    // listening failed.
    quint16 listen(quint16 port)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return 0;
        return m_server.serverPort();
    }

    void stop()
    {
        m_server.close();
        // A copy, since deleting a child changes the parent's own list. m_server is in that list
        // too, but it is a member and must not be deleted here.
        const QObjectList connections = children();
        for (QObject *child : connections)
            if (child != &m_server)
                delete child;
    }

private:
    // Being a child makes it follow when the worker is moved to the server's thread.
    QSslServer m_server{this};
    std::shared_ptr<Shared> m_shared;
};

// Gives the first match, ignoring case.
std::optional<QByteArray> HttpsServer::Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

HttpsServer::HttpsServer(TestCertificates certificates, quint16 port)
    : m_certificates(std::move(certificates)), m_shared(std::make_shared<Shared>()), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("https-test-server"));
    m_thread->start();
    m_worker = new Worker(m_certificates, m_shared);
    m_worker->moveToThread(m_thread.get());
    // Blocking, so m_port is set before it is checked below. Listening on the worker's thread
    // makes the sockets belong to that thread.
    QMetaObject::invokeMethod(m_worker, [this, port] { m_port = m_worker->listen(port); }, Qt::BlockingQueuedConnection);
    // The destructor does not run when a constructor throws, so the worker and thread are ended
    // here.
    if (m_port == 0) {
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
}

HttpsServer::~HttpsServer()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] {
        w->stop();
        delete w;
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void HttpsServer::script(const QByteArray &path, QList<Reply> replies)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->scripts.insert(path, std::move(replies));
    // Starts the new script at its first reply, even if the path was requested before.
    m_shared->taken.remove(path);
}

QString HttpsServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

QUrl HttpsServer::url(const QByteArray &path) const
{
    return QUrl(origin() + QString::fromUtf8(path));
}

QList<HttpsServer::Request> HttpsServer::requests() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->requests;
}

int HttpsServer::count(const QByteArray &path) const
{
    int n = 0;
    for (const Request &request : requests()) {
        QByteArray target = request.target;
        if (const qsizetype q = target.indexOf('?'); q >= 0)
            target.truncate(q);
        n += target == path;
    }
    return n;
}

// n is a total since the server started, not since this call. The count is checked before the
// deadline, so a limit of zero still gets one look.
bool HttpsServer::waitForAnswered(int n, std::chrono::milliseconds limit) const
{
    QDeadlineTimer deadline(limit);
    while (true) {
        {
            // The lock ends before events are processed: a handler run there may call requests(),
            // which takes the same mutex.
            QMutexLocker lock(&m_shared->mutex);
            if (m_shared->answered >= n)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace TestSupport
