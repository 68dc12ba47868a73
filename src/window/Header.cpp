#include "window/Header.h"

#include "window/Fonts.h"
#include "window/LineBreaking.h"
#include "window/Palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QFont titleFont() { return Fonts::system(25, Fonts::Weight::bold); }
QFont lineFont() { return Fonts::system(14.5); }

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
    return TextLines(m_title, titleFont(), width).height() + lineTop;
}

int Header::heightForWidth(int width) const
{
    if (m_heightCache && m_heightCache->first == width)
        return m_heightCache->second;
    const int height = int(std::ceil(lineTopEdge(width) + TextLines(m_line, lineFont(), width, lineSpacing).height()));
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
    TextLines(m_title, titleFont(), width()).draw(painter, QPointF(0, 0));
    painter.setPen(Palette::secondary());
    TextLines(m_line, lineFont(), width(), lineSpacing).draw(painter, QPointF(0, lineTopEdge(width())));
}
