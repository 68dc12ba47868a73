#pragma once
// The nine operations the program runs the model with: the release server,
// the installed-copy check, the download, the install, opening the
// application, moving the installer to the Trash, quitting, analytics and
// keeping the chosen language.

#include "analytics/InstallerAnalytics.h"
#include "app/AppSettings.h"
#include "core/Installer.h"

#include <functional>
#include <utility>

namespace LiveWork {

// The installed application's bundle in the Applications folder.
QUrl installedApp(const QUrl &applications);

// The (received, total) the model is told for a download's progress: the
// expected size times the fraction done, truncated, and the size. A product
// that would not fit in 64 bits, or would exceed the size, is the size.
std::pair<qint64, qint64> receivedOfTotal(const AppInstall::DownloadProgress &progress);

// Whether a copy at least at the wanted version, correctly signed, is in the
// Applications folder. Blocking; false for anything missing or unreadable.
bool hasCurrentCopy(const QUrl &applications, const QString &wanted);

// The live record. quit asks the program to end; analytics is shared with
// the caller and must outlive the record.
Installer::Work make(const AppSettings &settings, InstallerAnalytics::Client &analytics, std::function<void()> quit);

} // namespace LiveWork
