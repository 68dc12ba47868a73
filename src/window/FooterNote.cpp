/*
 * Draws one wrapped text and mirrors it as the widget's accessible name; size hints and height for
 * a width are all measured by the same WrappedText that paints it.
 */
#include "window/FooterNote.h"

#include <QPainter>

FooterNote::FooterNote(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
    : QWidget(parent), m_text(text, font), m_colour(colour)
{
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FooterNote::setText(const QString &text)
{
    // FooterContent::evaluate() calls this on each pass, so an equal text must cost no new layout
    // or repaint.
    if (text == m_text.text())
        return;
    m_text.setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize FooterNote::sizeHint() const { return m_text.size(0); }

// A minimum width of 0 lets the note be squeezed and wrap.
QSize FooterNote::minimumSizeHint() const { return {0, m_text.size(0).height()}; }

void FooterNote::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_text.draw(painter, rect(), m_colour);
}
