/*
 * Draws the button itself and lets QAbstractButton handle input. The pressed and released signals
 * lead to followPressed, which sends m_press towards 0 or 1; each step of that value repaints, and
 * paintEvent derives both the scale and the fill's alpha from it. capsule() serves painting and
 * hit testing alike, so the two shapes agree.
 */
#include "window/Pill.h"

#include "window/Fonts.h"
#include "window/Palette.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QFont labelFont()
{
    return Fonts::system(14.5, Fonts::Weight::semibold);
}

const Motion &pressMotion()
{
    static const Motion motion = Motion::springy(0.22, 0.7);
    return motion;
}

} // namespace

Pill::Pill(const QString &text, bool ghost, QWidget *parent) : QAbstractButton(parent), m_ghost(ghost), m_press(0, this)
{
    setText(text);
    setFont(labelFont());
    // Tab reaches the pill, but a click doesn't move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The pill looks the same under the pointer, so entering and leaving need no repaint.
    setAttribute(Qt::WA_Hover, false);
    connect(this, &QAbstractButton::pressed, this, &Pill::followPressed);
    connect(this, &QAbstractButton::released, this, &Pill::followPressed);
    connect(&m_press, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

void Pill::setGhost(bool ghost)
{
    if (ghost == m_ghost)
        return;
    m_ghost = ghost;
    update();
}

QSize Pill::sizeHint() const
{
    // Measured with labelFont(), as paintEvent draws with it, so a font set from outside changes
    // neither. A label 80.3 wide gives 81 + 2 * 28 = 137.
    const double label = QFontMetricsF(labelFont()).horizontalAdvance(text());
    return {int(std::ceil(label)) + 2 * padding, height};
}

QPainterPath Pill::capsule() const
{
    QPainterPath path;
    const QRectF frame = rect();
    const double radius = frame.height() / 2;
    path.addRoundedRect(frame, radius, radius);
    return path;
}

bool Pill::hitButton(const QPoint &pos) const
{
    // Tests the pixel's centre, not its top-left corner. The pixel at (0, 0) lies outside the
    // rounded end and takes no click.
    return capsule().contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void Pill::changeEvent(QEvent *event)
{
    // A button disabled while held down springs back.
    if (event->type() == QEvent::EnabledChange)
        followPressed();
    QAbstractButton::changeEvent(event);
}

// The ring shows where Tab has moved, not where the window put the focus on opening.
void Pill::focusInEvent(QFocusEvent *event)
{
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void Pill::followPressed()
{
    // Reads isDown() instead of trusting which signal came, so dragging off the held button also
    // lets it spring back.
    m_press.animateTo(isDown() ? 1 : 0, pressMotion());
}

void Pill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const double press = m_press.value();
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);

    // Shrinks about the centre; the layout keeps the full size.
    const QPointF centre = QRectF(rect()).center();
    // Fully pressed, the pill is drawn at 0.97 of its size. capsule() stays unscaled, so the
    // shrinking doesn't cost a press near the rim.
    const double scale = 1 - 0.03 * press;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    QColor fill;
    if (m_ghost) {
        fill = Palette::white(0.1);
    } else {
        fill = Palette::accent();
        fill.setAlphaF(float(1 - 0.2 * press));
    }
    painter.fillPath(capsule(), fill);

    painter.setFont(labelFont());
    painter.setPen(Palette::text());
    painter.drawText(QRectF(rect()).adjusted(padding, 0, -padding, 0), Qt::AlignCenter | Qt::TextSingleLine, text());

    if (hasFocus() && m_focusFromKeyboard) {
        constexpr double ring = 2;
        // The line's middle runs 2 inside the edge, so the ring covers 1 to 3 and the widget's
        // bounds don't clip it.
        const QRectF inset = QRectF(rect()).adjusted(ring / 2 + 1, ring / 2 + 1, -ring / 2 - 1, -ring / 2 - 1);
        QPainterPath outline;
        outline.addRoundedRect(inset, inset.height() / 2, inset.height() / 2);
        painter.strokePath(outline, QPen(Palette::accentSoft(), ring));
    }
}
