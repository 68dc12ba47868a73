#include "platform/plist/PropertyList.h"

#include "platform/files/RegularFile.h"
#include "platform/plist/BinaryListCheck.h"
#include "platform/plist/XmlPropertyList.h"

#include <QDateTime>
#include <QFile>
#include <plist/plist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <memory>

namespace PropertyList {
namespace {

// Far deeper nesting than any real property list (keyed archives nest
// deepest): declined instead of recursing without bound on hostile input.
constexpr int maximumDepth = 512;

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr qint64 plistEpochOffset = 978307200;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

std::optional<QVariant> toVariant(plist_t node, int depth)
{
    if (!node || depth > maximumDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value <= static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
            return QVariant(static_cast<qint64>(value));
        // The same 64 bits are a negative number (stored in 8 bytes) or an
        // unsigned one beyond 2^63 (stored in 16); libplist tells them apart
        // only when comparing with a node made of the 8-byte kind.
        const Node signedForm(plist_new_uint(value));
        if (plist_compare_node_value(node, signedForm.get()))
            return QVariant(static_cast<qint64>(value));
        return QVariant(static_cast<quint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        // By pointer and length: libplist asserts (aborts) when asked to copy
        // a string that holds a NUL, which a hostile file can contain.
        uint64_t length = 0;
        const char *value = plist_get_string_ptr(node, &length);
        return QVariant(value ? QString::fromUtf8(value, static_cast<qsizetype>(length)) : QString());
    }
    case PLIST_DATA: {
        char *value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray data(value ? value : "", value ? static_cast<qsizetype>(length) : 0);
        std::free(value);
        return QVariant(data);
    }
    case PLIST_DATE: {
        // The whole seconds toward zero and the size of the fraction, in
        // microseconds cut from a double: rounded to the millisecond.
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 fraction = (std::abs(static_cast<qint64>(usec)) + 500) / 1000;
        const qint64 ms = (static_cast<qint64>(sec) + plistEpochOffset) * 1000 + (sec < 0 ? -fraction : fraction);
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(Uid{value});
    }
    case PLIST_ARRAY: {
        // Walked in order: libplist finds an item by its index from the head.
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        if (!it)
            return QVariant(list);
        bool ok = true;
        for (;;) {
            plist_t value = nullptr;
            plist_array_next_item(node, it, &value);
            if (!value)
                break;
            auto item = toVariant(value, depth + 1);
            if (!item) {
                ok = false;
                break;
            }
            list.append(std::move(*item));
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return QVariant(map);
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            auto item = toVariant(value, depth + 1);
            if (!item || !key) {
                std::free(key);
                ok = false;
                break;
            }
            map.insert(QString::fromUtf8(key), *item);
            std::free(key);
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

bool isBinary(const QByteArray &bytes)
{
    return bytes.startsWith("bplist");
}

bool isXmlSpace(quint32 unit)
{
    return unit == ' ' || unit == '\t' || unit == '\n' || unit == '\r';
}

// Whether the bytes begin with markup: '<' after a byte order mark and
// white space, in code units of one, two or four bytes in either order, as
// the mark or the shape of the first character tells.
bool beginsWithMarkup(const QByteArray &bytes)
{
    struct Form {
        int width;
        bool littleEndian;
        qsizetype start;
    };
    const auto unitAt = [&bytes](const Form &form, qsizetype at) -> std::optional<quint32> {
        if (at + form.width > bytes.size())
            return std::nullopt;
        quint32 unit = 0;
        for (int i = 0; i < form.width; ++i) {
            const auto byte = quint32(static_cast<unsigned char>(bytes[at + (form.littleEndian ? form.width - 1 - i : i)]));
            unit = (unit << 8) | byte;
        }
        return unit;
    };
    const auto startsWithMarkup = [&](const Form &form) {
        for (qsizetype at = form.start;; at += form.width) {
            const auto unit = unitAt(form, at);
            if (!unit || !isXmlSpace(*unit))
                return unit == quint32('<');
        }
    };
    static constexpr struct {
        const char *mark;
        Form form;
    } marks[] = {
        {"\xef\xbb\xbf", {1, false, 3}},    {"\xff\xfe\x00\x00", {4, true, 4}}, {"\x00\x00\xfe\xff", {4, false, 4}},
        {"\xff\xfe", {2, true, 2}},          {"\xfe\xff", {2, false, 2}},
    };
    for (const auto &[mark, form] : marks) {
        const QByteArray markBytes(mark, form.start);
        if (bytes.startsWith(markBytes))
            return startsWithMarkup(form);
    }
    // No mark: the form whose first unit is '<' or white space.
    static constexpr Form shapes[] = {{4, false, 0}, {4, true, 0}, {2, false, 0}, {2, true, 0}, {1, false, 0}};
    for (const Form &form : shapes) {
        const auto first = unitAt(form, 0);
        if (first && (*first == quint32('<') || isXmlSpace(*first)))
            return startsWithMarkup(form);
    }
    return false;
}

// The one thing that makes a file junk: it is in neither form.
bool inListForm(const QByteArray &bytes)
{
    return isBinary(bytes) || beginsWithMarkup(bytes);
}

// The binary list with one text set, edited in libplist's own tree so that
// every other value keeps the form it was stored in.
QByteArray binaryWithText(const QByteArray &bytes, const QString &key, const QString &text)
{
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    const Node root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return {};
    plist_dict_set_item(root.get(), key.toUtf8().constData(), plist_new_string(text.toUtf8().constData()));
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    const QByteArray written(out, out ? static_cast<qsizetype>(length) : 0);
    plist_to_bin_free(out);
    return written;
}

// Equal values of equal types, a NaN equal to a NaN and -0 not equal to 0:
// what a read gives of a list written from another read.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), same);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !same(i.value(), j.value()))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace

DictionaryFile::Stamp stampOf(const struct stat &status)
{
    constexpr qint64 nsPerSecond = 1000000000;
    return {quint64(status.st_dev),
            quint64(status.st_ino),
            qint64(status.st_size),
            qint64(status.st_mtim.tv_sec) * nsPerSecond + status.st_mtim.tv_nsec,
            qint64(status.st_ctim.tv_sec) * nsPerSecond + status.st_ctim.tv_nsec,
            uint(status.st_mode & 07777)};
}

namespace {

// A dictionary read through a final link, when the link leads to a regular
// file this user owns.
DictionaryFile throughOwnLink(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {}, target {};
    if (::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode) || ::stat(name.constData(), &target) != 0
        || !S_ISREG(target.st_mode) || target.st_uid != ::geteuid())
        return {DictionaryFile::unreadable, {}, {}};
    // The target's own name, whose last part is then opened as any file is.
    char *resolved = ::realpath(name.constData(), nullptr);
    if (!resolved)
        return {DictionaryFile::unreadable, {}, {}};
    RegularFile::Contents file = RegularFile::read(QByteArray(resolved), maximumFileSize);
    std::free(resolved);
    if (file.outcome != RegularFile::Contents::read || file.status.st_dev != target.st_dev
        || file.status.st_ino != target.st_ino || file.status.st_uid != ::geteuid())
        return {DictionaryFile::unreadable, {}, {}};
    Reading reading = read(file.bytes);
    if ((reading.outcome != Reading::valid && reading.outcome != Reading::readOnly)
        || reading.value.typeId() != QMetaType::QVariantMap)
        return {DictionaryFile::unreadable, {}, {}};
    return {DictionaryFile::readOnly, reading.value.toMap(), std::move(file.bytes), stampOf(file.status)};
}

} // namespace

Reading read(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {Reading::notPropertyList, {}};
    if (bytes.size() > maximumFileSize)
        return {Reading::declined, {}};
    if (!inListForm(bytes))
        return {Reading::notPropertyList, {}};
    // From here on a list, or perhaps one: what does not read is declined,
    // never taken for junk.
    if (!isBinary(bytes)) {
        Reading reading = XmlPropertyList::read(bytes, maximumDepth, maximumFileSize);
        if (reading.outcome == Reading::notPropertyList)
            reading.outcome = Reading::declined;
        return reading;
    }
    const BinaryListCheck::Result check = BinaryListCheck::check(bytes, maximumDepth);
    if (check.verdict != BinaryListCheck::Verdict::readable)
        return {Reading::declined, {}};
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root)
        return {Reading::declined, {}};
    // What was checked above holds nothing libplist cannot hand out; a
    // value it still gives none for is one this reader cannot keep.
    auto value = toVariant(root.get(), 0);
    if (!value)
        return {Reading::declined, {}};
    if (check.cutKeys.isEmpty())
        return {Reading::valid, std::move(*value)};
    // libplist cut these values at a NUL: left out, the rest read only.
    QVariantMap map = value->toMap();
    for (const QString &key : check.cutKeys)
        map.remove(key);
    return {Reading::readOnly, map};
}

std::optional<QVariantMap> readDictionary(const QByteArray &bytes)
{
    Reading reading = read(bytes);
    if (reading.outcome != Reading::valid || reading.value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return reading.value.toMap();
}

DictionaryFile inspectDictionaryFile(const QString &path, FinalLink link)
{
    RegularFile::Contents file = RegularFile::read(QFile::encodeName(path), maximumFileSize);
    const DictionaryFile::Stamp stamp = stampOf(file.status);
    switch (file.outcome) {
    case RegularFile::Contents::absent:
        return {DictionaryFile::absent, {}, {}};
    case RegularFile::Contents::tooLarge: // perhaps a list, only past this reader's limit
        return {DictionaryFile::declined, {}, {}, stamp};
    case RegularFile::Contents::notRegular:
        if (link == FinalLink::readToOwnFile)
            return throughOwnLink(path);
        return {DictionaryFile::unreadable, {}, {}};
    case RegularFile::Contents::failed: // a file that grew past the limit while read is being written, not junk
        return {DictionaryFile::unreadable, {}, {}};
    case RegularFile::Contents::read:
        break;
    }
    QByteArray bytes = std::move(file.bytes);
    if (bytes.isEmpty())
        return {DictionaryFile::empty, {}, {}, stamp};
    Reading reading = read(bytes);
    if (reading.outcome == Reading::notPropertyList)
        return {DictionaryFile::junk, {}, std::move(bytes), stamp};
    // A list of another kind is still a list: not this reader's to take.
    if (reading.outcome == Reading::declined || reading.value.typeId() != QMetaType::QVariantMap)
        return {DictionaryFile::declined, {}, {}, stamp};
    const auto state = reading.outcome == Reading::valid ? DictionaryFile::dictionary : DictionaryFile::readOnly;
    return {state, reading.value.toMap(), std::move(bytes), stamp};
}

std::optional<QVariantMap> readDictionaryFile(const QString &path)
{
    DictionaryFile file = inspectDictionaryFile(path);
    if (file.state != DictionaryFile::dictionary)
        return std::nullopt;
    return std::move(file.values);
}

QByteArray writeXml(const QVariant &value)
{
    return XmlPropertyList::write(value, maximumDepth);
}

std::optional<QByteArray> withText(const DictionaryFile &file, const QString &key, const QString &text)
{
    if (file.state != DictionaryFile::absent && file.state != DictionaryFile::empty
        && file.state != DictionaryFile::dictionary)
        return std::nullopt;
    QVariantMap expected = file.values;
    expected.insert(key, text);
    const bool binary = file.state == DictionaryFile::dictionary && isBinary(file.bytes);
    const QByteArray bytes = binary ? binaryWithText(file.bytes, key, text) : writeXml(expected);
    if (bytes.isEmpty())
        return std::nullopt;
    // Whatever either form could not hold shows here: nothing is handed out
    // that reads back other than meant, or not at all.
    const auto written = readDictionary(bytes);
    if (!written || !same(*written, expected))
        return std::nullopt;
    return bytes;
}

} // namespace PropertyList
