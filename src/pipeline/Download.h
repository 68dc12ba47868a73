#pragma once
// Downloading the disk image: resumes an interrupted transfer where the
// network allows it, retries transport failures after growing pauses, and
// reports progress that never goes backwards.

#include "platform/net/UrlSession.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

namespace AppInstall {

struct DownloadProgress {
    qint64 size = 0;   // the largest expected byte count seen so far; 0 while none is known
    double done = 0.0; // fraction received, 0 to 1, never decreasing within one download

    friend bool operator==(const DownloadProgress &, const DownloadProgress &) = default;
};

// The (received, total) the model is told for a download's progress: the
// expected size times the fraction done, truncated, and the size. A product
// that would not fit in 64 bits, or would exceed the size, is the size.
std::pair<qint64, qint64> receivedOfTotal(const DownloadProgress &progress);

// What the download runs against: the platform's URL session, or a substitute.
class DownloadSession {
public:
    virtual ~DownloadSession() = default;
    virtual QCoro::Task<DownloadResult> download(QUrl from, UrlSessionTaskDelegate *delegate,
                                                 std::stop_token stop) = 0;
    virtual QCoro::Task<DownloadResult> download(ResumeData resumeFrom, UrlSessionTaskDelegate *delegate,
                                                 std::stop_token stop) = 0;
};

// A DownloadSession over a UrlSession, adding nothing.
class UrlDownloadSession : public DownloadSession {
public:
    explicit UrlDownloadSession(UrlSession &session) : m_session(session) {}
    QCoro::Task<DownloadResult> download(QUrl from, UrlSessionTaskDelegate *delegate, std::stop_token stop) override
    {
        return m_session.download(std::move(from), delegate, std::move(stop));
    }
    QCoro::Task<DownloadResult> download(ResumeData resumeFrom, UrlSessionTaskDelegate *delegate,
                                         std::stop_token stop) override
    {
        return m_session.download(std::move(resumeFrom), delegate, std::move(stop));
    }

private:
    UrlSession &m_session;
};

// The one session for image downloads: ephemeral, 120 s without data, 3600 s
// per request. Made on first use (on the GUI thread) and never invalidated.
DownloadSession &session();

// The pauses before the download's retries.
extern const std::vector<std::chrono::milliseconds> retryDelays;

// The task delegate of one download: folds the counters of each of its
// requests into one progress that only grows, on the GUI thread.
class Watcher : public QObject, public UrlSessionTaskDelegate {
public:
    explicit Watcher(std::function<void(DownloadProgress)> progress);

    void didCreateTask(UrlSessionTask &task) override;
    void update(qint64 received, qint64 expected);
    const DownloadProgress &tally() const { return m_tally; }
    // While quiet, readings still fold into the tally but are not reported.
    void setQuiet(bool quiet) { m_quiet = quiet; }

private:
    std::function<void(DownloadProgress)> m_progress;
    QMetaObject::Connection m_watching;
    DownloadProgress m_tally;
    std::pair<qint64, qint64> m_latest{0, -1}; // received, expected
    bool m_foldQueued = false;
    bool m_quiet = false;
};

// Downloads from into "Ombrel-<UUID>.dmg" in the temporary folder and gives
// its address; the file then belongs to the caller. delays.size() is the
// number of retries; reconnecting is called before each pause, and nothing is
// reported during a pause (readings of the request that just failed may still
// be on their way then, and would read as the transfer going on). Throws
// Failure::download for a refused response, the URLError of the last
// transport failure, URLError cancelled when stop ends a transfer,
// CancellationError when stop ends a pause, or the file system's own error
// (std::filesystem::filesystem_error) when the finished file cannot be put in
// place.
QCoro::Task<QUrl> download(const QUrl &from, DownloadSession &session, std::vector<std::chrono::milliseconds> delays,
                           std::function<void()> reconnecting, std::function<void(DownloadProgress)> progress,
                           std::stop_token stop = {});

} // namespace AppInstall
