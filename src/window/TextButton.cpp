#include "window/TextButton.h"

#include "window/Palette.h"

#include <QDesktopServices>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int textFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
// Below the text, the keyboard focus shows as a short rule in the link colour.
constexpr qreal focusRule = 2;
constexpr qreal focusGap = 2;
constexpr int unbounded = 100000;

} // namespace

QSize WrappedText::size(int width) const
{
    const QFontMetrics metrics(m_font);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width > 0 ? width : unbounded, unbounded), textFlags, m_text);
    return {bounds.width(), std::max(bounds.height(), metrics.height())};
}

void WrappedText::draw(QPainter &painter, const QRect &frame, const QColor &colour) const
{
    painter.setFont(m_font);
    painter.setPen(colour);
    painter.drawText(frame, textFlags, m_text);
}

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
    if (text == m_text.text())
        return;
    m_text.setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize FooterNote::sizeHint() const { return m_text.size(0); }

QSize FooterNote::minimumSizeHint() const { return {0, m_text.size(0).height()}; }

void FooterNote::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    m_text.draw(painter, rect(), m_colour);
}

TextButton::TextButton(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
    : QAbstractButton(parent), m_label(text, font), m_colour(colour)
{
    setText(text); // what assistive technology reads
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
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
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor colour = m_colour;
    if (isDown())
        colour.setAlphaF(colour.alphaF() * 0.6f);
    const QRect frame = textFrame();
    m_label.draw(painter, rect(), colour);
    if (hasFocus() && m_focusFromKeyboard) {
        const qreal y = std::min<qreal>(frame.bottom() + focusGap, height() - focusRule);
        QPainterPath rule;
        rule.addRoundedRect(QRectF(frame.left(), y, frame.width(), focusRule), focusRule / 2, focusRule / 2);
        painter.fillPath(rule, Palette::link());
    }
}

// The rule shows where Tab has moved, not where the window put the focus on opening.
void TextButton::focusInEvent(QFocusEvent *event)
{
    m_focusFromKeyboard = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

LinkButton::LinkButton(const QString &text, const QUrl &destination, const QFont &font, const QColor &colour,
                       QWidget *parent)
    : TextButton(text, font, colour, parent), m_destination(destination)
{
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_destination); });
}
