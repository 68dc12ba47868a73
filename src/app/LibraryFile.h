#pragma once
// A library of the bundle looked at as a file, before anything loads it: a
// file that is cut short, or that another build made, must be refused rather
// than mapped, where touching a missing page ends the program with SIGBUS
// and a library of another build calls into code it does not match.

#include <optional>
#include <string>
#include <string_view>

namespace LibraryFile {

// Why the file at path is not a whole library of this build: not a regular
// file, not an ELF library of this machine's kind, shorter than its headers
// say (program headers, loaded segments, section headers), or without the
// build's identity note carrying identity. None when it is.
std::optional<std::string> problem(const std::string &path, std::string_view identity);

// The same identity looked for in a library already loaded (the one whose
// file name is fileName): true when it carries it.
bool loadedCarries(std::string_view fileName, std::string_view identity);

} // namespace LibraryFile
