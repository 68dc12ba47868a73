/*
 * Starts a thread for each request and turns its outcome into a coroutine result, an exception or
 * a completion. data() awaits a UrlFetch, send() queues requests that sendNext() starts in turn,
 * and download() leads to runDownload(), which awaits a UrlDownload writing to a partial file. A
 * shared owner removes that file unless it was handed over; a failed transfer can pass its share
 * on inside the resume data. After an await the coroutines use only what their own frames hold,
 * because the session may have been destroyed meanwhile.
 */
#include "platform/net/UrlSession.h"

#include "platform/files/FileOperations.h"
#include "platform/net/NetworkPolicy.h"
#include "platform/net/ResponseHead.h"
#include "platform/net/UrlDownload.h"
#include "platform/net/UrlFetch.h"

#include "deployment/Deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Partial downloads live in the temporary folder under this prefix; resume
// data naming any other file is refused.
const QString partialPrefix = QStringLiteral("ombrel-download-");
const QString partialSuffix = QStringLiteral(".part");

// Throws, so that each caller decides how a bad address shows: data() lets it reach the awaiter,
// while send() turns it into a queued completion.
void checkAddress(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        throw URLError(URLError::badURL);
    if (!NetworkPolicy::isWeb(url))
        throw URLError(URLError::unsupportedURL);
    if (url.host().isEmpty())
        throw URLError(URLError::badURL);
}

// Lets a unique_ptr release instead of delete. Deleting would block the owner's thread in wait();
// release() cancels and leaves deletion to a later turn, however the coroutine is left.
struct ReleaseFetch {
    void operator()(UrlFetch *fetch) const { fetch->release(); }
};
using FetchHandle = std::unique_ptr<UrlFetch, ReleaseFetch>;

// As ReleaseFetch, for a download: the handle lets go of the object, which then sees to its own
// end.
struct ReleaseDownload {
    void operator()(UrlDownload *download) const { download->release(); }
};
using DownloadHandle = std::unique_ptr<UrlDownload, ReleaseDownload>;

// The validator If-Range may carry: a strong ETag, else Last-Modified.
std::optional<QByteArray> validatorOf(const UrlResponse &response)
{
    // Sent back in a header: a value holding a control character is not
    // taken, and the next request starts from the beginning.
    auto usable = [](const QByteArray &value) {
        // The cast matters where char is signed: byte 0xC3 would be negative there and count as
        // below 0x20.
        return !value.isEmpty()
            && std::none_of(value.begin(), value.end(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
    };
    // A weak tag falls through to Last-Modified. A strong tag with a control character ends the
    // search with none, and the date is not tried.
    if (const auto etag = response.header("ETag"); etag && !etag->trimmed().isEmpty() && !etag->trimmed().startsWith("W/"))
        return usable(etag->trimmed()) ? std::optional(etag->trimmed()) : std::nullopt;
    if (const auto modified = response.header("Last-Modified"); modified && usable(modified->trimmed()))
        return modified->trimmed();
    return std::nullopt;
}

bool allowsRanges(const UrlResponse &response)
{
    // A partial answer is itself proof that the server serves ranges, whatever its other headers
    // say.
    if (response.statusCode == 206)
        return true;
    const auto ranges = response.header("Accept-Ranges");
    return ranges && ranges->toLower().contains("bytes");
}

// A small request's clocks: its own, within the session's.
HttpStream::Limits limitsOf(const UrlRequest &request, const UrlSession::Configuration &configuration)
{
    // A request can shorten the total time but not extend it: against a session value of 60 s,
    // asking for 30 s gives 30 s and asking for 90 s gives 60 s. The time without data has no such
    // cap; the request's own value simply replaces the session's.
    return {request.timeout.value_or(configuration.timeoutForRequest),
            std::min(request.timeoutInAll.value_or(configuration.timeoutForResource),
                     configuration.timeoutForResource)};
}

// The certificates of a PEM file, in DER.
QList<QByteArray> certificatesFromPem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    // The BIO reads straight from pem's memory without copying it, so pem must outlive it; being
    // declared later, the BIO is freed first.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    QList<QByteArray> certificates;
    // Each read takes the next certificate. A null result, at the end of the data or at a block
    // that cannot be read, stops the loop and keeps those already gathered.
    while (bio) {
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if (!certificate)
            break;
        // Starting from null makes i2d_X509 allocate the buffer itself; the bytes are copied into
        // a QByteArray before the buffer is freed.
        unsigned char *der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length > 0)
            certificates.append(QByteArray(reinterpret_cast<const char *>(der), length));
        OPENSSL_free(der);
    }
    return certificates;
}

} // namespace

// Held through a shared_ptr by a running download and by resume data, so the destructor runs when
// the last of them goes. Copying is ruled out because a second owner of the same path could remove
// the file while the first still uses it.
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
    // Set when the file belongs to the caller or has already been removed; the destructor then
    // leaves the path alone.
    bool handedOver = false;
};

// m_file stays empty here; download() makes an owner once it has accepted the path in the bytes.
ResumeData ResumeData::fromBytes(QByteArray bytes)
{
    ResumeData data;
    data.m_bytes = std::move(bytes);
    return data;
}

// The error must arrive by reference: a copy made as a plain URLError has lost its resume data and
// gives none.
std::optional<ResumeData> downloadTaskResumeData(const URLError &error)
{
    if (const auto *download = dynamic_cast<const DownloadError *>(&error))
        return download->resumeData();
    return std::nullopt;
}

// The decoded form of resume data. received is the file size recorded when the data was made,
// which runDownload() compares with the size on disk.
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
        configuration.extraAuthorities = certificatesFromPem(extra);
    return configuration;
}

UrlSession::UrlSession(Configuration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration))
{
}

UrlSession::~UrlSession()
{
    // Requests still running end as cancelled, their threads gone before the
    // session is; each hands its end over on a later turn.
    const auto requests = findChildren<QThread *>(Qt::FindDirectChildrenOnly);
    // Two passes: the requests are told to stop before the first wait, so their threads wind down
    // together instead of one after another.
    for (QThread *request : requests) {
        if (auto *download = qobject_cast<UrlDownload *>(request))
            download->cancel();
        else if (auto *fetch = qobject_cast<UrlFetch *>(request))
            fetch->cancel();
    }
    for (QThread *request : requests) {
        request->wait();
        // Without a parent the object survives the session's destruction, and its queued deliver()
        // can still resume the waiter or run the completion.
        request->setParent(nullptr);
    }
    // Sends that never started end as their requests would have: each
    // completion once, on a later turn.
    for (PendingSend &pending : m_pendingSends) {
        // The application is the receiver because calls queued to the session would be dropped
        // with it. With no application there is nothing to queue to, so the completion runs at
        // once.
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(pending.completion), Qt::QueuedConnection);
        else
            pending.completion();
    }
}

UrlSession &UrlSession::shared()
{
    // Never destroyed: requests may still be in flight while the program ends.
    static UrlSession *session = [] {
        auto *s = new UrlSession(Configuration::ephemeral());
        // The first call may come from another thread. An object can only be pushed away from the
        // thread it lives in, so the move happens here, right after creation.
        if (QCoreApplication::instance())
            s->moveToThread(QCoreApplication::instance()->thread());
        return s;
    }();
    return *session;
}

QCoro::Task<std::pair<QByteArray, UrlResponse>> UrlSession::data(UrlRequest request, std::stop_token stop,
                                                               qint64 maximumBodySize)
{
    checkAddress(request.url);
    if (stop.stop_requested())
        throw URLError(URLError::cancelled);

    UrlFetch::Plan plan;
    plan.request = std::move(request);
    plan.extraAuthorities = m_configuration.extraAuthorities;
    // Reads plan.request, since request has been moved from by now.
    plan.limits = limitsOf(plan.request, m_configuration);
    plan.maximumBodySize = maximumBodySize;
    FetchHandle fetch(new UrlFetch(std::move(plan), std::move(stop), this));
    co_await *fetch;
    // The session may be gone by now: only what this call holds is used.
    UrlFetch::Outcome outcome = fetch->takeOutcome();
    if (outcome.failure)
        throw *outcome.failure;
    co_return std::pair{std::move(outcome.body), std::move(outcome.response)};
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
    m_pendingSends.push_back({std::move(request), std::move(completion)});
    // If a request is still being written, its letNextGo will reach this one in turn.
    if (!m_sendGoing)
        sendNext();
}

void UrlSession::sendNext()
{
    if (m_pendingSends.empty())
        return;
    PendingSend next = std::move(m_pendingSends.front());
    m_pendingSends.pop_front();
    m_sendGoing = true;
    // Written or ended, whichever comes first, lets the next one go, once.
    auto goesOn = std::make_shared<std::atomic<bool>>(false);
    // The callbacks below can run after the session has gone; the pointer is then null and they do
    // nothing to it.
    QPointer<UrlSession> session(this);
    auto letNextGo = [session, goesOn] {
        // A second call must have no effect: it would clear m_sendGoing while the following
        // request is still being written, and let a third overtake it.
        if (goesOn->exchange(true) || !session)
            return;
        session->m_sendGoing = false;
        session->sendNext();
    };

    UrlFetch::Plan plan;
    plan.request = std::move(next.request);
    plan.extraAuthorities = m_configuration.extraAuthorities;
    plan.limits = limitsOf(plan.request, m_configuration);
    plan.keepBody = false;
    // Called on the request's thread, so the step is posted to the session's thread, where the
    // queue and m_sendGoing are used without a lock.
    plan.sent = [session, letNextGo] {
        if (session)
            QMetaObject::invokeMethod(session, letNextGo, Qt::QueuedConnection);
    };
    (new UrlFetch(std::move(plan), {}, this))->whenEnded([completion = std::move(next.completion), letNextGo] {
        // Comes before the completion, which is the caller's code and may even destroy the
        // session.
        letNextGo();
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
    // Bytes that are not a JSON object give an empty object; the address and path are then missing
    // and the check below refuses them.
    const QJsonObject object = QJsonDocument::fromJson(resumeFrom.bytes()).object();
    const QUrl url(object.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    const QString path = object.value(QLatin1String("path")).toString();
    const QByteArray validator = object.value(QLatin1String("validator")).toString().toUtf8();
    const QFileInfo partial(path);
    // The file will be opened for writing and may be removed, so its place and name must both fit.
    // With /tmp as the temporary folder, /tmp/ombrel-download-x.part passes and
    // /tmp/a/ombrel-download-x.part does not.
    const bool ours = !path.isEmpty() && partial.isAbsolute()
        && QDir(partial.absolutePath()) == QDir(FileOperations::temporaryFolder()) && partial.fileName().startsWith(partialPrefix)
        && partial.fileName().endsWith(partialSuffix);
    if (!url.isValid() || !ours) {
        // This function is not a coroutine, so a plain throw would leave the call itself. The
        // small coroutine stores the error in the task, to come out when awaited. The code is
        // passed as a parameter, which the coroutine frame keeps, since the lambda is gone before
        // the task is.
        return [](int code) -> QCoro::Task<DownloadResult> {
            throw DownloadError(code, std::nullopt);
            // Not reached, but its presence makes the lambda a coroutine.
            co_return {};
        }(URLError::cannotDecodeRawData);
    }
    // JSON numbers are read as doubles, exact for sizes up to 2^53. A missing value gives -1,
    // which equals no file size, so the download starts from zero.
    const qint64 received = qint64(object.value(QLatin1String("received")).toDouble(-1));
    Resumption resumption{path, received, validator, resumeFrom.m_file};
    // Data known only by its bytes gets an owner here, so the file is removed if this attempt ends
    // without passing it on.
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
    auto file = std::make_unique<QFile>();
    qint64 offset = 0;
    QByteArray previousValidator;
    if (resumption) {
        partial = resumption->file;
        file->setFileName(partial->path);
        // isFile() follows links, so a link to a regular file has to be ruled out separately.
        if (!QFileInfo(partial->path).isFile() || QFileInfo(partial->path).isSymLink()
            || !file->open(QIODevice::ReadWrite))
            throw DownloadError(URLError::cannotOpenFile, std::nullopt);
        // A partial file that is not as it was left is fetched again in full.
        offset = file->size() == resumption->received ? resumption->received : 0;
        previousValidator = resumption->validator;
    } else {
        const QString path = FileOperations::temporaryPath(partialPrefix, partialSuffix);
        file->setFileName(path);
        // NewOnly fails if the name is already taken instead of opening that file, and the
        // permissions apply from creation on.
        if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            throw DownloadError(URLError::cannotCreateFile, std::nullopt);
        // Made only after the file was created, so a failed creation cannot remove a file that was
        // there before.
        partial = std::make_shared<ResumeData::PartialFile>(path);
    }

    UrlRequest request(url);
    // With no content coding the received bytes are the file's own bytes, so the size on disk can
    // serve as the start of a range.
    request.headers = {{"Accept-Encoding", "identity"}};
    // Without a validator nothing ties the kept bytes to the server's present copy, so the whole
    // resource is asked for.
    const bool askedForRange = offset > 0 && !previousValidator.isEmpty();
    if (askedForRange) {
        // With 5000 bytes kept (numbers 0 to 4999) this asks for "bytes=5000-", the first missing
        // byte onwards.
        request.headers.append({"Range", "bytes=" + QByteArray::number(offset) + "-"});
        // If the validator no longer matches, the server answers 200 with the whole resource
        // instead of a 206 that would not fit the kept part.
        request.headers.append({"If-Range", previousValidator});
    }

    // Lives in this coroutine's frame, so the delegate's reference is good only until the download
    // ends.
    UrlSessionTask task;
    if (delegate)
        delegate->didCreateTask(task);

    UrlDownload::Plan plan;
    plan.request = std::move(request);
    plan.extraAuthorities = m_configuration.extraAuthorities;
    plan.limits = HttpStream::Limits{m_configuration.timeoutForRequest, m_configuration.timeoutForResource};
    plan.file = std::move(file);
    plan.askedForRange = askedForRange;
    // True even when offset is 0, as for a partial file whose size has changed.
    plan.resumption = resumption.has_value();
    plan.offset = offset;
    plan.beforeEachWrite = m_configuration.beforeEachWrite;
    // Declared after task and partial, so it is released before they go, however this coroutine is
    // left.
    DownloadHandle transfer(new UrlDownload(std::move(plan), std::move(stop), &task, this));
    co_await *transfer;

    // The session may be gone by now: only what this call holds is used.
    const UrlDownload::Outcome &outcome = transfer->outcome();
    if (outcome.failure) {
        const int code = outcome.failure->code();
        // Cancelling, a failed write and a mismatched range give no resume data; the partial file
        // is removed below.
        const bool transport =
            code != URLError::cancelled && code != URLError::cannotWriteToFile && !outcome.rangeMismatch;
        std::optional<QByteArray> validator;
        if (transport && outcome.hasResponse) {
            const UrlResponse &response = outcome.response;
            // The body of another status, such as a 404 page, is not the resource and must not be
            // continued. A 206 counts only if a range was asked for.
            const bool whole = response.statusCode == 200 || (askedForRange && response.statusCode == 206);
            if (whole && allowsRanges(response))
                validator = validatorOf(response);
        } else if (transport && askedForRange) {
            // Nothing came back, so the partial file is as it was.
            validator = previousValidator;
        }
        // Resume data only once some of the body was kept: a retry with
        // nothing to continue is a fresh request.
        const qint64 kept = QFileInfo(partial->path).size();
        if (validator && kept > 0) {
            ResumeData data;
            data.m_bytes = QJsonDocument(QJsonObject{{QLatin1String("url"), url.toString(QUrl::FullyEncoded)},
                                                     {QLatin1String("path"), partial->path},
                                                     {QLatin1String("received"), double(kept)},
                                                     {QLatin1String("validator"), QString::fromUtf8(*validator)}})
                               .toJson(QJsonDocument::Compact);
            // handedOver stays false, so the file lasts as long as this share does and is removed
            // if the error is dropped unused.
            data.m_file = partial;
            throw DownloadError(code, std::move(data));
        }
        QFile::remove(partial->path);
        // Already removed, so the destructor must not try the same path again.
        partial->handedOver = true;
        throw DownloadError(code, std::nullopt);
    }

    // Set before the result is returned; otherwise the last share would delete the file the caller
    // has just been given.
    partial->handedOver = true;
    co_return DownloadResult{QUrl::fromLocalFile(partial->path), outcome.response, outcome.sha256};
}
