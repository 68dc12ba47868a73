#pragma once
// What an install cut short (quit, killed, the power lost) leaves behind:
// hidden copies beside the installed application, and the folders of ended
// runs in the temporary folder with their images, partial downloads, mount
// points and staging folders. Finishing the Applications folder is safe only
// where no other installer is at work (RunningInstaller decides). Blocking:
// disk work and the image tool. Nothing is removed across into another file
// system, and links are never followed.

#include <QString>
#include <QStringList>

#include <stop_token>

namespace Leftovers {

// In the Applications folder: when "Ombrel.app" is missing, the copy the
// swap moved aside last comes back as it (the order is in the outgoing names,
// see outgoingName; only a whole copy, whose property list names a program
// that is there); then every other hidden copy is renamed to a name that is
// never brought back. Returns those to remove, removing ones already there
// included. A present "Ombrel.app" is never replaced. Quick: renames only.
QStringList setAside(const QString &folder);

// Removes each path in turn, ending between two entries once stop is
// requested; what is left is finished at a later start.
void removeAll(const QStringList &paths, const std::stop_token &stop = {});

// setAside, then removeAll.
void finishApplications(const QString &folder, const std::stop_token &stop = {});

// In the temporary folder: every run folder (RunFolder) of the user's own
// that no living run holds has its mount points detached with the image tool
// hdiutil and is removed with all it holds. A volume still attached after
// the detach stays as it is, and so does the folder that holds it. A stop
// ends it at its next step (a detach under way is told to stop); what is
// left is finished at a later start.
void finishTemporary(const QString &folder, const QString &hdiutil, const std::stop_token &stop = {});

// Removes a copy moved aside, first renaming it to a name that is never
// brought back, so that a removal cut short leaves nothing that looks whole.
// A copy that cannot be renamed stays as it is; a stop cuts the removal
// short. An empty path is nothing to remove.
void discard(const QString &copy, const std::stop_token &stop = {});

// A fresh name for the copy a swap moves aside in folder:
// ".Ombrel-outgoing-<UUID>.app", whose UUID begins with a sequence above
// every outgoing copy's already in folder (and at least the clock's
// milliseconds), so that the last one moved aside is known by its name.
QString outgoingName(const QString &folder);

} // namespace Leftovers
