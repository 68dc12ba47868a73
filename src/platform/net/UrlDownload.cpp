#include "platform/net/UrlDownload.h"

#include "platform/net/ResponseHead.h"

#include <openssl/evp.h>

#include <csignal>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// About one frame of a 60 Hz screen.
constexpr std::chrono::milliseconds reportPause{16};

// SHA-256 over the file's bytes in the order they are written, so that the
// digest is ready when the last block is, without reading the file again.
class FileHash {
public:
    FileHash() : m_context(EVP_MD_CTX_new()) { restart(); }
    ~FileHash() { EVP_MD_CTX_free(m_context); }
    FileHash(const FileHash &) = delete;
    FileHash &operator=(const FileHash &) = delete;

    void restart() { m_valid = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1; }
    void add(const char *bytes, qint64 size)
    {
        m_valid = m_valid && EVP_DigestUpdate(m_context, bytes, std::size_t(size)) == 1;
    }
    // The first size bytes of the file, read back; the file is left at size.
    bool addFileStart(QFile &file, qint64 size)
    {
        restart();
        if (!file.seek(0))
            return false;
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        for (qint64 left = size; left > 0;) {
            const qint64 got = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (got <= 0)
                return false;
            add(buffer.constData(), got);
            left -= got;
        }
        return file.seek(size);
    }
    std::optional<QByteArray> result()
    {
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        if (!m_valid || EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
            return std::nullopt;
        digest.resize(length);
        return digest;
    }

private:
    EVP_MD_CTX *m_context;
    bool m_valid = false;
};

} // namespace

UrlDownload::UrlDownload(Plan plan, std::stop_token stop, UrlSessionTask *task, QObject *parent)
    : QThread(parent), m_plan(std::move(plan)), m_task(task)
{
    m_wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_plan.file->moveToThread(this);
    // Runs on the owner's thread: the end is delivered there, in order after
    // the reports posted before it.
    connect(this, &QThread::finished, this, &UrlDownload::deliver, Qt::QueuedConnection);
    m_pause.setSingleShot(true);
    m_pause.setInterval(reportPause);
    connect(&m_pause, &QTimer::timeout, this, &UrlDownload::endPause);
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
    if (m_stop.request_stop() && m_wake.isOpen()) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    }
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
    // A write to a connection the server has closed fails here rather than
    // ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::unique_ptr<QFile> file = std::move(m_plan.file);
    Outcome outcome = transfer(*file);
    file->close();
    // A cancelled download leaves nothing behind, also when no one is left to
    // hear of its end.
    if (outcome.failure && outcome.failure->code() == URLError::cancelled)
        file->remove();
    file.reset();
    m_outcome = std::move(outcome);
    m_ended.store(true, std::memory_order_release);
}

UrlDownload::Outcome UrlDownload::transfer(QFile &file)
{
    if (m_stop.stop_requested()) {
        Outcome cancelled;
        cancelled.failure = URLError(URLError::cancelled);
        return cancelled;
    }

    qint64 base = 0; // where the body starts in the file
    qint64 expected = -1;
    FileHash hash;
    bool rangeMismatch = false;
    auto check = [&](const UrlResponse &response) -> std::optional<URLError> {
        if (hasUnparsableLength(response))
            return URLError(URLError::badServerResponse);
        const auto length = contentLength(response);
        if (response.statusCode == 206 && (m_plan.askedForRange || m_plan.resumption)) {
            // Only the rest of the file, from where it was asked to the end,
            // is of use; a part of the file (or a part of a request that
            // asked for no part) is a response that does not match.
            const auto range = m_plan.askedForRange ? contentRange(response) : std::nullopt;
            const bool toTheEnd = range
                && (range->total ? range->last + 1 == *range->total : !length || range->last + 1 == range->first + *length);
            if (!range || range->first != m_plan.offset || !toTheEnd) {
                rangeMismatch = true;
                return URLError(URLError::badServerResponse);
            }
            base = m_plan.offset;
            expected = range->total ? *range->total : (length ? m_plan.offset + *length : -1);
            // The part kept from before is hashed first; the body follows it.
            if (!hash.addFileStart(file, m_plan.offset))
                return URLError(URLError::cannotWriteToFile);
        } else {
            base = 0;
            expected = length ? *length : -1;
            hash.restart();
            // A fresh file is empty already: truncating it anyway makes the
            // file system allocate its blocks when it is closed.
            if ((file.size() != 0 && !file.resize(0)) || !file.seek(0))
                return URLError(URLError::cannotWriteToFile);
        }
        report(base, expected);
        return std::nullopt;
    };
    auto sink = [&](const char *bytes, qint64 size) -> std::optional<URLError> {
        if (m_plan.beforeEachWrite)
            m_plan.beforeEachWrite();
        if (file.write(bytes, size) != size)
            return URLError(URLError::cannotWriteToFile);
        hash.add(bytes, size);
        return std::nullopt;
    };
    qint64 body = 0;
    auto progress = [&](qint64 received) {
        body = received;
        report(base + received, expected);
    };

    HttpStream stream({m_plan.extraAuthorities, m_plan.limits, m_stop.get_token(), m_wake.get()});
    const HttpStream::Result result = stream.run(m_plan.request, check, sink, progress);

    Outcome outcome;
    outcome.failure = result.failure;
    if (!outcome.failure && !file.flush())
        outcome.failure = URLError(URLError::cannotWriteToFile);
    // The body ended before the announced size: the connection was lost,
    // whatever the framing said.
    if (!outcome.failure && result.hasResponse && expected >= 0 && base + body != expected)
        outcome.failure = URLError(URLError::networkConnectionLost);
    outcome.hasResponse = result.hasResponse;
    outcome.response = result.response;
    outcome.rangeMismatch = rangeMismatch;
    // The digest is of exactly the bytes the file holds.
    if (!outcome.failure && result.hasResponse && file.size() == base + body)
        outcome.sha256 = hash.result();
    if (result.hasResponse)
        report(base + body, expected);
    return outcome;
}

void UrlDownload::report(qint64 received, qint64 expected)
{
    m_expected.store(expected);
    m_received.store(received);
    if (m_reportQueued.exchange(true))
        return; // the waiting report, or the one after the pause, carries these counters
    QMetaObject::invokeMethod(this, &UrlDownload::takeReport, Qt::QueuedConnection);
}

void UrlDownload::takeReport()
{
    const qint64 expected = m_expected.load();
    const qint64 received = m_received.load();
    m_taken = {received, expected};
    if (m_task)
        m_task->setCounts(received, expected);
    // Reports come no more often than a screen shows them: the thread posts
    // nothing until the pause is over, and counters that changed meanwhile
    // are taken then.
    m_pause.start();
}

void UrlDownload::endPause()
{
    m_reportQueued.store(false);
    if (std::pair{m_received.load(), m_expected.load()} != m_taken && !m_reportQueued.exchange(true))
        takeReport();
}

void UrlDownload::deliver()
{
    if (m_delivered || !m_ended.load(std::memory_order_acquire))
        return;
    // The last counters are taken in now, and what they set off (a watcher's
    // fold) is queued: the end goes after it, as it would if the transfer ran
    // on this thread.
    if (!std::exchange(m_endQueued, true)) {
        m_pause.stop();
        if (std::pair{m_received.load(), m_expected.load()} != m_taken)
            takeReport();
        m_pause.stop();
        QMetaObject::invokeMethod(this, &UrlDownload::deliver, Qt::QueuedConnection);
        return;
    }
    m_delivered = true;
    m_onStop.reset();
    if (m_released) {
        deleteLater();
        return;
    }
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
