#include "runtime/Tasks.h"

#include <QTimer>

#include <coroutine>
#include <memory>

namespace Tasks {
namespace {

// Resumes the waiting coroutine once, either when the timer fires or when stop
// is requested. A stop request may come from any thread, so it is posted to
// the timer's thread; posting to the timer also drops the resumption when the
// coroutine, and with it the timer, is already gone.
class SleepState {
public:
    SleepState(std::chrono::milliseconds duration, std::stop_token stop)
        : m_duration(duration), m_stop(std::move(stop)) {}

    bool ready() const noexcept { return m_stop.stop_requested(); }

    void suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { resumeOnce(); });
        m_timer.start(std::max<std::chrono::milliseconds>(m_duration, std::chrono::milliseconds(0)));
        m_onStop.emplace(m_stop, Wake{this});
    }

    void resume()
    {
        m_onStop.reset();
        m_timer.stop();
        if (m_stop.stop_requested())
            throw CancellationError();
    }

private:
    struct Wake {
        SleepState *self;
        void operator()() const
        {
            QMetaObject::invokeMethod(&self->m_timer, [s = self] { s->resumeOnce(); }, Qt::QueuedConnection);
        }
    };

    void resumeOnce()
    {
        if (m_resumed)
            return;
        m_resumed = true;
        m_timer.stop();
        m_handle.resume();
    }

    std::chrono::milliseconds m_duration;
    std::stop_token m_stop;
    std::coroutine_handle<> m_handle;
    QTimer m_timer;
    std::optional<std::stop_callback<Wake>> m_onStop;
    bool m_resumed = false;
};

// Trivially copyable on purpose: the state lives in the coroutine's frame.
struct SleepAwaiter {
    SleepState *state;
    bool await_ready() const noexcept { return state->ready(); }
    void await_suspend(std::coroutine_handle<> handle) { state->suspend(handle); }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop)
{
    SleepState state(duration, std::move(stop));
    co_await SleepAwaiter{&state};
    state.resume();
}

QThreadPool *pool()
{
    static QThreadPool *shared = [] {
        auto *p = new QThreadPool();
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return shared;
}

} // namespace Tasks
