#include "window/ControlStyle.h"

#include <QGuiApplication>
#include <QScreen>

namespace ControlStyle {

QFont font(qreal points, QFont::Weight weight)
{
    QFont font;
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Color Emoji")});
    // Qt sizes fonts in typographic points at the screen's logical DPI; the
    // window's points are device-independent pixels.
    const qreal dpi = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->logicalDotsPerInchY() : 96;
    font.setPointSizeF(points * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

QColor text() { return Qt::white; }
QColor secondary() { return QColor::fromRgbF(1, 1, 1, 0.62f); }
QColor tertiary() { return QColor::fromRgbF(1, 1, 1, 0.38f); }
QColor accent() { return QColor::fromRgbF(0.12f, 0.44f, 0.88f, 1); }
QColor link() { return QColor::fromRgbF(0.55f, 0.80f, 1.00f, 1); }

} // namespace ControlStyle
