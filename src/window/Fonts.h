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
// The same at a given logical dpi, for a thread that may not ask the screen.
QFont system(double size, Weight weight, double logicalDpi);
// The primary screen's logical dpi (GUI thread).
double logicalDpi();

// The family the window asks for first.
QString family();
// The families asked for after it, in order: Japanese, Korean, the flags.
QStringList fallbacks();
// Every family the window draws with: family(), fallbacks() and digitsFamily().
QStringList allFamilies();

// Text whose digits must all have one advance, so a changing number does not
// shift it (the download row's note). The UI family's default digits are
// proportional and Qt has no font-feature switch, so this is a family whose
// default digits are tabular.
QFont monospacedDigits(double size);
QString digitsFamily();

} // namespace Fonts
