#pragma once
// The live side as the program loads it: the library in the bundle's
// Frameworks folder, next to the program's own folder.

#include "live/Live.h"

#include <QString>

#include <optional>
#include <string>

namespace LiveLibrary {

// The status the program ends with when its libraries do not fit it, as a
// program whose shared library is missing does.
inline constexpr int brokenStatus = 127;

// Where the library is: <bundle>/Contents/Frameworks, found from the
// program's real location.
QString path();

// What is wrong with the bundle's libraries, in one line naming the file:
// the live side's file is not whole or not of this build (looked at before
// anything loads it), or the common library loaded with the program is of
// another build. None when both fit. Needs no application object.
std::optional<std::string> problem();

// Loads the library at most once (a second caller waits for the first);
// once it is loaded, makes the live side from it with the deployment settings.
// A library that still cannot be loaded (a system library it needs is
// missing) ends the program at once with brokenStatus, saying why on the
// standard error.
LiveSource source();

} // namespace LiveLibrary
