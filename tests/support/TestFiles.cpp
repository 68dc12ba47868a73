/*
 * Gives the tests small file helpers and property lists that do not come from the program's own
 * writer. Binary lists are built as a tree of libplist nodes, one for each value, and then written
 * out by libplist; the XML documents that grow through entities are put together as text. Another
 * helper copies a program along with the library it needs, so that it can be run from a test's own
 * folder.
 */
#include "TestFiles.h"

#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <limits>

namespace TestFiles {

// Makes missing parent folders first. A failure is reported to the running test as well as
// returned, so callers may ignore the result.
bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        return true;
    ADD_FAILURE() << "cannot write " << path.toStdString();
    return false;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

namespace {

// The libplist node of a value, made as another program would make it:
// straight from the value, not through the program's own XML.
plist_t node(const QVariant &value)
{
    // Lists and maps call node() again for their items, and the array or dictionary takes over the
    // nodes added to it, so freeing the root frees the whole tree.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const quint64 number = value.toULongLong();
        // 9223372036854775807 still goes in directly; 9223372036854775808 takes the way through
        // XML below.
        if (number <= quint64(std::numeric_limits<qint64>::max()))
            return plist_new_uint(number);
        // Beyond 2^63 libplist keeps it unsigned (16 bytes) only when it
        // reads it from text.
        const QByteArray xml = "<plist version=\"1.0\"><integer>" + QByteArray::number(number) + "</integer></plist>";
        plist_t parsed = nullptr;
        plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &parsed);
        return parsed;
    }
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case QMetaType::QDateTime: {
        // Seconds since 2001 and the rest, both toward zero.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - 978307200000LL;
        // The remainder is in milliseconds and libplist wants microseconds: 1500 ms after the
        // start of 2001 gives 1 and 500000, 1500 ms before it gives -1 and -500000.
        return plist_new_date(static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, node(item));
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        // A hash becomes a map here too, so keys are added in sorted order whatever the source.
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), node(it.value()));
        return dict;
    }
    // Any other type is stored as its text, which is empty when it has none.
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

} // namespace

QByteArray binaryPlist(const QVariantMap &values)
{
    plist_t root = node(values);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // Copied because the buffer belongs to libplist and is freed by its own function just below.
    QByteArray out(bin, static_cast<qsizetype>(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
}

// Two well-formed documents that are small as files and huge once expanded: 75000 references to
// 4000 characters make 300 million, from under 400 kB. The first expands inside the value under
// key; the second among the declarations, before the value is reached, so its value is a plain
// "1.0".
QList<std::pair<const char *, QByteArray>> entityExpansions(const QString &key)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray open = "<plist version=\"1.0\"><dict><key>" + key.toUtf8() + "</key><string>";
    const QByteArray close = "</string></dict></plist>\n";
    const QByteArray text(4000, 'x');
    constexpr int references = 75000;
    return {
        {"an internal entity referred to again and again",
         head + "<!DOCTYPE plist [<!ENTITY big \"" + text + "\">]>\n" + open + QByteArray("&big;").repeated(references)
             + close},
        {"a parameter entity, expanded among the declarations",
         head + "<!DOCTYPE plist [<!ENTITY % big \"<!-- " + text + " -->\">"
             + QByteArray("%big;").repeated(references) + "]>\n" + open + "1.0" + close},
    };
}

// The folder must exist. The library is copied only when it is not there yet, so several programs
// can share a folder; the program itself must not be there, since QFile::copy does not overwrite.
bool copyProgramWithItsLibrary(const QString &program, const QString &folder)
{
    const QString library = QStringLiteral(OMBREL_BUILD_DIR "/Ombrel Installer.app/Contents/Frameworks/libombrel-common.so");
    const QString copy = folder + u'/' + QFileInfo(program).fileName();
    const QString libraryCopy = folder + QStringLiteral("/libombrel-common.so");
    if (!QFileInfo::exists(libraryCopy)
        && (!QFile::copy(library, libraryCopy) || !QFile::setPermissions(libraryCopy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)))
        return false;
    // The permissions are set outright, with the execute bits the program needs to be started,
    // rather than left to what the copy brought along.
    return QFile::copy(program, copy)
        && QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace TestFiles
