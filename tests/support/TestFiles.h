#pragma once
// Writing and reading the files a test sets up and looks at.

#include <QByteArray>
#include <QString>
#include <QList>
#include <QVariantMap>

#include <utility>

namespace TestFiles {

// Writes the bytes to the file, making its folders; a failure is reported
// to the running test and answered false.
bool write(const QString &path, const QByteArray &bytes);

// The file's bytes, or "<missing>" when it cannot be read, so that a
// comparison with the expected bytes fails visibly.
QByteArray read(const QString &path);

// The same bytes for the same size and seed, different from one position to
// the next (so that a piece in the wrong place shows).
QByteArray randomBytes(qsizetype size, quint32 seed = 42);

// The values as a binary property list, made by libplist from the values
// themselves (as another program would make it).
QByteArray binaryPlist(const QVariantMap &values);

// XML property lists, a few hundred kilobytes each, whose text under key
// grows to some hundreds of megabytes when their declared entities are
// expanded; each with what it shows.
QList<std::pair<const char *, QByteArray>> entityExpansions(const QString &key);

// Copies a stand-in program of the build into folder, with the build's
// common library beside it (the programs look there first), so that a user
// who cannot enter the build folder can run the copy. False when a copy
// cannot be made.
bool copyProgramWithItsLibrary(const QString &program, const QString &folder);

} // namespace TestFiles
