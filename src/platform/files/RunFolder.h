#pragma once
// The folder of this process's own in a temporary folder, which holds every
// temporary item an install makes: "Ombrel-run-<UUID>", mode 700. The process
// holds it locked alone through an open descriptor of the folder from the
// moment it is made until the process ends, however it ends, and nobody else
// can keep it from that: the lock is taken on a folder no other run knows of
// yet, and a folder another took first is given up for a new one. So a run
// folder that can be locked belongs to a run that is over.

#include <QString>

namespace RunFolder {

// The name's beginning; a fresh upper-case UUID follows.
inline constexpr char prefix[] = "Ombrel-run-";

// This process's folder in temporaryFolder, made on first use (and again
// should it have gone). When it cannot be made, the path of one that does not
// exist, so that whatever is made in it fails. From any thread.
QString in(const QString &temporaryFolder);

} // namespace RunFolder
