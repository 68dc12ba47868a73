#include "window/Symbols.h"

#include <QPainterPathStroker>

namespace Symbols {

namespace {

// Stroke width of the heavy weight: about a fifth of the point size.
constexpr double heavyStroke = 0.2;

QPainterPath outline(const QPainterPath &centreLine, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(centreLine).simplified();
}

} // namespace

QPainterPath checkmark(double pointSize)
{
    // The tick's centre line in a box of 0.86 × 0.78 of the size: a short
    // stroke down to the bottom and a long one up to the right.
    const double w = 0.86 * pointSize, h = 0.78 * pointSize;
    QPainterPath line;
    line.moveTo(-w / 2, 0.06 * h);
    line.lineTo(-w / 2 + 0.36 * w, h / 2);
    line.lineTo(w / 2, -h / 2);
    return outline(line, heavyStroke * pointSize);
}

QPainterPath xmark(double pointSize)
{
    const double half = 0.36 * pointSize;
    QPainterPath line;
    line.moveTo(-half, -half);
    line.lineTo(half, half);
    line.moveTo(half, -half);
    line.lineTo(-half, half);
    return outline(line, heavyStroke * pointSize);
}

} // namespace Symbols
