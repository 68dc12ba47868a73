#pragma once
// Who may change what a path names. The administrator is root.

#include <QString>

namespace FileOwnership {

// Only the administrator can change what the absolute path leads to: the
// path is followed from the root as the system follows it, links included,
// and every folder, link and the file on the way belongs to the
// administrator and no one else may write it (a sticky folder others may
// write still keeps its owners' entries). Where the path leads to nothing,
// only the administrator could put something there. Blocks on the disk.
bool onlyAdministratorMayChange(const QString &path);

} // namespace FileOwnership
