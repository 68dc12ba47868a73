#pragma once
// The window's one UI family, at sizes given in points (one point is one
// device-independent pixel) and the five weights the design uses.

#include <QFont>

class QPaintDevice;

namespace Fonts {

enum class Weight { regular, medium, semibold, bold, heavy };

// The UI family with its fallbacks for Japanese, Korean and the flags.
// size is in points of the window (device-independent pixels).
QFont system(double size, Weight weight = Weight::regular);

// The family the window asks for first.
QString family();

// Text whose digits must all have one advance, so a changing number does not
// shift it (the download row's note). The UI family's default digits are
// proportional and Qt has no font-feature switch, so this is a family whose
// default digits are tabular.
QFont monospacedDigits(double size);
QString digitsFamily();

} // namespace Fonts
