#pragma once
// One request of a UrlSession in flight: feeds the body to a sink as it
// arrives, enforces the time without data and the time in all, ends at once
// when its stop token is triggered, and carries its failure as a URLError.
// Used by UrlSession only.

#include "platform/net/URLError.h"
#include "platform/net/UrlRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslError>
#include <QTimer>

#include <coroutine>
#include <optional>
#include <stop_token>

class UrlTransfer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds withoutData;
        std::chrono::milliseconds inAll;
    };
    // Both give nothing to go on, or the error to fail the transfer with.
    using ResponseCheck = std::function<std::optional<URLError>(const UrlResponse &)>;
    using Sink = std::function<std::optional<URLError>(const char *data, qint64 size)>;
    // Sends a request: the reply, which belongs to its manager; none when
    // the manager is gone.
    using Send = std::function<QNetworkReply *(const UrlRequest &)>;

    // Sends request, and each redirect the network policy allows. Deletes
    // the reply when abandoned; fails with cancelled when the reply's
    // manager deletes it first.
    UrlTransfer(UrlRequest request, Send send, Limits limits, std::stop_token stop, ResponseCheck check, Sink sink);
    ~UrlTransfer() override;

    bool isFinished() const { return m_finished; }
    // The failure; none when a response arrived in full.
    const std::optional<URLError> &failure() const { return m_failure; }
    // Whether the response head was seen (and accepted by the check).
    bool hasResponse() const { return m_responseSeen; }
    const UrlResponse &response() const { return m_response; }

    // Stops feeding the sink and the check and abandons the request.
    void abandon();

    // co_await transfer: resumes when the transfer has finished.
    struct Awaiter {
        UrlTransfer *transfer;
        bool await_ready() const noexcept { return transfer->m_finished; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { transfer->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

signals:
    void finished();

private:
    void fail(URLError error);
    void attach(QNetworkReply *reply);
    void drain();
    bool takeResponse();
    bool followRedirect();
    void onFinished();
    void touch();

    QPointer<QNetworkReply> m_reply;
    UrlRequest m_request; // as sent now, after the redirects followed
    Send m_send;
    int m_redirects = 0;
    std::optional<QUrl> m_redirect; // where the answer now coming sends the request
    ResponseCheck m_check;
    Sink m_sink;
    QTimer m_withoutData;
    QElapsedTimer m_lastData;
    std::chrono::milliseconds m_limitWithoutData{0};
    QTimer m_inAll;
    QList<QSslError> m_sslErrors;
    UrlResponse m_response;
    bool m_responseSeen = false;
    bool m_finished = false;
    std::optional<URLError> m_failure;
    std::coroutine_handle<> m_waiter;

    struct Cancel {
        UrlTransfer *self;
        void operator()() const;
    };
    std::optional<std::stop_callback<Cancel>> m_onStop;
};

// The URLError code macOS reports for the failure Qt reports as error, on a
// request sent directly or through a proxy.
int urlErrorCode(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors, bool throughProxy = false);

// Sets up a manager as a session's: no cache, no remembered HSTS, the proxy
// the network policy names, and no redirect followed on its own.
void prepareManager(QNetworkAccessManager &manager);

// Sends request on manager with tls (the network policy's); the reply belongs
// to the manager. Downloads keep to HTTP/1.1 (allowHttp2 false), where a full
// read buffer holds the sender back.
QNetworkReply *sendRequest(QNetworkAccessManager &manager, const UrlRequest &request, const QSslConfiguration &tls,
                           bool allowHttp2);

// The declared body length; none when absent or not a number.
std::optional<qint64> contentLength(const UrlResponse &response);
// A Content-Length that is there but is no count: the end of the body
// cannot be known, so the response is refused rather than taken as whole.
bool hasUnparsableLength(const UrlResponse &response);

struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    std::optional<qint64> total;
};
// "bytes first-last/total" (total may be "*").
std::optional<ContentRange> contentRange(const UrlResponse &response);
