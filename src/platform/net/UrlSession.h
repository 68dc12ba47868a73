#pragma once
// An ephemeral URL session: data requests for a whole body, fire-and-forget
// requests, and download tasks that stream their body to a private file and
// can be resumed after a transport failure. Every request goes through the
// one HTTP client, HttpStream over OpenSSL, on a thread of its own that ends
// with the request (UrlFetch for small requests, UrlDownload for downloads).
//
// A session lives on the thread that made it (the GUI thread); results,
// completions and progress are delivered there, each request's end exactly
// once. Destroying the session ends its requests as cancelled. Nothing is
// kept on disk and nothing carries over from one request to the next: no
// connection is kept, no cache, no cookie jar and no stored credentials.
// Failures are URLErrors with the codes the macOS loading system reports.

#include "platform/net/URLError.h"
#include "platform/net/UrlRequest.h"
#include "platform/net/UrlSessionTask.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

// Told about each task the session makes for a request it was given with.
class UrlSessionTaskDelegate {
public:
    virtual ~UrlSessionTaskDelegate() = default;
    virtual void didCreateTask(UrlSessionTask &task) = 0;
};

// What an interrupted download needs to continue: an encoded description
// (address, partial file, bytes held, validator) and a share of the partial
// file. The partial file is removed once nothing refers to it any more and no
// download has taken it over, so abandoned downloads leave nothing behind.
class ResumeData {
public:
    // Resume data known only by its bytes (no partial file is owned).
    static ResumeData fromBytes(QByteArray bytes);

    const QByteArray &bytes() const { return m_bytes; }

private:
    friend class UrlSession;
    struct PartialFile;
    QByteArray m_bytes;
    std::shared_ptr<PartialFile> m_file;
};

// A download's transport failure, with resume data when the server allowed
// byte ranges and gave a validator.
class DownloadError : public URLError {
public:
    DownloadError(int code, std::optional<ResumeData> resumeData)
        : URLError(code), m_resumeData(std::move(resumeData)) {}
    const std::optional<ResumeData> &resumeData() const { return m_resumeData; }

private:
    std::optional<ResumeData> m_resumeData;
};

// The resume data an error carries, if it is a download's error that has some.
std::optional<ResumeData> downloadTaskResumeData(const URLError &error);

struct DownloadResult {
    QUrl location; // the body, in a file that now belongs to the caller
    UrlResponse response;
    // SHA-256 of the file's bytes, taken as they were written (a resumed
    // download's kept part read back first); none when it could not be.
    std::optional<QByteArray> sha256 = std::nullopt;
};

class UrlSession : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        // A transfer with no data for this long fails with timedOut.
        std::chrono::milliseconds timeoutForRequest{60'000};
        // One request may take at most this long in all.
        std::chrono::milliseconds timeoutForResource{7LL * 24 * 3600 * 1000};
        // Certificates (in DER) trusted beside the system's authorities.
        QList<QByteArray> extraAuthorities;
        // Runs on a download's thread just before each write to its file; lets
        // a test act while a write is under way.
        std::function<void()> beforeEachWrite = nullptr;

        // Nothing persisted; trusts the deployment's extra authority when its
        // file exists.
        static Configuration ephemeral();
    };

    explicit UrlSession(Configuration configuration = Configuration::ephemeral(), QObject *parent = nullptr);
    ~UrlSession() override;

    // The program-wide session, made on first use and kept for the program's life.
    static UrlSession &shared();

    const Configuration &configuration() const { return m_configuration; }

    // Sends the request and gives the whole body with the response. A body
    // larger than maximumBodySize (when not negative) fails with
    // dataLengthExceedsMaximum. An HTTP status of any kind is a response,
    // not an error.
    QCoro::Task<std::pair<QByteArray, UrlResponse>> data(UrlRequest request, std::stop_token stop = {},
                                                       qint64 maximumBodySize = -1);

    // Sends the request and calls completion on this session's thread when it
    // has ended, however it ended, exactly once (also when the session goes
    // first). Returns at once.
    void send(UrlRequest request, std::function<void()> completion);

    // Downloads the resource into a new file (readable and writable by the
    // user alone) in the temporary folder. A failure is a DownloadError.
    QCoro::Task<DownloadResult> download(QUrl from, UrlSessionTaskDelegate *delegate, std::stop_token stop = {});
    // Continues an interrupted download; a 206 answer appends, any other
    // answer starts the file over.
    QCoro::Task<DownloadResult> download(ResumeData resumeFrom, UrlSessionTaskDelegate *delegate,
                                         std::stop_token stop = {});

private:
    struct Resumption;
    QCoro::Task<DownloadResult> runDownload(QUrl url, std::optional<Resumption> resumption,
                                            UrlSessionTaskDelegate *delegate, std::stop_token stop);

    // Requests given to send() go out one after the other: each starts once
    // the one before has been written (or has ended), so a server reads them
    // in the order they were given, while an answer that never comes holds
    // up nothing but its own request.
    struct PendingSend {
        UrlRequest request;
        std::function<void()> completion;
    };
    void sendNext();

    Configuration m_configuration;
    std::deque<PendingSend> m_pendingSends;
    bool m_sendGoing = false; // one sent request is not yet written nor ended
};
