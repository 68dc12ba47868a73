#pragma once
// A look at a binary property list's objects before libplist reads it.
// libplist copies an object for every reference to it, so a few hundred
// bytes of arrays that refer to one another again and again grow to
// gigabytes; it also cuts every text at its first NUL. Counting the tree it
// would build, through the offset table and each reference, takes time
// linear in that count, which is bounded here.

#include <QByteArray>

namespace BinaryListCheck {

enum class Verdict {
    readable,  // for libplist to read
    declined,  // past a limit, or a text holding NUL that libplist would cut
    malformed, // no binary property list
};

// Declines a tree of more objects than the file has bytes plus a million, or
// more bytes of text and data than four times the file plus 16 MiB (each
// shared object counted every time it is referred to), nesting deeper than
// maximumDepth, and any text holding NUL.
Verdict check(const QByteArray &bytes, int maximumDepth);

} // namespace BinaryListCheck
