#include "window/Header.h"

#include "window/Fonts.h"
#include "window/Palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

QFont titleFont() { return Fonts::system(25, Fonts::Weight::bold); }
QFont lineFont() { return Fonts::system(14.5); }

// Lays text out in lines of the given width, extra spacing between lines;
// gives the height and, with a painter, draws it.
double layOut(const QString &text, const QFont &font, double width, double spacing, QPainter *painter = nullptr,
              QPointF origin = {})
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool first = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (!first)
            y += spacing;
        first = false;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, origin);
    return y;
}

} // namespace

Header::Header(const QString &key, QWidget *parent) : QWidget(parent), m_key(key), m_opacity(1, this)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&m_opacity, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

void Header::setTexts(const QString &title, const QString &line)
{
    if (title == m_title && line == m_line)
        return;
    m_title = title;
    m_line = line;
    m_heightCache.reset();
    setAccessibleName(title);
    setAccessibleDescription(line);
    updateGeometry();
    update();
}

void Header::fadeTo(double opacity, const std::optional<Motion> &motion)
{
    if (motion)
        m_opacity.animateTo(opacity, *motion);
    else
        m_opacity.jumpTo(opacity);
}

double Header::lineTopEdge(int width) const
{
    return layOut(m_title, titleFont(), width, 0) + lineTop;
}

int Header::heightForWidth(int width) const
{
    if (m_heightCache && m_heightCache->first == width)
        return m_heightCache->second;
    const int height = int(std::ceil(lineTopEdge(width) + layOut(m_line, lineFont(), width, lineSpacing)));
    m_heightCache = std::pair{width, height};
    return height;
}

void Header::paintEvent(QPaintEvent *)
{
    const double opacity = std::clamp(m_opacity.value(), 0.0, 1.0);
    if (opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity);
    painter.setPen(Palette::text());
    layOut(m_title, titleFont(), width(), 0, &painter);
    painter.setPen(Palette::secondary());
    layOut(m_line, lineFont(), width(), lineSpacing, &painter, QPointF(0, lineTopEdge(width())));
}
