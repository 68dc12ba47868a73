#pragma once
// The nine operations the program runs the model with: the release server,
// the installed-copy check, the download, the install, opening the
// application, moving the installer to the Trash, quitting, analytics and
// keeping the chosen language.

#include "analytics/InstallerAnalytics.h"
#include "live/AppSettings.h"
#include "core/Installer.h"
#include "pipeline/RunningInstaller.h"

#include <functional>
#include <future>
#include <memory>

namespace LiveWork {

// This run's mark as a running installer, made on a thread of its own once
// what ended runs left in the Applications folder is set aside.
using Running = std::shared_future<std::shared_ptr<const RunningInstaller>>;

// The live record. quit asks the program to end; analytics is shared with
// the caller and must outlive the record. The operations that touch the
// Applications or the temporary folder start once running is ready (at once
// without one).
Installer::Work make(const AppSettings &settings, InstallerAnalytics::Client &analytics, std::function<void()> quit,
                     Running running = {});

} // namespace LiveWork
