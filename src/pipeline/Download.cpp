#include "pipeline/Download.h"

#include "pipeline/DiskImage.h"

#include "platform/files/FileOperations.h"
#include "runtime/Tasks.h"
#include "values/Failure.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace AppInstall {

using namespace std::chrono_literals;

const std::vector<std::chrono::milliseconds> retryDelays{5s, 15s, 30s, 60s};

DownloadSession &session()
{
    // Never destroyed: the session lives as long as the program.
    static DownloadSession *shared = [] {
        UrlSession::Configuration configuration = UrlSession::Configuration::ephemeral();
        configuration.timeoutForRequest = 120s;
        configuration.timeoutForResource = 3600s;
        auto *urlSession = new UrlSession(std::move(configuration));
        if (QCoreApplication::instance())
            urlSession->moveToThread(QCoreApplication::instance()->thread());
        return new UrlDownloadSession(*urlSession);
    }();
    return *shared;
}

Watcher::Watcher(std::function<void(DownloadProgress)> progress) : m_progress(std::move(progress)) {}

void Watcher::didCreateTask(UrlSessionTask &task)
{
    disconnect(m_watching);
    QPointer<UrlSessionTask> watched(&task);
    QPointer<Watcher> self(this);
    // The counters are read when they change; the fold runs on a later turn
    // of the GUI thread, and only while this watcher still exists.
    // Readings that come faster than the GUI thread turns are folded together:
    // one fold is queued at a time, and it takes the latest reading.
    m_watching = connect(&task, &UrlSessionTask::progressChanged, [watched, self] {
        if (!watched || !self)
            return;
        self->m_latest = {watched->countOfBytesReceived(), watched->countOfBytesExpectedToReceive()};
        if (std::exchange(self->m_foldQueued, true))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (!self)
                    return;
                self->m_foldQueued = false;
                self->update(self->m_latest.first, self->m_latest.second);
            },
            Qt::QueuedConnection);
    });
}

void Watcher::update(qint64 received, qint64 expected)
{
    m_tally.size = std::max(m_tally.size, expected);
    if (m_tally.size > 0) {
        const double fraction = std::min(1.0, double(received) / double(m_tally.size));
        m_tally.done = std::max(m_tally.done, fraction);
    }
    if (m_progress && !m_quiet)
        m_progress(m_tally);
}

std::pair<qint64, qint64> receivedOfTotal(const DownloadProgress &progress)
{
    const qint64 total = progress.size;
    const double product = double(total) * progress.done;
    if (!(product > 0)) // also not a number
        return {0, total};
    // double(total) may round up past the largest 64-bit value; only a
    // product below it converts safely.
    if (!(product < double(total)))
        return {total, total};
    return {std::min(qint64(product), total), total};
}

namespace {

bool accepted(const UrlResponse &response, bool resumed)
{
    return response.isHTTP && (response.statusCode == 200 || (resumed && response.statusCode == 206));
}

struct ReleaseLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<QUrl> download(const QUrl &from, DownloadSession &session, std::vector<std::chrono::milliseconds> delays,
                           std::function<void()> reconnecting, std::function<void(DownloadProgress)> progress,
                           std::stop_token stop)
{
    const QUrl address = from; // the caller's object may not outlive a suspension
    // Released on a later turn, so that folds already queued still report.
    const std::unique_ptr<Watcher, ReleaseLater> watching(new Watcher(std::move(progress)));
    Watcher &watcher = *watching;
    std::size_t retries = 0;
    std::optional<ResumeData> resume;

    while (true) {
        const bool resumed = resume.has_value();
        std::optional<DownloadResult> result;
        try {
            if (resume) {
                auto resuming = session.download(*resume, &watcher, stop);
                result = co_await resuming;
            } else {
                auto fetching = session.download(address, &watcher, stop);
                result = co_await fetching;
            }
        } catch (const URLError &error) {
            if (error.code() == URLError::cancelled || retries == delays.size())
                throw;
            resume = downloadTaskResumeData(error);
        }

        if (result) {
            const QString location = result->location.toLocalFile();
            if (!accepted(result->response, resumed)) {
                QFile::remove(location);
                throw AppInstall::Error(AppInstall::Failure::download);
            }
            const QString destination =
                FileOperations::temporaryPath(QStringLiteral("Ombrel-"), QStringLiteral(".dmg"));
            try {
                std::filesystem::rename(QFile::encodeName(location).toStdString(),
                                        QFile::encodeName(destination).toStdString());
            } catch (...) {
                QFile::remove(location);
                throw;
            }
            const QUrl image = QUrl::fromLocalFile(destination);
            // Hashed while it was written: the check before the mount need
            // not read the image again.
            if (result->sha256)
                rememberDigest(image, *result->sha256);
            co_return image;
        }

        watcher.setQuiet(true);
        if (reconnecting)
            reconnecting();
        auto pausing = Tasks::sleep(delays[retries], stop);
        co_await pausing;
        watcher.setQuiet(false);
        ++retries;
    }
}

} // namespace AppInstall
