// Starting a GUI-thread coroutine that can be cancelled through its handle.

#include "runtime/Tasks.h"

#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

TEST(TaskHandle, StartsOnALaterTurnAndReportsItsEnd)
{
    int steps = 0;
    const Tasks::Handle handle = Tasks::start([&](std::stop_token) -> QCoro::Task<> {
        ++steps;
        co_return;
    });
    // start() must return before the body has run at all; the first step comes only once qWaitFor
    // turns the event loop.
    EXPECT_EQ(steps, 0);
    EXPECT_FALSE(handle.isFinished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handle.isFinished(); }, 5000));
    EXPECT_EQ(steps, 1);
}

TEST(TaskHandle, CancelReachesTheTokenAndEndsAWaitAtOnce)
{
    bool cancelled = false;
    const Tasks::Handle handle = Tasks::start([&](std::stop_token stop) -> QCoro::Task<> {
        try {
            auto waiting = Tasks::sleep(1h, stop);
            co_await waiting;
        } catch (const CancellationError &) {
            cancelled = true;
        }
    });
    // Lets the body start and reach its sleep. Without this turn the cancel would come before any
    // wait was under way.
    QTest::qWait(0);
    // Copies share one task: cancelling through the copy has to show in the original handle and
    // its token.
    const Tasks::Handle copy = handle;
    copy.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_TRUE(handle.token().stop_requested());
    ASSERT_TRUE(QTest::qWaitFor([&] { return handle.isFinished(); }, 5000));
    EXPECT_TRUE(cancelled);
}

TEST(TaskHandle, DroppedHandleLetsTheTaskRunAndSwallowsWhatItThrows)
{
    bool ran = false;
    {
        Tasks::start([&](std::stop_token) -> QCoro::Task<> {
            auto waiting = Tasks::sleep(1ms, {});
            co_await waiting;
            ran = true;
            throw std::runtime_error("nobody listens");
        });
    }
    // Waiting for ran is enough, because the throw follows in the same resumption, before control
    // returns to the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
}

} // namespace
