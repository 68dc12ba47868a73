// The window's curves against their formulas, and the animated value's rule
// that a new target continues from what is shown.
#include "support/AnimationClock.h"
#include "window/Animation.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// x and y of the Bézier (0, 0, 0.58, 1) at curve parameter s.
double bx(double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; }
double by(double s) { return 3 * (1 - s) * (1 - s) * s * 0 + 3 * (1 - s) * s * s * 1 + s * s * s; }

} // namespace

TEST(Curves, EaseOutFollowsItsBezierAtSampleTimes)
{
    for (double s : {0.05, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.99}) {
        const double t = bx(s);
        EXPECT_NEAR(Curves::easeOut(t), by(s), 1e-6) << "t=" << t;
    }
    EXPECT_EQ(Curves::easeOut(0), 0);
    EXPECT_EQ(Curves::easeOut(1), 1);
    EXPECT_EQ(Curves::easeOut(-0.5), 0);
    EXPECT_EQ(Curves::easeOut(1.5), 1);
    // Ease-out: ahead of linear all the way.
    for (double t = 0.05; t < 1; t += 0.05)
        EXPECT_GT(Curves::easeOut(t), t);
    EXPECT_NEAR(Curves::linear(0.3), 0.3, 1e-12);
}

TEST(Curves, SpringSolvesItsEquationOfMotion)
{
    // x'' = -k x - c x', integrated numerically, against the closed form; an
    // under-damped, a critically damped and an over-damped spring.
    for (Spring spring : {Spring{0.4, 0.86}, Spring{0.22, 0.7}, Spring{0.3, 1.0}, Spring{0.5, 1.4}}) {
        EXPECT_NEAR(spring.stiffness(), std::pow(2 * std::numbers::pi / spring.response, 2), 1e-9);
        EXPECT_NEAR(spring.damping(), 4 * std::numbers::pi * spring.dampingFraction / spring.response, 1e-9);
        double x = -1, v = 0.7;
        const double dt = 1e-5;
        for (int step = 1; step <= 60000; ++step) {
            const double a = -spring.stiffness() * x - spring.damping() * v;
            v += a * dt;
            x += v * dt;
            if (step % 5000 == 0) {
                const auto state = spring.at(step * dt, -1, 0.7);
                EXPECT_NEAR(state.x, x, 2e-3) << spring.response << "/" << spring.dampingFraction << " t=" << step * dt;
                EXPECT_NEAR(state.v, v, 0.05);
            }
        }
    }
    // 0.4 / 0.86 overshoots only a little and has settled well within a second.
    const Spring column{0.4, 0.86};
    EXPECT_TRUE(Spring::settled(column.at(1.0, -1, 0), 1));
    EXPECT_FALSE(Spring::settled(column.at(0.2, -1, 0), 1));
}

TEST(AnimatedValue, RunsToItsTargetOnTheAnimationClock)
{
    AnimatedValue value(0);
    value.animateTo(10, Motion::easeOut(0.1));
    EXPECT_EQ(value.duration(), 100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return value.state() == QAbstractAnimation::Stopped; }, 2000));
    EXPECT_EQ(value.value(), 10);

    AnimatedValue spring(0);
    spring.animateTo(1, Motion::springy(0.22, 0.7));
    EXPECT_EQ(spring.duration(), -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return spring.state() == QAbstractAnimation::Stopped; }, 3000));
    EXPECT_EQ(spring.value(), 1);
}

TEST(AnimatedValue, ANewTargetContinuesFromTheShownValue)
{
    // The test moves the clock, so each motion is caught where it says.
    TestSupport::AnimationClock clock;
    for (Motion motion : {Motion::easeOut(1.0), Motion::springy(1.0, 0.86), Motion::linear(1.0)}) {
        AnimatedValue value(0);
        value.animateTo(100, motion);
        clock.moveOn(300ms);
        const double shown = value.value();
        ASSERT_GT(shown, 10);
        ASSERT_LT(shown, 90);
        std::vector<double> seen;
        QObject::connect(&value, &AnimatedValue::valueChanged, [&](double v) { seen.push_back(v); });
        value.animateTo(-50, motion);
        EXPECT_EQ(value.value(), shown); // no jump at the new target
        clock.moveOn(16ms);
        ASSERT_FALSE(seen.empty());
        // The first frame after the change is near where it was, not at either end.
        EXPECT_LT(std::abs(seen.front() - shown), 10);
        for (int frame = 0; frame < 1000 && value.state() != QAbstractAnimation::Stopped; ++frame)
            clock.moveOn(16ms);
        EXPECT_EQ(value.state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(value.value(), -50);
    }
}
