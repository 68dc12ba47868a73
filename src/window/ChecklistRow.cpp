#include "window/ChecklistRow.h"

#include "window/Fonts.h"
#include "window/Palette.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QFont textFont() { return Fonts::system(14.5); }
QFont metaFont() { return Fonts::monospacedDigits(12.5); }

double textOpacity(Mark mark) { return mark == Mark::todo ? Palette::secondary().alphaF() : 1.0; }

} // namespace

ChecklistRow::ChecklistRow(QWidget *parent) : QWidget(parent), m_dot(new MarkDot(Mark::todo, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(m_dot, &MarkDot::fadeChanged, this, [this] { update(); });
}

void ChecklistRow::set(const QString &text, Mark mark, const std::optional<QString> &meta,
                       const std::optional<Motion> &motion)
{
    const bool textChanged = text != m_text;
    const bool metaChanged = meta != m_meta;
    const Mark oldMark = m_dot->mark();
    const QRectF oldMeta = metaRect();
    const int oldHeight = heightForWidth(width());
    m_text = text;
    m_meta = meta;
    m_dot->setMark(mark, motion);
    if (textChanged || metaChanged)
        setAccessibleName(meta ? text + QStringLiteral(", ") + *meta : text);
    if (textChanged) {
        m_heightCache.reset();
        updateGeometry();
        update();
    } else if (metaChanged) {
        // Progress reports change only the note: repaint just its place.
        m_heightCache.reset(); // the note's width narrows the text
        if (heightForWidth(width()) != oldHeight) {
            updateGeometry();
            update();
        } else {
            update(oldMeta.united(metaRect()).toAlignedRect());
        }
    } else if (mark != oldMark) {
        update(); // the text's dimming follows the mark
    }
}

QColor ChecklistRow::textColour() const
{
    const double fade = m_dot->fade();
    const double from = textOpacity(m_dot->previousMark()), to = textOpacity(m_dot->mark());
    return Palette::white(from + (to - from) * fade);
}

double ChecklistRow::metaWidth() const
{
    if (!m_meta)
        return 0;
    return std::ceil(QFontMetricsF(metaFont()).horizontalAdvance(*m_meta));
}

QRectF ChecklistRow::textRect(int width, int height) const
{
    const double left = MarkDot::size + gap;
    const double right = width - (m_meta ? metaWidth() + minSpacer : minSpacer);
    return QRectF(left, 0, std::max(0.0, right - left), height);
}

int ChecklistRow::heightForWidth(int width) const
{
    if (m_heightCache && m_heightCache->first == width)
        return m_heightCache->second;
    const QRectF room = textRect(width, 10000);
    const QRectF needed =
        QFontMetricsF(textFont()).boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
    const int height = std::max(MarkDot::size, int(std::ceil(needed.height())));
    m_heightCache = std::pair{width, height};
    return height;
}

QSize ChecklistRow::sizeHint() const
{
    return {380, heightForWidth(380)};
}

QRectF ChecklistRow::metaRect() const
{
    if (!m_meta)
        return {};
    const double w = metaWidth();
    return QRectF(width() - w, 0, w, height());
}

void ChecklistRow::placeDot()
{
    m_dot->move(0, (height() - MarkDot::size) / 2);
}

void ChecklistRow::resizeEvent(QResizeEvent *event)
{
    placeDot();
    QWidget::resizeEvent(event);
}

void ChecklistRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(textFont());
    painter.setPen(textColour());
    painter.drawText(textRect(width(), height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, m_text);
    if (m_meta) {
        painter.setFont(metaFont());
        painter.setPen(Palette::tertiary());
        painter.drawText(metaRect(), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, *m_meta);
    }
}
