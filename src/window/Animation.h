#pragma once
// The window's animation curves and one animated number that every view uses.
// All animations run on Qt's animation framework, so the whole window shares
// one animation clock.

#include <QAbstractAnimation>

namespace Curves {

// Progress through a cubic Bézier timing curve from (0, 0) to (1, 1) with the
// control points (x1, y1) and (x2, y2), at time fraction t in 0...1.
double cubicBezier(double x1, double y1, double x2, double y2, double t);
// The ease-out curve (0, 0, 0.58, 1).
double easeOut(double t);
double linear(double t);

} // namespace Curves

// A damped harmonic oscillator of unit mass: stiffness (2π / response)² and
// damping 4π · dampingFraction / response.
struct Spring {
    double response = 0.4;
    double dampingFraction = 0.86;

    double stiffness() const;
    double damping() const;

    // Displacement from the target and velocity after t seconds, starting at
    // displacement x0 with velocity v0 (per second).
    struct State {
        double x = 0;
        double v = 0;
    };
    State at(double t, double x0, double v0) const;

    // Whether the motion has come to rest, relative to the distance it set out to cover.
    static bool settled(const State &state, double span);
};

// How a value moves to a new target.
struct Motion {
    enum class Kind { linear, easeOut, spring };
    Kind kind = Kind::easeOut;
    double duration = 0.25; // seconds, for linear and ease-out
    Spring spring;

    static Motion linear(double seconds) { return {Kind::linear, seconds, {}}; }
    static Motion easeOut(double seconds) { return {Kind::easeOut, seconds, {}}; }
    static Motion springy(double response, double dampingFraction)
    {
        return {Kind::spring, 0, Spring{response, dampingFraction}};
    }
};

// A number that glides to each new target. A new target during a running
// animation starts from the value shown (and, for a spring, its speed), so
// the value never jumps.
class AnimatedValue : public QAbstractAnimation {
    Q_OBJECT

public:
    explicit AnimatedValue(double value = 0, QObject *parent = nullptr);

    double value() const { return m_value; }
    double target() const { return m_target; }
    double velocity() const { return m_velocity; }
    // The motion of the latest move (what a running animation follows).
    const Motion &motion() const { return m_motion; }

    // Moves to target with the given motion; nothing happens when the value
    // already rests at target.
    void animateTo(double target, const Motion &motion);
    // Sets the value at once, ending any running animation.
    void jumpTo(double target);

    int duration() const override;

signals:
    void valueChanged(double value);

protected:
    void updateCurrentTime(int currentTime) override;

private:
    void show(double value);

    double m_value;
    double m_target;
    double m_velocity = 0;
    double m_from = 0;
    double m_fromVelocity = 0;
    Motion m_motion;
};
