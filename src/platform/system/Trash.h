#pragma once
// The user's Trash: the freedesktop Trash through GIO, in the data folder
// ($XDG_DATA_HOME/Trash) for items on the home volume and in the volume's own
// .Trash folders for items elsewhere.

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>

namespace Trash {

// Moves one item (a link itself, never what it points to) to the Trash and
// answers whether it is there now. Blocks its thread for as long as the file
// system takes, which has no bound: never call it on the GUI thread.
bool moveNow(const QString &path);

// The same on a thread of its own, waited for until the deadline: false when
// the move failed or had not ended by then (it may still end later).
bool moveToTrash(const QString &path, QDeadlineTimer deadline);

// Moves the items to the Trash on a thread of its own; completion runs
// afterwards on the GUI thread's event loop, whatever the outcome.
void recycle(const QStringList &paths, std::function<void()> completion);

} // namespace Trash
