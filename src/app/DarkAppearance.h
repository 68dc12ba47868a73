#pragma once
// The dark look the installer always has, whatever the desktop's theme: a
// style that follows its palette, and a dark palette for every stock widget,
// tooltip and focus frame.

#include <QPalette>

namespace DarkAppearance {

QPalette palette();

// Gives the whole application the dark style and palette.
void apply();

} // namespace DarkAppearance
