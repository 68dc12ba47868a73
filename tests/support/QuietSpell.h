#pragma once
// A spell of the event loop for a test that something does NOT happen (told
// twice, sent again, pressed on the wrong screen): a busy machine may turn
// the loop less in it, so it can miss a fault but never make one up. Never a
// wait for something that should happen: that is QTest::qWaitFor on it.

#include <QTest>

#include <chrono>

namespace TestSupport {

inline void quietSpell(std::chrono::milliseconds length)
{
    QTest::qWait(int(length.count()));
}

} // namespace TestSupport
