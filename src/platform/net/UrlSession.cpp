#include "platform/net/UrlSession.h"

#include "platform/files/FileOperations.h"
#include "platform/net/UrlTransfer.h"

#include "deployment/Deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>

namespace {

// Partial downloads live in the temporary folder under this prefix; resume
// data naming any other file is refused.
const QString partialPrefix = QStringLiteral("ombrel-download-");
const QString partialSuffix = QStringLiteral(".part");

// Download bodies are written as they come; this bounds what Qt holds. It is
// kept small on purpose: Qt's network thread hands the body over one TLS
// record (about 16 KiB) at a time, a queued event each, for as long as the
// buffer has room. A small buffer makes that thread wait for us, meanwhile
// the socket gathers several records, and each hand-over carries more (about
// 40 KiB on average at this size, against 12 KiB with a 16 MiB buffer), which
// nearly halves the cross-thread traffic per byte. Larger and smaller values
// both measured slower (bench_download).
constexpr qint64 downloadReadBuffer = 64 * 1024;
constexpr qsizetype writeBatch = 1024 * 1024;

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

void checkAddress(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        throw URLError(URLError::badURL);
    if (!isWebScheme(url))
        throw URLError(URLError::unsupportedURL);
    if (url.host().isEmpty())
        throw URLError(URLError::badURL);
}

struct UnwindTransfer {
    void operator()(UrlTransfer *transfer) const
    {
        transfer->abandon();
        transfer->deleteLater();
    }
};
using TransferHandle = std::unique_ptr<UrlTransfer, UnwindTransfer>;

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

// A Content-Length that is there but is no count: the end of the body
// cannot be known, so the response is refused rather than taken as whole.
bool hasUnparsableLength(const UrlResponse &response)
{
    return response.header("Content-Length") && !contentLength(response);
}

struct ContentRange {
    qint64 first = 0;
    std::optional<qint64> total;
};

// "bytes first-last/total" (total may be "*").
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
    const QByteArray total = byteRange.mid(slash + 1);
    if (total != "*") {
        const qint64 value = total.toLongLong(&ok);
        if (!ok || value < 0)
            return std::nullopt;
        range.total = value;
    }
    return range;
}

// The validator If-Range may carry: a strong ETag, else Last-Modified.
std::optional<QByteArray> validatorOf(const UrlResponse &response)
{
    if (const auto etag = response.header("ETag"); etag && !etag->trimmed().isEmpty()
        && !etag->trimmed().startsWith("W/"))
        return etag->trimmed();
    if (const auto modified = response.header("Last-Modified"); modified && !modified->trimmed().isEmpty())
        return modified->trimmed();
    return std::nullopt;
}

bool allowsRanges(const UrlResponse &response)
{
    if (response.statusCode == 206)
        return true;
    const auto ranges = response.header("Accept-Ranges");
    return ranges && ranges->toLower().contains("bytes");
}

} // namespace

std::optional<QByteArray> UrlResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

void UrlSessionTask::setCounts(qint64 received, qint64 expected)
{
    m_received = received;
    m_expected = expected;
    emit progressChanged();
}

struct ResumeData::PartialFile {
    explicit PartialFile(QString p) : path(std::move(p)) {}
    ~PartialFile()
    {
        if (!handedOver)
            QFile::remove(path);
    }
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    QString path;
    bool handedOver = false;
};

ResumeData ResumeData::fromBytes(QByteArray bytes)
{
    ResumeData data;
    data.m_bytes = std::move(bytes);
    return data;
}

std::optional<ResumeData> downloadTaskResumeData(const URLError &error)
{
    if (const auto *download = dynamic_cast<const DownloadError *>(&error))
        return download->resumeData();
    return std::nullopt;
}

struct UrlSession::Resumption {
    QString path;
    qint64 received = 0;
    QByteArray validator;
    std::shared_ptr<ResumeData::PartialFile> file;
};

UrlSession::Configuration UrlSession::Configuration::ephemeral()
{
    Configuration configuration;
    const QString extra = QString::fromUtf8(Deployment::extraCertificateAuthority);
    if (!extra.isEmpty() && QFileInfo(extra).isFile())
        configuration.extraAuthorities = QSslCertificate::fromPath(extra, QSsl::Pem);
    return configuration;
}

UrlSession::UrlSession(Configuration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCache(nullptr);
    m_manager->setStrictTransportSecurityEnabled(false);
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!m_configuration.extraAuthorities.isEmpty()) {
        // Listing authorities replaces the system's, so they are listed too.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        tls.setCaCertificates(system + m_configuration.extraAuthorities);
        m_tls = tls;
    }
}

UrlSession::~UrlSession()
{
    // Requests still in flight end as cancelled: their replies go with the manager.
    delete m_manager;
    qDeleteAll(findChildren<UrlTransfer *>(Qt::FindDirectChildrenOnly));
}

UrlSession &UrlSession::shared()
{
    // Never destroyed: requests may still be in flight while the program ends.
    static UrlSession *session = [] {
        auto *s = new UrlSession(Configuration::ephemeral());
        if (QCoreApplication::instance())
            s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *session;
}

namespace {

QNetworkRequest networkRequest(const UrlRequest &request, const std::optional<QSslConfiguration> &tls,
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
    if (tls)
        r.setSslConfiguration(*tls);
    return r;
}

// Downloads keep to HTTP/1.1, where a full read buffer holds the sender back.
QNetworkReply *sendOn(QNetworkAccessManager *manager, const UrlRequest &request,
                      const std::optional<QSslConfiguration> &tls, bool allowHttp2 = true)
{
    const QNetworkRequest r = networkRequest(request, tls, allowHttp2);
    if (request.body.isEmpty() && request.method == "GET")
        return manager->get(r);
    return manager->sendCustomRequest(r, request.method, request.body);
}

} // namespace

QCoro::Task<std::pair<QByteArray, UrlResponse>> UrlSession::data(UrlRequest request, std::stop_token stop,
                                                               qint64 maximumBodySize)
{
    checkAddress(request.url);
    if (stop.stop_requested())
        throw URLError(URLError::cancelled);

    QByteArray body;
    auto check = [maximumBodySize](const UrlResponse &response) -> int {
        if (hasUnparsableLength(response))
            return URLError::badServerResponse;
        const auto length = contentLength(response);
        if (maximumBodySize >= 0 && length && *length > maximumBodySize)
            return URLError::dataLengthExceedsMaximum;
        return 0;
    };
    auto sink = [&body, maximumBodySize](const char *bytes, qint64 size) -> int {
        if (maximumBodySize >= 0 && body.size() + size > maximumBodySize)
            return URLError::dataLengthExceedsMaximum;
        body.append(bytes, size);
        return 0;
    };
    const UrlTransfer::Limits limits{request.timeout.value_or(m_configuration.timeoutForRequest),
                                     std::min(request.timeoutInAll.value_or(m_configuration.timeoutForResource),
                                              m_configuration.timeoutForResource)};
    TransferHandle transfer(new UrlTransfer(sendOn(m_manager, request, m_tls), limits,
                                            std::move(stop), check, sink));
    co_await *transfer;
    if (const auto failure = transfer->failure())
        throw URLError(*failure);
    co_return std::pair{std::move(body), transfer->response()};
}

void UrlSession::send(UrlRequest request, std::function<void()> completion)
{
    try {
        checkAddress(request.url);
    } catch (const URLError &) {
        // Fails like a transfer would: completion on a later turn.
        QMetaObject::invokeMethod(this, std::move(completion), Qt::QueuedConnection);
        return;
    }
    const UrlTransfer::Limits limits{request.timeout.value_or(m_configuration.timeoutForRequest),
                                     m_configuration.timeoutForResource};
    auto *transfer = new UrlTransfer(sendOn(m_manager, request, m_tls), limits, {},
                                     nullptr, [](const char *, qint64) { return 0; });
    transfer->setParent(this);
    connect(transfer, &UrlTransfer::finished, this, [transfer, completion = std::move(completion)] {
        transfer->deleteLater();
        if (completion)
            completion();
    });
}

QCoro::Task<DownloadResult> UrlSession::download(QUrl from, UrlSessionTaskDelegate *delegate, std::stop_token stop)
{
    return runDownload(std::move(from), std::nullopt, delegate, std::move(stop));
}

QCoro::Task<DownloadResult> UrlSession::download(ResumeData resumeFrom, UrlSessionTaskDelegate *delegate,
                                                 std::stop_token stop)
{
    const QJsonObject object = QJsonDocument::fromJson(resumeFrom.bytes()).object();
    const QUrl url(object.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    const QString path = object.value(QLatin1String("path")).toString();
    const QByteArray validator = object.value(QLatin1String("validator")).toString().toUtf8();
    const QFileInfo partial(path);
    const bool ours = !path.isEmpty() && partial.isAbsolute()
        && QDir(partial.absolutePath()) == QDir(QDir::tempPath()) && partial.fileName().startsWith(partialPrefix)
        && partial.fileName().endsWith(partialSuffix);
    if (!url.isValid() || !ours) {
        return [](int code) -> QCoro::Task<DownloadResult> {
            throw DownloadError(code, std::nullopt);
            co_return {};
        }(URLError::cannotDecodeRawData);
    }
    const qint64 received = qint64(object.value(QLatin1String("received")).toDouble(-1));
    Resumption resumption{path, received, validator, resumeFrom.m_file};
    if (!resumption.file)
        resumption.file = std::make_shared<ResumeData::PartialFile>(path);
    return runDownload(url, std::move(resumption), delegate, std::move(stop));
}

QCoro::Task<DownloadResult> UrlSession::runDownload(QUrl url, std::optional<Resumption> resumption,
                                                    UrlSessionTaskDelegate *delegate, std::stop_token stop)
{
    checkAddress(url);
    if (stop.stop_requested())
        throw DownloadError(URLError::cancelled, std::nullopt);

    std::shared_ptr<ResumeData::PartialFile> partial;
    QFile file;
    qint64 offset = 0;
    QByteArray previousValidator;
    if (resumption) {
        partial = resumption->file;
        file.setFileName(partial->path);
        if (!QFileInfo(partial->path).isFile() || QFileInfo(partial->path).isSymLink()
            || !file.open(QIODevice::ReadWrite))
            throw DownloadError(URLError::cannotOpenFile, std::nullopt);
        // A partial file that is not as it was left is fetched again in full.
        offset = file.size() == resumption->received ? resumption->received : 0;
        previousValidator = resumption->validator;
    } else {
        const QString path = FileOperations::temporaryPath(partialPrefix, partialSuffix);
        file.setFileName(path);
        if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            throw DownloadError(URLError::cannotCreateFile, std::nullopt);
        partial = std::make_shared<ResumeData::PartialFile>(path);
    }

    UrlRequest request(url);
    request.headers = {{"Accept-Encoding", "identity"}};
    const bool askedForRange = offset > 0 && !previousValidator.isEmpty();
    if (askedForRange) {
        request.headers.append({"Range", "bytes=" + QByteArray::number(offset) + "-"});
        request.headers.append({"If-Range", previousValidator});
    }

    UrlSessionTask task;
    if (delegate)
        delegate->didCreateTask(task);

    qint64 received = 0;
    qint64 expected = -1;
    bool rangeMismatch = false;
    auto check = [&](const UrlResponse &response) -> int {
        if (hasUnparsableLength(response))
            return URLError::badServerResponse;
        const auto length = contentLength(response);
        if (askedForRange && response.statusCode == 206) {
            const auto range = contentRange(response);
            if (!range || range->first != offset) {
                rangeMismatch = true;
                return URLError::badServerResponse;
            }
            received = offset;
            expected = range->total ? *range->total : (length ? offset + *length : -1);
            if (!file.seek(offset))
                return URLError::cannotWriteToFile;
        } else {
            received = 0;
            expected = length ? *length : -1;
            if (!file.resize(0) || !file.seek(0))
                return URLError::cannotWriteToFile;
        }
        task.setCounts(received, expected);
        return 0;
    };
    // Pieces arrive small; they reach the disk in larger writes.
    QByteArray pending;
    pending.reserve(writeBatch);
    auto writePending = [&]() -> bool {
        const bool written = pending.isEmpty() || file.write(pending) == pending.size();
        pending.resize(0);
        return written;
    };
    auto sink = [&](const char *bytes, qint64 size) -> int {
        pending.append(bytes, size);
        if (pending.size() >= writeBatch && !writePending())
            return URLError::cannotWriteToFile;
        received += size;
        task.setCounts(received, expected);
        return 0;
    };

    const UrlTransfer::Limits limits{m_configuration.timeoutForRequest, m_configuration.timeoutForResource};
    QNetworkReply *reply = sendOn(m_manager, request, m_tls, false);
    reply->setReadBufferSize(downloadReadBuffer);
    TransferHandle transfer(new UrlTransfer(reply, limits, std::move(stop), check, sink));
    co_await *transfer;

    const bool flushed = writePending() && file.flush();
    file.close();
    std::optional<int> failure = transfer->failure();
    if (!failure && !flushed)
        failure = URLError::cannotWriteToFile;

    if (failure) {
        const int code = *failure;
        const bool transport = code != URLError::cancelled && code != URLError::cannotWriteToFile && !rangeMismatch;
        std::optional<QByteArray> validator;
        if (transport && transfer->hasResponse()) {
            const UrlResponse &response = transfer->response();
            const bool whole = response.statusCode == 200 || (askedForRange && response.statusCode == 206);
            if (whole && allowsRanges(response))
                validator = validatorOf(response);
        } else if (transport && askedForRange) {
            // Nothing came back, so the partial file is as it was.
            validator = previousValidator;
        }
        if (validator) {
            ResumeData data;
            data.m_bytes = QJsonDocument(QJsonObject{{QLatin1String("url"), url.toString(QUrl::FullyEncoded)},
                                                     {QLatin1String("path"), partial->path},
                                                     {QLatin1String("received"), double(QFileInfo(partial->path).size())},
                                                     {QLatin1String("validator"), QString::fromUtf8(*validator)}})
                               .toJson(QJsonDocument::Compact);
            data.m_file = partial;
            throw DownloadError(code, std::move(data));
        }
        QFile::remove(partial->path);
        partial->handedOver = true;
        throw DownloadError(code, std::nullopt);
    }

    partial->handedOver = true;
    co_return DownloadResult{QUrl::fromLocalFile(partial->path), transfer->response()};
}
