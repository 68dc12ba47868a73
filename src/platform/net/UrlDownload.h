#pragma once
// One request of a download, run on a thread of its own: the network access,
// TLS and the writes to the file all happen there (HttpStream), so a slow
// disk or a fast network never holds up the thread of the session. The
// counters are posted to the session's thread coalesced (at most one report
// waiting, at most one taken per frame of a screen; the latest counters win),
// and the outcome is handed over there once the thread has ended, after the
// last counters. Used by UrlSession only.

#include "platform/files/FileDescriptor.h"
#include "platform/net/HttpStream.h"
#include "platform/net/UrlSessionTask.h"

#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class UrlDownload : public QThread {
    Q_OBJECT
public:
    struct Plan {
        UrlRequest request;
        QList<QByteArray> extraAuthorities; // in DER, trusted beside the system's
        HttpStream::Limits limits;
        std::unique_ptr<QFile> file; // open for reading and writing, not yet moved
        bool askedForRange = false;  // a 206 answer must then run from offset to the end
        bool resumption = false;     // continues an earlier download (with or without a range)
        qint64 offset = 0;
        std::function<void()> beforeEachWrite;
    };

    struct Outcome {
        std::optional<URLError> failure; // none when the body reached the file in full
        bool hasResponse = false;
        UrlResponse response;
        bool rangeMismatch = false; // a 206 answer that did not cover what was asked
        std::optional<QByteArray> sha256; // of the whole file, when the body reached it in full
    };

    // Starts the thread at once. Ends as cancelled when stop is requested;
    // task, on the calling thread, gets the counters.
    UrlDownload(Plan plan, std::stop_token stop, UrlSessionTask *task, QObject *parent);
    ~UrlDownload() override;

    // Ends the transfer as cancelled. From any thread.
    void cancel();
    // The owner no longer waits for the end: the object goes once it has come.
    void release();

    // Whether the thread has ended and its end has reached the owner's thread.
    bool isDelivered() const { return m_delivered; }
    // Valid once delivered.
    const Outcome &outcome() const { return m_outcome; }

    struct Awaiter {
        UrlDownload *download;
        bool await_ready() const noexcept { return download->m_delivered; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { download->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

protected:
    void run() override;

private:
    Outcome transfer(QFile &file);
    void report(qint64 received, qint64 expected);
    void takeReport();
    void endPause();
    void deliver();

    // Read on the download's thread only, until it has ended.
    Plan m_plan;
    std::stop_source m_stop;
    FileDescriptor m_wake; // an event descriptor, signalled with m_stop
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;

    // Handed from the download's thread to the owner's.
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_expected{-1};
    std::atomic<bool> m_reportQueued{false};
    std::atomic<bool> m_ended{false};
    Outcome m_outcome; // written before m_ended, read after

    // The owner's thread only.
    QPointer<UrlSessionTask> m_task;
    std::pair<qint64, qint64> m_taken{0, -1}; // the counters last handed to the task
    QTimer m_pause;
    std::coroutine_handle<> m_waiter;
    bool m_endQueued = false;
    bool m_delivered = false;
    bool m_released = false;
};
