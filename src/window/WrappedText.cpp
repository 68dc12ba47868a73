/*
 * Lays the text out anew in each call and keeps no layout between calls. Measuring, drawing and
 * line boxes therefore agree as long as all are given the same width.
 */
#include "window/WrappedText.h"

#include "window/LineBreaking.h"

#include <QPainter>

#include <cmath>

QSize WrappedText::size(int width) const
{
    const TextLines lines(m_text, m_font, width);
    // Rounded up so no fraction is cut off, and never less than one line high.
    return {int(std::ceil(lines.width())), int(std::ceil(std::max(lines.height(), lines.lineHeight())))};
}

void WrappedText::draw(QPainter &painter, const QRect &frame, const QColor &colour) const
{
    const TextLines lines(m_text, m_font, frame.width());
    painter.setPen(colour);
    // Centred top to bottom in the frame, aligned to its leading edge.
    lines.draw(painter, QPointF(frame.left(), frame.top() + (frame.height() - lines.height()) / 2));
}

QList<QRectF> WrappedText::lineBoxes(const QRect &frame) const
{
    const TextLines lines(m_text, m_font, frame.width());
    // The same offset draw uses: 30 of text in a 40 high frame starts 5 down.
    const double top = frame.top() + (frame.height() - lines.height()) / 2;
    QList<QRectF> boxes;
    for (int i = 0; i < lines.count(); ++i)
        boxes.append(QRectF(frame.left(), top + i * lines.lineHeight(), lines.lineWidth(i), lines.lineHeight()));
    return boxes;
}
