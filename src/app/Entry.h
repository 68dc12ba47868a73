#pragma once
// The program's entry: makes the application and its delegate, runs the
// event loop, and always ends with status 0.

namespace Entry {

int run(int argc, char **argv);

} // namespace Entry
