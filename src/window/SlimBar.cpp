/*
 * Keeps two values: m_fraction, the target as given, and m_shown, the clamped value gliding
 * towards it. Painting follows m_shown, while the announced percent is taken from m_fraction and
 * so doesn't wait for the glide.
 */
#include "window/SlimBar.h"

#include "window/HeardChange.h"
#include "window/Palette.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

SlimBar::SlimBar(QWidget *parent) : QWidget(parent), m_shown(0, this)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(&m_shown, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
    m_heard = new HeardChange(
        this, QAccessible::ValueChanged, [this] { return QString::number(percent(m_fraction)); },
        std::chrono::seconds(1));
}

double SlimBar::clamped(double fraction)
{
    // Not-a-number needs its own test: it fails the comparison with 0, and std::min would hand it
    // back.
    if (std::isnan(fraction) || fraction <= 0)
        return 0;
    return std::min(fraction, 1.0);
}

// Rounds down, so 0.999 gives 99, while 0.29, which scales to just under 29, still gives 29.
int SlimBar::percent(double fraction)
{
    // Fractions such as 0.29 fall a hair short of their percent when scaled.
    return int(std::floor(clamped(fraction) * 100 + 1e-9));
}

double SlimBar::fillWidth(double width, double fraction)
{
    // On a bar 380 wide, 0.5 gives 190 and 0 gives 6, a round dot.
    return std::max(double(height), width * clamped(fraction));
}

void SlimBar::setFraction(double fraction)
{
    m_fraction = fraction;
    m_shown.animateTo(clamped(fraction), Motion::easeOut(0.3));
    // Comes after m_fraction is set, because the callback given to m_heard reads it.
    m_heard->check();
}

void SlimBar::settle()
{
    m_shown.jumpTo(clamped(m_fraction));
}

void SlimBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height);
    const double radius = height / 2.0;

    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, Palette::white(0.12));

    const QRectF fill(0, 0, fillWidth(width(), m_shown.value()), height);
    QPainterPath fillPath;
    fillPath.addRoundedRect(fill, radius, radius);
    // The whole gradient shows at every length.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, Palette::accent());
    gradient.setColorAt(1, Palette::accentSoft());
    painter.fillPath(fillPath, gradient);
}
