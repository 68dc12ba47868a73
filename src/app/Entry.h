#pragma once
// The program's entry: checks the bundle's libraries, makes the application
// and its delegate, runs the event loop, and ends with status 0 whichever way
// the user leaves; a bundle whose libraries do not fit ends it at once with
// LiveLibrary::brokenStatus.

namespace Entry {

int run(int argc, char **argv);

} // namespace Entry
