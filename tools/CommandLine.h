#pragma once
// The stand-in programs read their command lines with QCommandLineParser,
// held to the strictness of the programs they stand in for: an unknown
// option, a missing value or an option given twice is a usage error.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>

#include <algorithm>

namespace CommandLine {

// The program's arguments after its name, decoded as the system's file names are.
inline QStringList arguments(int argc, char **argv)
{
    QStringList all;
    for (int i = 1; i < argc; ++i)
        all.append(QString::fromLocal8Bit(argv[i]));
    return all;
}

// Reads arguments (without the program's name) into parser against options.
// With singleDashWords, "-mountpoint" is one option (hdiutil's style) rather
// than the letters m, o, u, … False on a usage error.
inline bool parse(QCommandLineParser &parser, const QList<QCommandLineOption> &options,
                  const QStringList &arguments, bool singleDashWords = false)
{
    parser.setSingleDashWordOptionMode(singleDashWords ? QCommandLineParser::ParseAsLongOptions
                                                       : QCommandLineParser::ParseAsCompactedShortOptions);
    if (!parser.addOptions(options) || !parser.parse(QStringList{QStringLiteral("tool")} + arguments))
        return false;
    const QStringList found = parser.optionNames();
    return std::all_of(options.cbegin(), options.cend(), [&](const QCommandLineOption &option) {
        const QStringList names = option.names();
        return std::count_if(found.cbegin(), found.cend(), [&](const QString &name) { return names.contains(name); })
               <= 1;
    });
}

} // namespace CommandLine
