#include "window/Header.h"

#include "window/AccessibleEvents.h"
#include "window/Fonts.h"
#include "window/LineBreaking.h"
#include "window/Palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

QFont titleFont() { return Fonts::system(25, Fonts::Weight::bold); }
QFont lineFont() { return Fonts::system(14.5); }

} // namespace

Header::Header(const QString &key, QWidget *parent) : QWidget(parent), m_key(key), m_opacity(1, this)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The window gives it the keyboard when its screen comes, so a reader
    // speaks the screen; Tab never stops on it.
    setFocusPolicy(Qt::ClickFocus);
    connect(&m_opacity, &AnimatedValue::valueChanged, this, qOverload<>(&QWidget::update));
}

void Header::setTexts(const QString &title, const QString &line)
{
    if (title == m_title && line == m_line)
        return;
    // A new header's texts reach readers with the focus the window gives
    // it; only a later change is told, and only what changed.
    const bool told = std::exchange(m_hasTexts, true);
    const bool titleChanged = title != m_title, lineChanged = line != m_line;
    m_title = title;
    m_line = line;
    m_measured.clear();
    updateGeometry();
    update();
    if (told && titleChanged) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        Accessibility::tell(&event);
    }
    if (told && lineChanged) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        Accessibility::tell(&event);
    }
}

void Header::fadeTo(double opacity, const std::optional<Motion> &motion)
{
    if (motion)
        m_opacity.animateTo(opacity, *motion);
    else
        m_opacity.jumpTo(opacity);
}

const Header::Measured &Header::measured(int width) const
{
    for (const Measured &known : m_measured)
        if (known.width == width)
            return known;
    // A few widths are kept: the size hint's and the one laid out, at least.
    if (m_measured.size() >= 4)
        m_measured.erase(m_measured.begin());
    m_measured.push_back(
        {width, TextLines(m_title, titleFont(), width), TextLines(m_line, lineFont(), width, lineSpacing)});
    return m_measured.back();
}

double Header::lineTopEdge(int width) const
{
    return measured(width).title.height() + lineTop;
}

int Header::heightForWidth(int width) const
{
    const Measured &texts = measured(width);
    return int(std::ceil(texts.title.height() + lineTop + texts.line.height()));
}

void Header::paintEvent(QPaintEvent *)
{
    const double opacity = std::clamp(m_opacity.value(), 0.0, 1.0);
    if (opacity <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity);
    const Measured &texts = measured(width());
    painter.setPen(Palette::text());
    texts.title.draw(painter, QPointF());
    painter.setPen(Palette::secondary());
    texts.line.draw(painter, QPointF(0, texts.title.height() + lineTop));
}
