#include "platform/net/UrlTransfer.h"

#include "platform/net/NetworkPolicy.h"

#include <QNetworkProxyFactory>

namespace {

// What Qt calls an error for a response that did arrive: an HTTP status of
// 4xx or 5xx, a 407 from the server itself, a redirect without a usable
// Location. The loading system treats those as responses, not failures.
bool isStatusError(QNetworkReply::NetworkError error, int status)
{
    const int value = int(error);
    if ((value >= 201 && value <= 299) || (value >= 401 && value <= 499) || value == 302)
        return true;
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return status == 407;
    if (error == QNetworkReply::ProtocolUnknownError)
        return status >= 300 && status <= 399;
    return false;
}

// Qt's requests take the proxy the network policy names, never one Qt finds
// on its own, so that they go the way the download stream goes.
class PolicyProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        try {
            if (const auto proxy = NetworkPolicy::proxyFor(query.url()))
                return {QNetworkProxy(QNetworkProxy::HttpProxy, proxy->host, proxy->port)};
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        } catch (const URLError &) {
            // A setting that names no usable proxy: one Qt cannot use for
            // HTTP fails the request with ProxyNotFoundError, which is
            // cannotConnectToHost as from the stream.
            return {QNetworkProxy(QNetworkProxy::FtpCachingProxy)};
        }
    }
};

bool goesThroughProxy(const QUrl &url)
{
    try {
        return NetworkPolicy::proxyFor(url).has_value();
    } catch (const URLError &) {
        return true;
    }
}

} // namespace

int urlErrorCode(QNetworkReply::NetworkError error, const QList<QSslError> &sslErrors, bool throughProxy)
{
    using E = QNetworkReply::NetworkError;
    // Through a proxy, the host is looked up and connected to by the proxy:
    // Qt reports a proxy that will not open the tunnel as a host not found
    // (404) or as an unknown error (403, 502, an answer that is not HTTP).
    if (throughProxy && (error == E::HostNotFoundError || error == E::UnknownNetworkError))
        return URLError::cannotConnectToHost;
    switch (error) {
    case E::NoError:
        return 0;
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
    case E::UnknownProxyError:
        return URLError::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    case E::TemporaryNetworkFailureError:
    case E::ContentReSendError:
        return URLError::networkConnectionLost;
    case E::HostNotFoundError:
        return URLError::cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return URLError::timedOut;
    case E::OperationCanceledError:
        return URLError::cancelled;
    case E::SslHandshakeFailedError:
        return NetworkPolicy::certificateCode(sslErrors);
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return URLError::notConnectedToInternet;
    case E::TooManyRedirectsError:
        return URLError::httpTooManyRedirects;
    case E::InsecureRedirectError:
        return URLError::appTransportSecurityRequiresSecureConnection;
    case E::ProxyAuthenticationRequiredError:
        return URLError::userAuthenticationRequired;
    case E::ProtocolUnknownError:
        return URLError::unsupportedURL;
    case E::ProtocolFailure:
    case E::ProtocolInvalidOperationError:
        return URLError::badServerResponse;
    default:
        return URLError::unknown;
    }
}

void prepareManager(QNetworkAccessManager &manager)
{
    manager.setCache(nullptr);
    manager.setStrictTransportSecurityEnabled(false);
    manager.setProxyFactory(new PolicyProxies);
    // Redirects are followed by the transfer, as the network policy says.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QNetworkReply *sendRequest(QNetworkAccessManager &manager, const UrlRequest &request, const QSslConfiguration &tls,
                           bool allowHttp2)
{
    QNetworkRequest r(request.url);
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, allowHttp2);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setTransferTimeout(0); // the transfer keeps its own clocks
    for (const auto &[name, value] : request.headers)
        r.setRawHeader(name, value);
    r.setSslConfiguration(tls);
    if (request.body.isEmpty() && request.method == "GET")
        return manager.get(r);
    return manager.sendCustomRequest(r, request.method, request.body);
}

std::optional<qint64> contentLength(const UrlResponse &response)
{
    const auto text = response.header("Content-Length");
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool hasUnparsableLength(const UrlResponse &response)
{
    return response.header("Content-Length") && !contentLength(response);
}

std::optional<ContentRange> contentRange(const UrlResponse &response)
{
    const auto text = response.header("Content-Range");
    if (!text)
        return std::nullopt;
    const QByteArray value = text->trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray byteRange = value.mid(6).trimmed();
    const qsizetype dash = byteRange.indexOf('-');
    const qsizetype slash = byteRange.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    range.first = byteRange.left(dash).toLongLong(&ok);
    if (!ok || range.first < 0)
        return std::nullopt;
    range.last = byteRange.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || range.last < range.first)
        return std::nullopt;
    const QByteArray total = byteRange.mid(slash + 1);
    if (total != "*") {
        const qint64 value = total.toLongLong(&ok);
        if (!ok || value <= range.last)
            return std::nullopt;
        range.total = value;
    }
    return range;
}

void UrlTransfer::Cancel::operator()() const
{
    // The stop may come from any thread; the reply lives on the session's.
    QMetaObject::invokeMethod(self, [s = self] { s->fail(URLError(URLError::cancelled)); }, Qt::QueuedConnection);
}

UrlTransfer::UrlTransfer(UrlRequest request, Send send, Limits limits, std::stop_token stop, ResponseCheck check,
                         Sink sink)
    : m_request(std::move(request)), m_send(std::move(send)), m_check(std::move(check)), m_sink(std::move(sink))
{
    m_withoutData.setSingleShot(true);
    m_withoutData.setTimerType(Qt::PreciseTimer);
    m_withoutData.setInterval(limits.withoutData);
    m_inAll.setSingleShot(true);
    m_inAll.setTimerType(Qt::PreciseTimer);
    m_inAll.setInterval(limits.inAll);
    m_limitWithoutData = limits.withoutData;
    m_lastData.start();
    // Data restarts no timer (that would cost a call per piece); the timer
    // checks when data last came and waits out the rest.
    connect(&m_withoutData, &QTimer::timeout, this, [this] {
        const auto quiet = std::chrono::milliseconds(m_lastData.elapsed());
        if (quiet >= m_limitWithoutData)
            fail(URLError(URLError::timedOut));
        else
            m_withoutData.start(m_limitWithoutData - quiet);
    });
    connect(&m_inAll, &QTimer::timeout, this, [this] { fail(URLError(URLError::timedOut)); });

    attach(m_send(m_request));
    m_withoutData.start();
    m_inAll.start();
    m_onStop.emplace(std::move(stop), Cancel{this});
}

void UrlTransfer::attach(QNetworkReply *reply)
{
    m_reply = reply;
    m_sslErrors.clear();
    if (!reply) {
        m_failure = URLError(URLError::cancelled);
        QMetaObject::invokeMethod(this, &UrlTransfer::onFinished, Qt::QueuedConnection);
        return;
    }
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    // Before anything is sent over it (Qt's network thread waits for this):
    // the server is named as the network policy requires.
    connect(reply, &QNetworkReply::encrypted, this, [this] {
        if (m_reply && !NetworkPolicy::namesHost(m_reply->sslConfiguration().peerCertificate(), m_request.url.host()))
            fail(URLError(URLError::serverCertificateUntrusted));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, &UrlTransfer::touch);
    connect(reply, &QNetworkReply::uploadProgress, this, &UrlTransfer::touch);
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        touch();
        drain();
    });
    connect(reply, &QNetworkReply::finished, this, &UrlTransfer::onFinished);
    // The session went away with its manager and the manager's replies.
    connect(reply, &QObject::destroyed, this, [this] {
        if (!m_failure)
            m_failure = URLError(URLError::cancelled);
        onFinished();
    });
}

UrlTransfer::~UrlTransfer()
{
    m_onStop.reset();
    abandon();
}

void UrlTransfer::abandon()
{
    m_check = nullptr;
    m_sink = nullptr;
    m_waiter = {};
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void UrlTransfer::touch()
{
    m_lastData.restart();
}

void UrlTransfer::fail(URLError error)
{
    if (m_finished || m_failure)
        return;
    m_failure = std::move(error);
    if (m_reply && !m_reply->isFinished())
        m_reply->abort(); // emits finished
    else
        onFinished();
}

bool UrlTransfer::takeResponse()
{
    if (m_responseSeen)
        return true;
    if (m_redirect)
        return false;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    const int code = status.toInt();
    HeaderList headers;
    for (const auto &pair : m_reply->rawHeaderPairs())
        headers.append({pair.first, pair.second});
    const UrlResponse response{m_reply->url(), true, code, headers};
    // A redirect is followed once it has arrived, as the network policy
    // allows: its body is nobody's.
    if (const auto location = response.header("Location"); NetworkPolicy::isRedirect(code) && location) {
        try {
            const QUrl next = NetworkPolicy::redirectTarget(m_request.url, *location);
            if (m_redirects == NetworkPolicy::maximumRedirects)
                throw URLError(URLError::httpTooManyRedirects);
            m_redirect = next;
        } catch (const URLError &refused) {
            fail(refused);
        }
        return false;
    }
    m_response = response;
    m_responseSeen = true;
    if (m_check) {
        if (auto failure = m_check(m_response)) {
            fail(std::move(*failure));
            return false;
        }
    }
    return true;
}

// Sends the request on to where the redirect now arrived sends it; false
// when there is none.
bool UrlTransfer::followRedirect()
{
    if (!m_redirect || m_failure)
        return false;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_request.url = *std::exchange(m_redirect, std::nullopt);
    // As browsers do: 303 asks for the new address with a GET, and so do 301
    // and 302 when they answer a POST; 307 and 308 repeat the request.
    if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
        m_request.method = "GET";
        m_request.body.clear();
    }
    ++m_redirects;
    attach(m_send(m_request));
    return true;
}

void UrlTransfer::drain()
{
    if (!m_reply || m_failure || m_finished)
        return;
    if (!takeResponse()) {
        if (m_redirect)
            m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    char buffer[256 * 1024];
    while (!m_failure && m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_sink) {
            if (auto failure = m_sink(buffer, n)) {
                fail(std::move(*failure));
                return;
            }
        }
    }
}

void UrlTransfer::onFinished()
{
    if (m_finished)
        return;
    if (m_reply && !m_failure) {
        drain();
        if (followRedirect())
            return;
        if (!m_failure) {
            const QNetworkReply::NetworkError error = m_reply->error();
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error, status.toInt())))
                m_failure = URLError(urlErrorCode(error, m_sslErrors, goesThroughProxy(m_request.url)));
            else if (!takeResponse() && !m_failure)
                m_failure = URLError(URLError::badServerResponse);
        }
    }
    m_finished = true;
    m_withoutData.stop();
    m_inAll.stop();
    m_onStop.reset();
    emit finished();
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
