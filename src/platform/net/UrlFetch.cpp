/*
 * Runs one HTTP exchange on a thread of its own and brings the outcome back to the owner's thread.
 * run() fills m_outcome and then sets m_ended; the queued finished signal leads to deliver(),
 * which resumes the waiting coroutine, or runs a completion and schedules deletion if the owner
 * has let go. cancel() reaches a running transfer through the stop source and the event
 * descriptor.
 */
#include "platform/net/UrlFetch.h"

#include "platform/net/ResponseHead.h"

#include <csignal>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

UrlFetch::UrlFetch(Plan plan, std::stop_token stop, QObject *parent) : QThread(parent), m_plan(std::move(plan))
{
    // Opened before m_onStop is set up: a token that is already stopped calls cancel() inside
    // emplace(), and cancel() writes here.
    m_wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Runs on the owner's thread once the thread has ended.
    connect(this, &QThread::finished, this, &UrlFetch::deliver, Qt::QueuedConnection);
    m_onStop.emplace(std::move(stop), [this] { cancel(); });
    start();
}

UrlFetch::~UrlFetch()
{
    // The callback goes first, so an outside stop can no longer call cancel() on a dying object;
    // wait() then keeps the members alive until run() is through.
    m_onStop.reset();
    cancel();
    wait();
}

void UrlFetch::cancel()
{
    // request_stop() is true for the first caller only, so repeated cancels signal the descriptor
    // once.
    if (m_stop.request_stop() && m_wake.isOpen()) {
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
    }
}

void UrlFetch::release()
{
    m_waiter = {};
    m_completion = nullptr;
    m_released = true;
    m_onStop.reset();
    cancel();
    if (m_delivered)
        deleteLater();
}

void UrlFetch::whenEnded(std::function<void()> completion)
{
    m_waiter = {};
    m_completion = std::move(completion);
    m_released = true;
    if (m_delivered) {
        // Ended already: the completion still comes on a later turn, once.
        QMetaObject::invokeMethod(this, [this] {
            if (auto completion = std::exchange(m_completion, nullptr))
                completion();
            deleteLater();
        }, Qt::QueuedConnection);
    }
}

void UrlFetch::run()
{
    // A write to a connection the server has closed fails here rather than
    // ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Outcome outcome;
    if (m_stop.stop_requested()) {
        outcome.failure = URLError(URLError::cancelled);
    } else {
        const qint64 limit = m_plan.maximumBodySize;
        auto check = [limit](const UrlResponse &response) -> std::optional<URLError> {
            if (hasUnparsableLength(response))
                return URLError(URLError::badServerResponse);
            const auto length = contentLength(response);
            // With a limit of 1000, a declared length of 1001 fails here; an undeclared one is
            // left to the sink's count.
            if (limit >= 0 && length && *length > limit)
                return URLError(URLError::dataLengthExceedsMaximum);
            return std::nullopt;
        };
        QByteArray &body = outcome.body;
        const bool keep = m_plan.keepBody;
        auto sink = [&body, limit, keep](const char *bytes, qint64 size) -> std::optional<URLError> {
            if (!keep)
                return std::nullopt;
            // Checked before appending: 900 bytes held and 200 arriving fail against 1000.
            if (limit >= 0 && body.size() + size > limit)
                return URLError(URLError::dataLengthExceedsMaximum);
            body.append(bytes, size);
            return std::nullopt;
        };
        HttpStream stream({m_plan.extraAuthorities, m_plan.limits, m_stop.get_token(), m_wake.get(), m_plan.sent});
        HttpStream::Result result = stream.run(m_plan.request, check, sink, nullptr);
        outcome.failure = std::move(result.failure);
        outcome.response = std::move(result.response);
        if (outcome.failure)
            outcome.body.clear();
    }
    m_outcome = std::move(outcome);
    // Pairs with the acquire in deliver(): whoever reads true also sees the finished outcome.
    m_ended.store(true, std::memory_order_release);
}

void UrlFetch::deliver()
{
    if (m_delivered || !m_ended.load(std::memory_order_acquire))
        return;
    m_delivered = true;
    m_onStop.reset();
    if (m_released) {
        if (auto completion = std::exchange(m_completion, nullptr))
            completion();
        deleteLater();
        return;
    }
    // The resumed coroutine may call release(), which finds m_delivered set and defers deletion,
    // so this object outlives the call.
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
