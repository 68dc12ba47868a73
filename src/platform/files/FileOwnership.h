#pragma once
// Who may change what a path names. The administrator is root.

#include <QString>

namespace FileOwnership {

// Only the administrator can change what the absolute path leads to: the
// path is followed from the root as the system follows it, links included,
// and every folder, link and the file on the way exists, belongs to the
// administrator and no one else may write it (a sticky folder others may
// write still keeps its owners' entries). A path that leads to nothing is
// refused, whatever its folder. What passes stays so until the
// administrator changes it: nobody else can make the path lead elsewhere
// between this check and a later run. Blocks on the disk.
bool onlyAdministratorMayChange(const QString &path);

} // namespace FileOwnership
