/*
 * Evaluates timing curves and the closed-form motion of a damped spring, and drives one number
 * along either of them on Qt's animation clock. animateTo records where the value stands and how
 * fast it moves, then restarts the clock; each tick in updateCurrentTime turns the elapsed time
 * into a value and a velocity, and show reports the change. The velocity is kept up to date for
 * timed motions too, because a spring that takes over starts from it.
 */
#include "window/Animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Curves {

namespace {

double bezier(double a, double b, double s)
{
    // One coordinate of the curve with end points 0 and 1.
    const double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
}

double bezierSlope(double a, double b, double s)
{
    const double u = 1 - s;
    return 3 * u * u * a + 6 * u * s * (b - a) + 3 * s * s * (1 - b);
}

} // namespace

double cubicBezier(double x1, double y1, double x2, double y2, double t)
{
    // Written as a negation so that NaN also gives 0.
    if (!(t > 0))
        return 0;
    if (t >= 1)
        return 1;
    // Find the curve parameter whose x is t: Newton's method, with bisection
    // as the safe fallback where the slope is flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(x1, x2, s) - t;
        if (std::abs(error) < 1e-7)
            return bezier(y1, y2, s);
        const double slope = bezierSlope(x1, x2, s);
        if (std::abs(slope) < 1e-6)
            break;
        s -= error / slope;
    }
    // Halving the interval needs x to grow with s, which holds while x1 and x2 lie in 0...1.
    double low = 0, high = 1;
    s = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(x1, x2, s);
        if (std::abs(x - t) < 1e-9)
            break;
        (x < t ? low : high) = s;
        s = (low + high) / 2;
    }
    return bezier(y1, y2, s);
}

// At s = 0.5 the curve has x = 0.3425 and y = 0.5, so half the way is covered in about a third of
// the time.
double easeOut(double t)
{
    return cubicBezier(0, 0, 0.58, 1, t);
}

double linear(double t)
{
    return std::clamp(t, 0.0, 1.0);
}

} // namespace Curves

double Spring::stiffness() const
{
    const double w = 2 * std::numbers::pi / response;
    return w * w;
}

double Spring::damping() const
{
    return 4 * std::numbers::pi * dampingFraction / response;
}

// Solves the motion exactly for any t, so late or dropped ticks add no error. The damping fraction
// picks the form: below 1 it swings past the target, at 1 and above it decays without oscillating.
Spring::State Spring::at(double t, double x0, double v0) const
{
    const double w0 = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    if (zeta < 1) {
        const double wd = w0 * std::sqrt(1 - zeta * zeta);
        const double decay = std::exp(-zeta * w0 * t);
        // Chosen so that the velocity at t = 0 comes out as v0: -zeta * w0 * x0 + b * wd = v0.
        const double b = (v0 + zeta * w0 * x0) / wd;
        const double c = std::cos(wd * t), s = std::sin(wd * t);
        const double x = decay * (x0 * c + b * s);
        const double v = decay * ((-zeta * w0) * (x0 * c + b * s) + (-x0 * wd * s + b * wd * c));
        return {x, v};
    }
    if (zeta == 1) {
        const double decay = std::exp(-w0 * t);
        const double b = v0 + w0 * x0;
        const double x = decay * (x0 + b * t);
        const double v = decay * (b - w0 * (x0 + b * t));
        return {x, v};
    }
    const double root = w0 * std::sqrt(zeta * zeta - 1);
    const double r1 = -zeta * w0 + root, r2 = -zeta * w0 - root;
    // Solves a + b = x0 and a * r1 + b * r2 = v0, the state at t = 0.
    const double b = (v0 - r1 * x0) / (r2 - r1);
    const double a = x0 - b;
    return {a * std::exp(r1 * t) + b * std::exp(r2 * t), a * r1 * std::exp(r1 * t) + b * r2 * std::exp(r2 * t)};
}

bool Spring::settled(const State &state, double span)
{
    // Below a thousandth of the way, and slow enough to stay there.
    const double scale = std::max(std::abs(span), 1e-9);
    // For a span of 200 this means closer than 0.2 and slower than 2 per second.
    return std::abs(state.x) < 1e-3 * scale && std::abs(state.v) < 1e-2 * scale;
}

AnimatedValue::AnimatedValue(double value, QObject *parent)
    : QAbstractAnimation(parent), m_value(value), m_target(value)
{
}

int AnimatedValue::duration() const
{
    if (m_motion.kind == Motion::Kind::spring)
        return -1; // runs until it settles
    return std::max(1, int(std::lround(m_motion.duration * 1000)));
}

void AnimatedValue::animateTo(double target, const Motion &motion)
{
    if (state() != Running && m_value == target) {
        m_target = target;
        return;
    }
    // The running motion keeps its own duration or spring settings here; those passed in are
    // dropped.
    if (state() == Running && m_target == target && motion.kind == m_motion.kind)
        return; // already on its way there
    // start() does nothing on a running animation, so it has to stop first for the time to begin
    // at zero again.
    stop();
    m_from = m_value;
    m_fromVelocity = m_velocity;
    m_target = target;
    m_motion = motion;
    start();
}

void AnimatedValue::jumpTo(double target)
{
    stop();
    m_target = target;
    m_velocity = 0;
    show(target);
}

void AnimatedValue::show(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    emit valueChanged(value);
}

void AnimatedValue::updateCurrentTime(int currentTime)
{
    const double seconds = currentTime / 1000.0;
    const double span = m_target - m_from;
    if (m_motion.kind == Motion::Kind::spring) {
        const Spring::State now = m_motion.spring.at(seconds, m_from - m_target, m_fromVelocity);
        // The speed counts towards the span, so a spring sent back to where it stands can still
        // swing: at 400 per second the span is at least 20.
        if (seconds > 0 && Spring::settled(now, std::max(std::abs(span), std::abs(m_fromVelocity) * 0.05))) {
            m_velocity = 0;
            show(m_target);
            stop();
            return;
        }
        m_velocity = now.v;
        show(m_target + now.x);
        return;
    }
    const double t = seconds / m_motion.duration;
    const double progress = m_motion.kind == Motion::Kind::linear ? Curves::linear(t) : Curves::easeOut(t);
    // The speed it moves at, for a spring that takes over mid-way.
    const double dt = 1e-3;
    const double ahead = m_motion.kind == Motion::Kind::linear ? Curves::linear(t + dt) : Curves::easeOut(t + dt);
    // A forward difference, scaled to units per second: a linear move over 100 in 0.25 s gives
    // 400.
    m_velocity = t >= 1 ? 0 : span * (ahead - progress) / (dt * m_motion.duration);
    show(t >= 1 ? m_target : m_from + span * progress);
}
