#pragma once
// The window's fixed colours and its background gradient. Each is made on
// first use and kept unchanged for the whole run.

#include <QColor>
#include <QLinearGradient>

namespace Palette {

// Top to bottom over whatever rectangle it fills (object-bounding coordinates).
const QLinearGradient &backdrop();
const QColor &text();
const QColor &secondary();
const QColor &tertiary();
const QColor &accent();
const QColor &accentSoft();
const QColor &link();

// White at the given opacity, for the faint fills and rings.
QColor white(double opacity);

} // namespace Palette
