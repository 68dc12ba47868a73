#include "platform/UrlDownload.h"

#include <QEventLoop>

namespace {

// Bounds what Qt holds of the body. It is kept small on purpose: Qt's network
// thread hands the body over one TLS record (about 16 KiB) at a time, a
// queued event each, for as long as the buffer has room. A small buffer makes
// that thread wait for us, meanwhile the socket gathers several records, and
// each hand-over carries more, which cuts the cross-thread traffic per byte.
constexpr qint64 downloadReadBuffer = 64 * 1024;
// Pieces arrive small; they reach the disk in larger writes.
constexpr qsizetype writeBatch = 1024 * 1024;

} // namespace

UrlDownload::UrlDownload(Plan plan, std::stop_token stop, UrlSessionTask *task, QObject *parent)
    : QThread(parent), m_plan(std::move(plan)), m_task(task)
{
    m_plan.file->moveToThread(this);
    // Runs on the owner's thread: the end is delivered there, in order after
    // the reports posted before it.
    connect(this, &QThread::finished, this, &UrlDownload::deliver, Qt::QueuedConnection);
    m_onStop.emplace(std::move(stop), [this] { cancel(); });
    start();
}

UrlDownload::~UrlDownload()
{
    m_onStop.reset();
    cancel();
    wait();
}

void UrlDownload::cancel()
{
    m_stop.request_stop();
}

void UrlDownload::release()
{
    m_waiter = {};
    m_released = true;
    m_onStop.reset();
    cancel();
    if (m_delivered)
        deleteLater();
}

void UrlDownload::run()
{
    std::unique_ptr<QFile> file = std::move(m_plan.file);
    Outcome outcome = transfer(*file);
    file->close();
    // A cancelled download leaves nothing behind, also when no one is left to
    // hear of its end.
    if (outcome.failure == URLError::cancelled)
        file->remove();
    file.reset();
    m_outcome = std::move(outcome);
    m_ended.store(true, std::memory_order_release);
}

UrlDownload::Outcome UrlDownload::transfer(QFile &file)
{
    if (m_stop.stop_requested()) {
        Outcome cancelled;
        cancelled.failure = URLError::cancelled;
        return cancelled;
    }

    qint64 received = 0;
    qint64 expected = -1;
    bool rangeMismatch = false;
    auto check = [&](const UrlResponse &response) -> int {
        const auto length = contentLength(response);
        if (m_plan.askedForRange && response.statusCode == 206) {
            const auto range = contentRange(response);
            if (!range || range->first != m_plan.offset) {
                rangeMismatch = true;
                return URLError::badServerResponse;
            }
            received = m_plan.offset;
            expected = range->total ? *range->total : (length ? m_plan.offset + *length : -1);
            if (!file.seek(m_plan.offset))
                return URLError::cannotWriteToFile;
        } else {
            received = 0;
            expected = length ? *length : -1;
            if (!file.resize(0) || !file.seek(0))
                return URLError::cannotWriteToFile;
        }
        report(received, expected);
        return 0;
    };
    QByteArray pending;
    pending.reserve(writeBatch);
    auto writePending = [&]() -> bool {
        if (pending.isEmpty())
            return true;
        if (m_plan.beforeEachWrite)
            m_plan.beforeEachWrite();
        const bool written = file.write(pending) == pending.size();
        pending.resize(0);
        return written;
    };
    auto sink = [&](const char *bytes, qint64 size) -> int {
        pending.append(bytes, size);
        if (pending.size() >= writeBatch && !writePending())
            return URLError::cannotWriteToFile;
        received += size;
        report(received, expected);
        return 0;
    };

    // Declared first, so that it goes last, taking its replies and its own
    // network thread with it.
    QNetworkAccessManager manager;
    prepareManager(manager);
    QNetworkReply *reply = sendRequest(manager, m_plan.request, m_plan.tls, false);
    reply->setReadBufferSize(downloadReadBuffer);
    UrlTransfer transfer(reply, m_plan.limits, m_stop.get_token(), check, sink);
    if (!transfer.isFinished()) {
        QEventLoop loop;
        connect(&transfer, &UrlTransfer::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }

    Outcome outcome;
    outcome.failure = transfer.failure();
    // A cancelled download's file is removed: what it still holds stays unwritten.
    const bool flushed = outcome.failure == URLError::cancelled || (writePending() && file.flush());
    if (!outcome.failure && !flushed)
        outcome.failure = URLError::cannotWriteToFile;
    outcome.hasResponse = transfer.hasResponse();
    outcome.response = transfer.response();
    outcome.rangeMismatch = rangeMismatch;
    return outcome;
}

void UrlDownload::report(qint64 received, qint64 expected)
{
    m_expected.store(expected);
    m_received.store(received);
    if (m_reportQueued.exchange(true))
        return; // the waiting report will carry these counters
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reportQueued.store(false);
            const qint64 expected = m_expected.load();
            const qint64 received = m_received.load();
            if (m_task)
                m_task->setCounts(received, expected);
        },
        Qt::QueuedConnection);
}

void UrlDownload::deliver()
{
    if (m_delivered || !m_ended.load(std::memory_order_acquire))
        return;
    m_delivered = true;
    m_onStop.reset();
    if (m_released) {
        deleteLater();
        return;
    }
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
