#pragma once
// The little task runtime the program uses on top of QCoro: cancellable waits
// on the monotonic clock, and blocking work run on a background thread and
// awaited from the GUI thread. Cancellation is explicit: each flow owns a
// std::stop_source and hands its token to what it awaits.
//
// One rule for every coroutine of the program, tests included: name every
// awaited task first (auto t = f(); co_await t;), never co_await a temporary.
// GCC 12 destroys some temporaries of a co_await expression twice, which
// shows as a crash or a corrupted result far from the await.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

// Thrown by an awaited operation that ended because its task was cancelled.
struct CancellationError : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};

namespace Tasks {

// Waits for the given time on the monotonic clock, letting the event loop run.
// Ends early, throwing CancellationError, as soon as stop is requested (also
// when it was requested before the wait began).
QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop);

// Throws CancellationError when stop has been requested.
inline void checkCancellation(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// The pool that runs blocking background work. It is larger than the number
// of cores because its jobs mostly wait on the disk or on child processes,
// and a job may wait on another job (a copy and its progress sampler).
QThreadPool *pool();

// Runs fn() on a background thread and resumes the awaiting coroutine on its
// own thread with the result, or rethrows what fn threw. The job does not
// inherit cancellation: once started it runs to its end.
template <typename F>
auto background(F fn) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto future = QtConcurrent::run(pool(), [fn = std::move(fn)]() mutable -> std::exception_ptr {
            try {
                fn();
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        auto future = QtConcurrent::run(pool(), [fn = std::move(fn)]() mutable -> Outcome {
            Outcome outcome;
            try {
                outcome.value.emplace(fn());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

// A coroutine started on the GUI thread, and the means to cancel it. Copies
// refer to the same task. Dropping every copy neither cancels the coroutine
// nor ends it early: it runs on to its end.
class Handle {
public:
    // Requests cancellation; the coroutine acts on it at its own tests.
    void cancel() const noexcept { m_state->stop.request_stop(); }
    bool isCancelled() const noexcept { return m_state->stop.stop_requested(); }
    bool isFinished() const noexcept { return m_state->finished; }
    std::stop_token token() const noexcept { return m_state->stop.get_token(); }

    friend bool operator==(const Handle &a, const Handle &b) { return a.m_state == b.m_state; }

private:
    struct State {
        std::stop_source stop;
        bool finished = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();

    template <typename F>
    friend Handle start(F body);
};

// Runs body(stop token) as a coroutine on a later turn of the calling
// thread's event loop, so the caller finishes its own work first. Nobody
// awaits the coroutine, so whatever it throws is dropped here.
template <typename F>
Handle start(F body)
{
    Handle handle;
    [](F body, std::shared_ptr<Handle::State> state) -> QCoro::Task<> {
        auto nextTurn = sleep(std::chrono::milliseconds(0), std::stop_token());
        co_await nextTurn;
        try {
            auto running = body(state->stop.get_token());
            co_await running;
        } catch (...) {
        }
        state->finished = true;
    }(std::move(body), handle.m_state);
    return handle;
}

} // namespace Tasks
