#pragma once
// The two symbols the window draws, as vector paths centred on the origin,
// sized like a heavy glyph of the given point size.

#include <QPainterPath>

namespace Symbols {

// Filled outlines (the strokes already widened), ready for fillPath.
QPainterPath checkmark(double pointSize);
QPainterPath xmark(double pointSize);

} // namespace Symbols
