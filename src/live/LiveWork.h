#pragma once
// The nine operations the program runs the model with: the release server,
// the installed-copy check, the download, the install, opening the
// application, moving the installer to the Trash, quitting, analytics and
// keeping the chosen language.

#include "analytics/InstallerAnalytics.h"
#include "live/AppSettings.h"
#include "core/Installer.h"

#include <functional>

namespace LiveWork {

// The live record. quit asks the program to end; analytics is shared with
// the caller and must outlive the record.
Installer::Work make(const AppSettings &settings, InstallerAnalytics::Client &analytics, std::function<void()> quit);

} // namespace LiveWork
