/*
 * Builds the shared colours as function-local statics and hands out const references to them; only
 * white() makes a new colour at each call.
 */
#include "window/Palette.h"

namespace Palette {

// Static locals are initialised once, thread-safely, on first use.

const QLinearGradient &backdrop()
{
    // In ObjectMode the points (0, 0) and (0, 1) are fractions of the filled shape's box, not
    // pixels.
    static const QLinearGradient gradient = [] {
        QLinearGradient g(0, 0, 0, 1);
        g.setCoordinateMode(QGradient::ObjectMode);
        g.setColorAt(0, QColor::fromRgbF(0.08f, 0.13f, 0.26f, 1));
        g.setColorAt(1, QColor::fromRgbF(0.03f, 0.05f, 0.11f, 1));
        return g;
    }();
    return gradient;
}

const QColor &text()
{
    static const QColor colour = QColor::fromRgbF(1, 1, 1, 1);
    return colour;
}

const QColor &secondary()
{
    static const QColor colour = QColor::fromRgbF(1, 1, 1, 0.62f);
    return colour;
}

const QColor &tertiary()
{
    static const QColor colour = QColor::fromRgbF(1, 1, 1, 0.38f);
    return colour;
}

const QColor &accent()
{
    static const QColor colour = QColor::fromRgbF(0.12f, 0.44f, 0.88f, 1);
    return colour;
}

const QColor &accentSoft()
{
    static const QColor colour = QColor::fromRgbF(0.55f, 0.80f, 1.00f, 1);
    return colour;
}

const QColor &link()
{
    // Copied from accentSoft, so changing that changes links too.
    static const QColor colour = accentSoft();
    return colour;
}

QColor white(double opacity)
{
    // The opacity must lie within 0 to 1; outside it fromRgbF returns an invalid colour.
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

} // namespace Palette
