#pragma once
// A look at a binary property list's objects before libplist reads it.
// libplist copies an object for every reference to it, so a few hundred
// bytes of arrays that refer to one another again and again grow to
// gigabytes; it also cuts every text at its first NUL and drops an unpaired
// UTF-16 surrogate. Counting the tree it would build, through the offset
// table and each reference, takes time linear in that count, which is
// bounded here.

#include <QByteArray>
#include <QStringList>

namespace BinaryListCheck {

enum class Verdict {
    readable,  // for libplist to read
    declined,  // past a limit, a text libplist would change, or no list it can read
};

struct Result {
    Verdict verdict = Verdict::declined;
    // Keys of the top dictionary whose values hold a text with NUL, which
    // libplist would cut: readable, but neither those values nor the list
    // can be had as stored.
    QStringList cutKeys;
};

// What a read may cost, counted as the memory libplist's tree and the values
// made of it take: each object (each shared one every time it is referred
// to), the buffers of each text and data, and their bytes (twice a datum's
// bytes, three times an ASCII text's, five times a UTF-16 text's units). A
// read may cost no more than costPerFileByte times the file plus
// costAllowance.
constexpr quint64 costPerObject = 160;
constexpr quint64 costPerBuffer = 128;
constexpr quint64 costPerFileByte = 16;
constexpr quint64 costAllowance = 32u << 20;

// Declines a tree that costs more than the bound above, nests deeper than
// maximumDepth, holds a text with an unpaired UTF-16 surrogate, or holds a
// text with NUL anywhere but inside a value of the top dictionary.
Result check(const QByteArray &bytes, int maximumDepth);

} // namespace BinaryListCheck
