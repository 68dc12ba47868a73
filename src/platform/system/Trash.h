#pragma once
// The user's Trash (the freedesktop Trash under $XDG_DATA_HOME, or the
// volume's own Trash folder).

#include <QString>
#include <QStringList>

#include <functional>

namespace Trash {

// Moves one item to the Trash at once. Answers whether it is there now.
bool moveToTrash(const QString &path);

// Moves the items to the Trash in the background; completion runs afterwards
// on the GUI thread's event loop, whatever the outcome.
void recycle(const QStringList &paths, std::function<void()> completion);

} // namespace Trash
