#pragma once
// A real HTTPS server on 127.0.0.1 for tests and benchmarks. It runs on a
// thread of its own, listens on a free port with an identity issued by a
// certificate authority made for the run, answers each path from a script,
// and records every request it received.
//
// Each request to a path takes the next reply of that path's script; the last
// reply is repeated. Unscripted paths answer 404. Every reply closes its
// connection.

#include "TestCertificates.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace TestSupport {

class HttpsServer {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Reply {
        int status = 200;
        QByteArray body;
        QString file;             // when set, the body is this file, read as it is sent
        Headers headers;          // sent after the server's own
        bool ranges = false;      // "Accept-Ranges: bytes"; honours Range and If-Range
        QByteArray etag;          // sent as ETag when not empty
        QByteArray lastModified;  // sent as Last-Modified when not empty
        std::optional<qint64> cutAfter;   // close the connection after this many body bytes
        std::optional<qint64> stallAfter; // send this many body bytes, then nothing, keeping the connection
        bool notHttp = false;             // answer with something that is not HTTP at all
        bool withoutLength = false;       // no Content-Length: the body ends with the connection
        std::optional<QByteArray> contentLength;       // sent as Content-Length in place of the true length
        std::optional<std::chrono::milliseconds> drip; // send the body one piece per this interval
        qint64 dripPiece = 1;                          // the piece's size in bytes

        static Reply ok(QByteArray body) { Reply r; r.body = std::move(body); return r; }
        static Reply withStatus(int status, QByteArray body = {}) { Reply r; r.status = status; r.body = std::move(body); return r; }
        // The body with byte ranges and a strong validator, the connection cut
        // after that many body bytes when given: a download that can resume.
        static Reply resumable(QByteArray body, std::optional<qint64> cutAfter = std::nullopt,
                               QByteArray etag = "\"v1\"")
        {
            Reply r = ok(std::move(body));
            r.ranges = true;
            r.etag = std::move(etag);
            r.cutAfter = cutAfter;
            return r;
        }
    };

    struct Request {
        QByteArray method;
        QByteArray target;
        Headers headers;
        QByteArray body;
        qint64 bodyBytesSent = 0; // of the reply
        int connection = 0;       // the order in which its connection was accepted, from 1
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    // port 0 takes any free port.
    explicit HttpsServer(TestCertificates certificates = TestCertificates::make(), quint16 port = 0);
    ~HttpsServer();
    HttpsServer(const HttpsServer &) = delete;
    HttpsServer &operator=(const HttpsServer &) = delete;

    void script(const QByteArray &path, QList<Reply> replies);

    quint16 port() const { return m_port; }
    QString origin() const;
    QUrl url(const QByteArray &path) const;
    const TestCertificates &certificates() const { return m_certificates; }

    QList<Request> requests() const;
    int count(const QByteArray &path) const;

    // Turns the calling thread's event loop until n requests have been
    // answered in full (or cut), or the time is up; gives whether they were.
    bool waitForAnswered(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    class Worker;
    struct Shared;

private:
    TestCertificates m_certificates;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace TestSupport
