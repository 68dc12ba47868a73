#include "window/TextButton.h"

#include "window/Palette.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// The keyboard focus shows as a rule in the link colour under each line of
// the text, as wide as that line, at the foot of the line's own height so it
// never runs into the line below.
constexpr qreal focusRule = 2;
constexpr double pressedOpacity = 0.7;

} // namespace

TextButton::TextButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
    : QAbstractButton(parent), m_label(text, font), m_colour(colour)
{
    setText(text); // what assistive technology reads
    setFocusPolicy(Qt::TabFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextButton::setLabel(const QString &text)
{
    if (text == m_label.text())
        return;
    m_label.setText(text);
    setText(text);
    updateGeometry();
    update();
}

int TextButton::heightForWidth(int width) const { return m_label.size(width).height(); }

QSize TextButton::sizeHint() const { return m_label.size(0); }

QSize TextButton::minimumSizeHint() const { return {0, m_label.size(0).height()}; }

QRect TextButton::textFrame() const
{
    const QSize used = m_label.size(width());
    return QRect(0, (height() - used.height()) / 2, std::min(used.width(), width()), used.height());
}

// Only the text itself presses the button, not the empty row beside it.
bool TextButton::hitButton(const QPoint &pos) const { return textFrame().contains(pos); }

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A plain button shows its press by dimming, like the language capsules.
    painter.setOpacity((isEnabled() ? 1.0 : 0.45) * (isDown() ? pressedOpacity : 1.0));
    m_label.draw(painter, rect(), m_colour);
    if (hasFocus() && m_focusFromKeyboard) {
        QPainterPath rules;
        for (const QRectF &line : m_label.lineBoxes(rect()))
            rules.addRoundedRect(QRectF(line.left(), line.bottom() - focusRule, std::min<qreal>(line.width(), width()), focusRule),
                                 focusRule / 2, focusRule / 2);
        painter.fillPath(rules, Palette::link());
    }
}

// The rule shows where Tab has moved, not where the window put the focus on opening.
void TextButton::focusInEvent(QFocusEvent *event)
{
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}
