#pragma once
// The faces the window draws with, out of the desktop's font configuration.
// Every look-up of a face, of a fallback list or of a face's rendering
// settings walks the whole set of faces, and Qt's font database registers
// each of them when it is first used: a desktop has hundreds, the window
// draws with a few dozen. The configuration keeps the desktop's rules and
// preferences (antialiasing, hinting, subpixel order, aliases) and leaves
// out only the faces of other families.

#include <QStringList>

#include <memory>

struct _FcConfig;

namespace FontSet {

struct Release {
    void operator()(_FcConfig *config) const;
};
using Configuration = std::unique_ptr<_FcConfig, Release>;

// The desktop's configuration with its faces cut down to the given
// families; empty when one of them has no face there, so that the desktop's
// own set still stands in for what is missing.
Configuration restricted(const QStringList &families);

// Makes restricted(families) the configuration fontconfig answers from, and
// says whether it did (nothing changes when it is empty). Call it before
// anything has asked fontconfig anything, Qt's font database included.
bool useOnly(const QStringList &families);

} // namespace FontSet
