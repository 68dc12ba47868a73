#pragma once
// The file operations the installer performs in more than one place: quiet
// removal, unique names for temporary items, link resolution, and moves that
// never replace what is already there. Paths are local file paths. All of
// them block their thread on the disk.

#include <QString>

#include <stop_token>

namespace FileOperations {

// Removes a file, a symbolic link (never what it points to) or a whole
// folder tree; errors are ignored and an empty path does nothing. Folders
// that even their owner cannot empty (a copy out of a read-only volume) get
// their owner's rights back first, through descriptors that never follow a
// link.
void remove(const QString &path);

// The same, ending between two entries once stop is requested: what is left
// stays where it was. True when nothing is left.
bool remove(const QString &path, const std::stop_token &stop);

// prefix + a fresh UUID in upper case + suffix, e.g. "Ombrel-<UUID>.dmg".
QString uniqueName(const QString &prefix, const QString &suffix = {});

// This run's own folder in the temporary folder (TMPDIR, else /tmp), where
// every temporary item of an install lies (RunFolder).
QString temporaryFolder();

// A unique name in this run's temporary folder; nothing is made.
QString temporaryPath(const QString &prefix, const QString &suffix = {});

// The absolute path with links resolved in the part that exists and the rest
// kept as written, as the file manager does for a path that may not exist yet.
QString resolvingLinks(const QString &path);

// Something, a dangling link included, exists at the path.
bool exists(const QString &path);

// Renames from to to in one step, never replacing what is at to.
bool move(const QString &from, const QString &to);

// Swaps the two items in one step; false where the file system cannot.
bool exchange(const QString &a, const QString &b);

// Writes a folder's entries to disk (fsync), so that the names a move or an
// exchange gave in it survive a power cut. False when it could not.
bool flushFolder(const QString &folder);

} // namespace FileOperations
