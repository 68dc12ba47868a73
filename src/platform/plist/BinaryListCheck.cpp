/*
 * Walks a binary property list depth first from its top object, following references until the
 * tree is done or a rule declines it. A shared object is visited and charged again each time a
 * reference leads to it, so the walk measures the expanded tree and not the file. The sizes and
 * table position read from the trailer come first, as later lookups depend on them. Keys of values
 * with NUL are noted as object numbers on the way and turned into text only once the walk has
 * succeeded.
 */
#include "platform/plist/BinaryListCheck.h"

#include <QList>
#include <QString>

namespace BinaryListCheck {
namespace {

constexpr quint64 headerSize = 8;
constexpr quint64 trailerSize = 32;

class Tree {
    struct Frame {
        quint64 refs = 0;  // where the collection's references start
        quint64 count = 0; // how many
        // Index of the reference to visit next, so one past the child being visited now.
        quint64 next = 0;
        quint64 keys = 0;  // a dictionary's: its first `keys` references are its keys
    };

public:
    // The bytes must number at least trailerSize, or m_end wraps; check() sees to that. A file of
    // 1000 bytes gets 16 * 1000 + 33554432 = 33570432 to spend, enough for 209815 objects at 160
    // each.
    Tree(const QByteArray &bytes, int maximumDepth)
        : m_bytes(bytes), m_end(quint64(bytes.size()) - trailerSize), m_maximumDepth(maximumDepth),
          m_costLeft(costPerFileByte * quint64(bytes.size()) + costAllowance)
    {
    }

    // Needs a walk() that ended readable, which sets the sizes text() uses. A key appears once for
    // each text with NUL under its value, so it can repeat.
    QStringList cutKeys() const
    {
        QStringList keys;
        for (const quint64 object : m_cutKeys)
            keys.append(text(object));
        return keys;
    }

    Verdict walk()
    {
        const quint64 trailer = m_end;
        m_offsetSize = byte(trailer + 6);
        m_refSize = byte(trailer + 7);
        m_objectCount = number(trailer + 8, 8);
        const quint64 top = number(trailer + 16, 8);
        m_tableOffset = number(trailer + 24, 8);
        // The sizes are checked before the division uses one. Dividing the room instead of
        // multiplying the count cannot overflow, and it ensures that the table entry of any object
        // below m_objectCount ends before the trailer.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0
            || top >= m_objectCount || m_tableOffset < headerSize || m_tableOffset > trailer
            || m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
            return Verdict::declined;

        // Depth first, one frame per open collection: memory follows the
        // depth, time the count of objects, both bounded.
        QList<Frame> open;
        quint64 object = top;
        for (;;) {
            Frame children{};
            bool holdsNul = false;
            if (const auto verdict = visit(object, int(open.size()), children, holdsNul); verdict != Verdict::readable)
                return verdict;
            if (holdsNul && !cutInTopValue(open))
                return Verdict::declined;
            if (children.count > 0)
                open.append(children);
            // One finished child can finish several ancestors at once. Empty collections were not
            // opened, so each frame here had at least one reference.
            while (!open.isEmpty() && open.last().next == open.last().count)
                open.removeLast();
            if (open.isEmpty())
                return Verdict::readable;
            Frame &frame = open.last();
            // visit() has already checked that the whole block of references lies in bounds; only
            // the object number read from it is still unknown.
            object = number(frame.refs + frame.next * m_refSize, m_refSize);
            ++frame.next;
            if (object >= m_objectCount)
                return Verdict::declined;
        }
    }

private:
    // Without the unsigned cast, a byte from 0x80 up would extend its sign and spoil the value
    // built in number().
    quint64 byte(quint64 at) const { return static_cast<unsigned char>(m_bytes[qsizetype(at)]); }

    // Big-endian, for sizes up to 8: the bytes 0x01 0x2c give 300.
    quint64 number(quint64 at, quint64 size) const
    {
        quint64 value = 0;
        for (quint64 i = 0; i < size; ++i)
            value = (value << 8) | byte(at + i);
        return value;
    }

    // Whether [at, at + size) lies among the objects.
    bool holds(quint64 at, quint64 size) const { return at <= m_end && size <= m_end - at; }

    // The count in a marker's low nibble, or in the integer after it.
    bool count(quint64 marker, quint64 &at, quint64 &result) const
    {
        // A nibble of 15 means that an integer object holds the count. For 0x5f 0x10 0x14 the
        // integer has one byte, the result is 20, and at moves on by 2 to the first character.
        result = marker & 0xf;
        if (result != 0xf)
            return true;
        if (!holds(at, 1))
            return false;
        const quint64 intMarker = byte(at);
        const quint64 size = quint64(1) << (intMarker & 0xf);
        if ((intMarker >> 4) != 0x1 || size > 8 || !holds(at + 1, size))
            return false;
        result = number(at + 1, size);
        at += 1 + size;
        return true;
    }

    bool spend(quint64 amount)
    {
        if (amount > m_costLeft)
            return false;
        m_costLeft -= amount;
        return true;
    }

    // A text with NUL found inside a value of the top dictionary (not in one
    // of its keys) cuts that value only: its key is noted.
    bool cutInTopValue(const QList<Frame> &open)
    {
        if (open.isEmpty() || open.first().keys == 0)
            return false;
        const Frame &top = open.first();
        // With three entries, references 0 to 2 are keys and 3 to 5 values. While value 4 or
        // anything below it is visited, next is 5, so entry is 4 and its key is reference 1. Keys
        // are visited before values, so that key's number and bounds have been checked.
        const quint64 entry = top.next - 1;
        if (entry < top.keys)
            return false;
        m_cutKeys.append(number(top.refs + (entry - top.keys) * m_refSize, m_refSize));
        return true;
    }

    quint64 offsetOf(quint64 object) const { return number(m_tableOffset + object * m_offsetSize, m_offsetSize); }

    // A key's text as libplist gives it (checked by the walk already).
    QString text(quint64 object) const
    {
        quint64 at = offsetOf(object);
        const quint64 marker = byte(at++);
        quint64 n = 0;
        const quint64 kind = marker >> 4;
        if ((kind != 0x5 && kind != 0x6) || !count(marker, at, n) || n > m_end || !holds(at, kind == 0x6 ? 2 * n : n))
            return {};
        if (kind == 0x5)
            return QString::fromUtf8(m_bytes.constData() + at, qsizetype(n));
        QString result;
        for (quint64 i = 0; i < n; ++i)
            result.append(QChar(char16_t(number(at + 2 * i, 2))));
        return result;
    }

    // Checks one object; a collection's references go to children.
    Verdict visit(quint64 object, int depth, Frame &children, bool &holdsNul)
    {
        // Depth is the number of open collections, 0 for the top object. A collection that
        // contains itself has no end, and is stopped by this limit or by the budget.
        if (depth > m_maximumDepth || !spend(costPerObject))
            return Verdict::declined;
        const quint64 offset = offsetOf(object);
        if (offset < headerSize || offset >= m_end)
            return Verdict::declined;
        const quint64 marker = byte(offset);
        const quint64 low = marker & 0xf;
        quint64 at = offset + 1;
        quint64 n = 0;
        switch (marker >> 4) {
        case 0x0: // null, false, true, fill
            return marker == 0x00 || marker == 0x08 || marker == 0x09 || marker == 0x0f ? Verdict::readable
                                                                                        : Verdict::declined;
        case 0x1: // integer
            // The low nibble is a power of two: 0x13 is followed by 8 bytes, 0x14 by 16.
            return low <= 4 && holds(at, quint64(1) << low) ? Verdict::readable : Verdict::declined;
        case 0x2: // real
            return (low == 2 || low == 3) && holds(at, quint64(1) << low) ? Verdict::readable : Verdict::declined;
        case 0x3: // date
            return marker == 0x33 && holds(at, 8) ? Verdict::readable : Verdict::declined;
        case 0x8: // UID
            return holds(at, low + 1) ? Verdict::readable : Verdict::declined;
        case 0x4: // data: libplist's copy and the value's
            if (!count(marker, at, n) || !holds(at, n))
                return Verdict::declined;
            return spend(costPerBuffer + 2 * n) ? Verdict::readable : Verdict::declined;
        case 0x5: // ASCII text: libplist's copy and the value's, in UTF-16
            if (!count(marker, at, n) || !holds(at, n))
                return Verdict::declined;
            for (quint64 i = 0; i < n; ++i)
                holdsNul = holdsNul || byte(at + i) == 0;
            return spend(costPerBuffer + 3 * n) ? Verdict::readable : Verdict::declined;
        case 0x6: // UTF-16 text: up to three bytes of UTF-8 a unit in libplist's copy, two in the value
            // Comparing n with half of m_end first keeps 2 * n from wrapping round to a small size
            // that holds() would accept.
            if (!count(marker, at, n) || n > m_end / 2 || !holds(at, 2 * n))
                return Verdict::declined;
            for (quint64 i = 0; i < n; ++i) {
                const auto unit = char16_t(number(at + 2 * i, 2));
                holdsNul = holdsNul || unit == 0;
                // A valid pair is consumed whole by the extra step below, so a low surrogate met
                // here has no high one before it: D83D DE00 passes, DE00 alone is declined.
                if (QChar::isLowSurrogate(unit))
                    return Verdict::declined;
                if (QChar::isHighSurrogate(unit)) {
                    if (i + 1 == n || !QChar::isLowSurrogate(char16_t(number(at + 2 * (i + 1), 2))))
                        return Verdict::declined;
                    ++i;
                }
            }
            return spend(costPerBuffer + 5 * n) ? Verdict::readable : Verdict::declined;
        case 0xa: // array
        case 0xc: // set
            if (!count(marker, at, n) || n > m_end / m_refSize || !holds(at, n * m_refSize))
                return Verdict::declined;
            children = {at, n, 0, 0};
            return Verdict::readable;
        case 0xd: // dictionary: the keys' references, then the values'
            if (!count(marker, at, n) || n > m_end / (2 * m_refSize) || !holds(at, 2 * n * m_refSize))
                return Verdict::declined;
            // Three entries give a count of 6 with keys 3, so one frame runs through the keys and
            // then the values.
            children = {at, 2 * n, 0, n};
            return Verdict::readable;
        default:
            return Verdict::declined;
        }
    }

    // Held by reference: the array must outlive the tree.
    const QByteArray &m_bytes;
    const quint64 m_end;
    const int m_maximumDepth;
    quint64 m_costLeft;
    QList<quint64> m_cutKeys;
    quint64 m_offsetSize = 0;
    quint64 m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
};

} // namespace

Result check(const QByteArray &bytes, int maximumDepth)
{
    // The length test must come before the tree is made, since its constructor subtracts the
    // trailer's size. An empty Result means declined.
    if (!bytes.startsWith("bplist00") || quint64(bytes.size()) < headerSize + trailerSize)
        return {};
    Tree tree(bytes, maximumDepth);
    if (tree.walk() != Verdict::readable)
        return {};
    return {Verdict::readable, tree.cutKeys()};
}

} // namespace BinaryListCheck
