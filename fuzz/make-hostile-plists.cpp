// make-hostile-plists FOLDER
//
// Writes the property lists made to exhaust a reader rather than to be read
// (the ones the property-list tests decline within bounded memory and CPU
// time), too large to keep as files, each under its own name:
//   xml-160000-attributes            <plist> carrying 160,000 attributes
//   xml-30000-attribute-declarations 30,000 <!ATTLIST> defaults over 30,000 strings
//   xml-100000-namespaces            100,000 xmlns declarations
//   binary-refs-4x12                 arrays each referring 4 times to the next, 12 deep
//   binary-refs-2x22                 the same with 2 references, 22 deep
//   binary-int-refs-2x22             the same down to an integer: objects alone

#include "support/PlistValuesFromElsewhere.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-hostile-plists FOLDER\n");
        return 2;
    }
    const QString folder = QFile::decodeName(argv[1]);
    QDir().mkpath(folder);
    const QMap<QByteArray, QString> names{
        {"160,000 attributes", QStringLiteral("xml-160000-attributes")},
        {"30,000 attribute declarations", QStringLiteral("xml-30000-attribute-declarations")},
        {"100,000 namespaces", QStringLiteral("xml-100000-namespaces")},
        {"shared references, four times 12 deep", QStringLiteral("binary-refs-4x12")},
        {"shared references, twice 22 deep", QStringLiteral("binary-refs-2x22")},
        {"shared references to an integer, twice 22 deep", QStringLiteral("binary-int-refs-2x22")},
    };
    const auto lists = TestSupport::hostileLists("CFBundleIdentifier");
    if (lists.size() != names.size()) {
        std::fprintf(stderr, "make-hostile-plists: the hostile lists changed; name each one here\n");
        return 1;
    }
    for (const auto &[what, bytes] : lists) {
        const QString name = names.value(what);
        QFile file(folder + u'/' + name);
        if (name.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "make-hostile-plists: %s cannot be written\n", what);
            return 1;
        }
    }
    return 0;
}
