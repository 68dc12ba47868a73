#pragma once
// The thread's animation clock, driven by the test: while one is installed,
// every animation of the thread (Qt's and the window's own) moves only when
// the test moves the clock on, by exactly as much as it says, however busy
// the machine is.

#include <QAnimationDriver>
#include <QCoreApplication>

#include <chrono>

namespace TestSupport {

class AnimationClock : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    AnimationClock(const AnimationClock &) = delete;
    AnimationClock &operator=(const AnimationClock &) = delete;

    // One frame, this long after the one before. Animations started since
    // join on the event loop's next turns (a started animation asks its
    // timer to start, which asks the clock), so the loop is turned first.
    void moveOn(std::chrono::milliseconds step)
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        m_elapsed += step.count();
        advanceAnimation();
    }

    qint64 elapsed() const override { return m_elapsed; }

protected:
    // Each start of the clock counts from nought again: Qt adds the driver's
    // time to the moment it started it.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    // Frames come from moveOn alone.
    void advance() override {}

    qint64 m_elapsed = 0;
};

} // namespace TestSupport
