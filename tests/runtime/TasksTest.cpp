/*
 * Checks the waiting and background helpers of Tasks from the test's own thread. Each coroutine is
 * handed to TestSupport::await, which turns the event loop until it ends and passes on its result
 * or exception. Timers or a second thread request the stop while a sleep is under way, and the
 * long sleeps of 60 s would show up as a hang if the stop were missed.
 */
#include "runtime/Tasks.h"
#include "support/Await.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Tasks, SleepWaitsOnTheEventLoop)
{
    std::stop_source stop;
    QElapsedTimer clock;
    clock.start();
    bool ticked = false;
    QTimer::singleShot(10ms, [&] { ticked = true; });
    TestSupport::await(Tasks::sleep(60ms, stop.get_token()));
    // The 5 ms below the requested 60 leave room for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 55);
    EXPECT_TRUE(ticked);
}

TEST(Tasks, SleepEndsEarlyOnCancellation)
{
    std::stop_source stop;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(20ms, [&] { stop.request_stop(); });
    bool cancelled = false;
    // The lambda is a temporary that lives until the end of this full expression. Its captures
    // stay valid because await() returns only after the coroutine has ended.
    TestSupport::await([&]() -> QCoro::Task<> {
        try {
            auto sleeping = Tasks::sleep(60s, stop.get_token());
            co_await sleeping;
        } catch (const CancellationError &) {
            cancelled = true;
        }
    }());
    EXPECT_TRUE(cancelled);

    // Already cancelled: no wait at all.
    EXPECT_THROW(TestSupport::await(Tasks::sleep(60s, stop.get_token())), CancellationError);
}

TEST(Tasks, StopFromAnotherThreadStillResumesOnTheOwnThread)
{
    std::stop_source stop;
    QThread *waitingThread = nullptr;
    // Declared after stop, so it is destroyed, and thereby joined, while the stop source it uses
    // still exists.
    std::jthread other([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    TestSupport::await([&]() -> QCoro::Task<> {
        try {
            auto sleeping = Tasks::sleep(60s, stop.get_token());
            co_await sleeping;
        } catch (const CancellationError &) {
            waitingThread = QThread::currentThread();
        }
    }());
    EXPECT_EQ(waitingThread, QThread::currentThread());
}

TEST(Tasks, BackgroundRunsOffTheMainThreadAndCarriesResultsAndErrors)
{
    QThread *ranOn = nullptr;
    const int value = TestSupport::await(Tasks::background([&] {
        ranOn = QThread::currentThread();
        return 42;
    }));
    EXPECT_EQ(value, 42);
    // The pointers are only compared, so it does not matter whether the worker thread still
    // exists.
    EXPECT_NE(ranOn, QThread::currentThread());

    EXPECT_THROW(TestSupport::await(Tasks::background([]() -> int { throw std::runtime_error("boom"); })),
                 std::runtime_error);
    bool ran = false;
    TestSupport::await(Tasks::background([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

} // namespace
