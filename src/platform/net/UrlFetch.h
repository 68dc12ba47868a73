#pragma once
// One small request of a session (a whole body read to a limit, or a request
// whose answer is dropped), run on a thread of its own over HttpStream, the
// same connection, TLS, proxy, redirect, time-limit and cancellation code as
// a download. The outcome is handed over on the owner's thread once the
// thread has ended, exactly once. Used by UrlSession only.

#include "platform/files/FileDescriptor.h"
#include "platform/net/HttpStream.h"

#include <QThread>

#include <atomic>
#include <coroutine>
#include <functional>
#include <optional>
#include <stop_token>

class UrlFetch : public QThread {
    Q_OBJECT
public:
    struct Plan {
        UrlRequest request;
        QList<QByteArray> extraAuthorities; // in DER, trusted beside the system's
        HttpStream::Limits limits;
        qint64 maximumBodySize = -1; // negative: none
        bool keepBody = true;        // false: the body is read and dropped
        std::function<void()> sent;  // on the request's thread, once the request is written
    };

    struct Outcome {
        std::optional<URLError> failure; // none when the body arrived in full
        UrlResponse response;            // valid without a failure
        QByteArray body;
    };

    // Starts the thread at once. Ends as cancelled when stop is requested.
    UrlFetch(Plan plan, std::stop_token stop, QObject *parent);
    ~UrlFetch() override;

    // Ends the request as cancelled. From any thread.
    void cancel();
    // The owner no longer waits: the request is cancelled, and the object
    // goes once its end has come.
    void release();
    // The owner no longer waits, and lets the request run: completion runs on
    // the owner's thread once its end has come, then the object goes.
    void whenEnded(std::function<void()> completion);

    // Valid once the end has reached the owner's thread; taken once.
    Outcome takeOutcome() { return std::move(m_outcome); }

    struct Awaiter {
        UrlFetch *fetch;
        bool await_ready() const noexcept { return fetch->m_delivered; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { fetch->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

protected:
    void run() override;

private:
    void deliver();

    // Read on the request's thread only, until it has ended.
    Plan m_plan;
    std::stop_source m_stop;
    FileDescriptor m_wake; // an event descriptor, signalled with m_stop
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;

    std::atomic<bool> m_ended{false};
    Outcome m_outcome; // written before m_ended, read after

    // The owner's thread only.
    std::coroutine_handle<> m_waiter;
    std::function<void()> m_completion;
    bool m_delivered = false;
    bool m_released = false;
};
