#pragma once
// Fonts, colours and sizes that the footer's controls and the language
// picker share.

#include <QColor>
#include <QFont>

namespace ControlStyle {

// The column's content width, which the footer and the picker fill.
inline constexpr int columnWidth = 380;

// The window's UI family at a size in points (device-independent pixels).
QFont font(qreal points, QFont::Weight weight);

QColor text();
QColor secondary();
QColor tertiary();
QColor accent();
QColor link();

} // namespace ControlStyle
