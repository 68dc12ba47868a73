#pragma once
// Moving the installer itself to the Trash once the application is in place.

#include <QDeadlineTimer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace Placement {

// Where the system keeps the private translocation entry points.
inline constexpr const char *securityLibrary = "/System/Library/Frameworks/Security.framework/Security";

// The untranslocated location of a bundle the system runs from a randomised
// read-only copy; otherwise the URL itself. The library is looked up at run
// time and left open; when it or an entry point is missing the URL stays.
//
// The entry points, with a path standing for the URL:
//   bool SecTranslocateIsTranslocatedURL(const char *path, bool *isTranslocated, void **error);
//   char *SecTranslocateCreateOriginalPathForURL(const char *path, void **error);
// The second returns a malloc'd path that the caller frees.
QUrl resolveTranslocation(const QUrl &url, const char *library = securityLibrary);

// Moves the installer's bundle to the Trash: only a bundle whose name ends in
// ".app" and whose Info.plist names the installer's own identifier. When the
// direct move fails the bundle is recycled in the background. The whole call
// takes at most about 5 s, however long the file system takes: the direct
// move is waited for until then, and the recycle, with the event loop
// turning, for what is left of it. Reports nothing. Runs on the GUI thread.
void trashInstaller(const QUrl &bundle);

// The Trash services and the wait; a service left empty is the system's.
struct TrashServices {
    // Answers by the deadline whether the item is in the Trash.
    std::function<bool(const QString &path, QDeadlineTimer deadline)> moveToTrash;
    std::function<void(const QStringList &paths, std::function<void()> completion)> recycle;
    std::chrono::milliseconds wait{5000};
    const char *library = securityLibrary;
};
void trashInstaller(const QUrl &bundle, const TrashServices &services);

} // namespace Placement
