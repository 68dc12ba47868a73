#pragma once
// The desktop's reduce-motion setting where the window runs on stand-ins
// (tests, screenshots, the benchmark): GNOME's enable-animations, kept in
// GSettings' in-memory backend so that the machine's own setting is neither
// read nor changed, set as a user sets it and followed by the window's own
// reader.

namespace DesktopMotion {

// Keeps the desktop's settings in memory. Before anything reads GSettings
// (before the application object is made).
void keepInMemory();

// Sets it and turns the event loop until the window's reader follows; false
// when the settings are not the in-memory ones, the desktop has no such
// setting, or the reader did not follow within ten seconds.
bool set(bool reduce);

} // namespace DesktopMotion
