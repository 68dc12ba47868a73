#pragma once
// A short text wrapped within a width, measured and drawn the same way by the
// footer's note and its text buttons.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QRect;

class WrappedText {
public:
    WrappedText(QString text, QFont font) : m_text(std::move(text)), m_font(std::move(font)) {}
    // The size it takes within width (0 or less: one line, as wide as it needs).
    QSize size(int width) const;
    void draw(QPainter &painter, const QRect &frame, const QColor &colour) const;
    // Where draw puts each line in frame: its left edge, top, advance and height.
    QList<QRectF> lineBoxes(const QRect &frame) const;
    const QString &text() const { return m_text; }
    const QFont &font() const { return m_font; }
    void setText(const QString &text) { m_text = text; }

private:
    QString m_text;
    QFont m_font;
};
