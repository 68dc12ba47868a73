/*
 * Paints four stacked glyphs, one per mark, each with its own animated opacity; setMark only moves
 * those opacities, and paintEvent draws whatever they show at that moment. followSpin alone starts
 * and pauses the rotation, so whatever changes one of its conditions calls it afterwards: a new
 * mark, showing or hiding, reduce motion, or the end of the arc's fade. m_turning is set once by
 * startTurning and never cleared, while the animation itself comes and goes.
 */
#include "window/MarkDot.h"

#include "platform/system/ReduceMotion.h"
#include "window/Palette.h"
#include "window/Symbols.h"

#include <QPainter>
#include <QPainterPath>

MarkDot::MarkDot(Mark mark, QWidget *parent)
    : QWidget(parent), m_mark(mark)
{
    // m_layers is indexed by the enumerator's value, so a new Mark needs a longer array as well as
    // an entry in each of these lists.
    for (Mark layer : {Mark::todo, Mark::now, Mark::done, Mark::failed}) {
        auto *opacity = new AnimatedValue(layer == mark ? 1 : 0, this);
        connect(opacity, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
        m_layers[size_t(layer)] = opacity;
    }
    // The arc may stop turning once it has faded out.
    connect(m_layers[size_t(Mark::now)], &QAbstractAnimation::finished, this, &MarkDot::followSpin);

    setFixedSize(size, size);
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    // An endless linear run from 0 to 360 degrees: both ends are the same angle, so the loop has
    // no visible seam. After 250 ms the arc stands at 90 degrees.
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(1000);
    m_spin.setLoopCount(-1);
    m_spin.setEasingCurve(QEasingCurve::Linear);

    // Each frame repaints this dot alone.
    connect(&m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // The setting also switches the glyph between arc and closed ring, and a paused spin sends no
    // frames, so a repaint is asked for here.
    connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, [this] {
        followSpin();
        update();
    });

    // The dot isn't visible yet, so this only records that the arc turns; showEvent then starts
    // the rotation.
    if (m_mark == Mark::now)
        startTurning();
}

void MarkDot::setMark(Mark mark, const std::optional<Motion> &motion)
{
    // The same mark again leaves a running fade alone, even without motion; settle is what cuts a
    // fade short.
    if (mark == m_mark)
        return;
    m_mark = mark;
    for (Mark layer : {Mark::todo, Mark::now, Mark::done, Mark::failed}) {
        const double target = layer == mark ? 1 : 0;
        if (motion)
            m_layers[size_t(layer)]->animateTo(target, *motion);
        else
            m_layers[size_t(layer)]->jumpTo(target);
    }
    // The arc enters the window with this change.
    if (mark == Mark::now)
        startTurning();
    // When the mark leaves now with a fade, the arc still has some opacity and goes on turning;
    // its finished signal calls followSpin again to pause it.
    followSpin();
    update();
}

void MarkDot::startTurning()
{
    if (ReduceMotion::shared().enabled())
        return;
    m_turning = true;
    followSpin();
}

void MarkDot::followSpin()
{
    // The rotation runs only while an arc that turns can be seen.
    const bool arcShown = m_mark == Mark::now || layerOpacity(Mark::now) > 0;
    // Nor while the dot is hidden: nothing would be drawn.
    const bool run = m_turning && arcShown && isVisible() && !ReduceMotion::shared().enabled();
    if (run && m_spin.state() != QAbstractAnimation::Running) {
        if (m_spin.state() == QAbstractAnimation::Paused)
            m_spin.resume();
        else
            m_spin.start();
    } else if (!run && m_spin.state() == QAbstractAnimation::Running) {
        // Paused rather than stopped, which keeps the current angle, so an arc that comes back
        // goes on from there.
        m_spin.pause();
    }
}

void MarkDot::showEvent(QShowEvent *event)
{
    // isVisible() already gives the new state inside show and hide events, and followSpin relies
    // on that.
    QWidget::showEvent(event);
    followSpin();
}

void MarkDot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    followSpin();
}

double MarkDot::rotation() const
{
    // An arc never set turning stands at 0 degrees, with its gap at the lower right.
    if (!m_turning)
        return 0;
    return m_spin.currentValue().toDouble();
}

void MarkDot::settle()
{
    for (Mark layer : {Mark::todo, Mark::now, Mark::done, Mark::failed})
        m_layers[size_t(layer)]->jumpTo(layer == m_mark ? 1 : 0);
    followSpin();
}

void MarkDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (Mark layer : {Mark::todo, Mark::now, Mark::done, Mark::failed})
        paintGlyph(painter, layer, layerOpacity(layer));
}

void MarkDot::paintGlyph(QPainter &painter, Mark mark, double opacity) const
{
    if (opacity <= 0)
        return;
    // All four glyphs share one painter, so the opacity, pen and rotation set for one must be
    // undone before the next. Every case therefore leaves by break, not return, to reach
    // restore().
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    const QRectF box(0, 0, size, size);
    const QPointF centre = box.center();
    // A 1.5-point line whose outer edge lies on the box's inscribed circle.
    const QRectF ringLine = box.adjusted(0.75, 0.75, -0.75, -0.75);

    switch (mark) {
    case Mark::todo:
        painter.setPen(QPen(Palette::white(0.22), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ringLine);
        break;
    case Mark::now: {
        QPen pen(Palette::accentSoft(), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (ReduceMotion::shared().enabled()) {
            painter.drawEllipse(ringLine);
            break;
        }
        // Moves the origin to the centre and back, as rotate() turns about the origin, which would
        // otherwise be the top-left corner.
        painter.translate(centre);
        painter.rotate(rotation());
        painter.translate(-centre);
        // From a quarter of the way round (the lowest point) clockwise to the
        // rightmost point: Qt counts angles anticlockwise, hence the signs.
        painter.drawArc(ringLine, -90 * 16, -270 * 16);
        break;
    }
    case Mark::done:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent());
        // The disc fills the whole 22-point box and so matches the rings' outer edge: their centre
        // line is 20.5 across, and half of the 1.5 line on each side makes 22.
        painter.drawEllipse(box);
        painter.fillPath(Symbols::checkmark(10).translated(centre), Palette::text());
        break;
    case Mark::failed:
        painter.setPen(QPen(Palette::white(0.38), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ringLine);
        painter.fillPath(Symbols::xmark(9).translated(centre), Palette::secondary());
        break;
    }
    painter.restore();
}
