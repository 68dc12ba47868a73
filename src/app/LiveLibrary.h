#pragma once
// The live side as the program loads it: the library in the bundle's
// Frameworks folder, next to the program's own folder.

#include "live/Live.h"

#include <QString>

namespace LiveLibrary {

// Where the library is: <bundle>/Contents/Frameworks, found from the
// program's real location.
QString path();

// Loads the library at most once (a second caller waits for the first);
// once it is loaded, makes the live side from it with the deployment settings.
LiveSource source();

} // namespace LiveLibrary
