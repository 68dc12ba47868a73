#include "platform/plist/BinaryListCheck.h"

#include <QList>

namespace BinaryListCheck {
namespace {

constexpr quint64 headerSize = 8;
constexpr quint64 trailerSize = 32;

class Tree {
    struct Frame {
        quint64 refs = 0;  // where the collection's references start
        quint64 count = 0; // how many
        quint64 next = 0;
    };

public:
    Tree(const QByteArray &bytes, int maximumDepth)
        : m_bytes(bytes), m_end(quint64(bytes.size()) - trailerSize), m_maximumDepth(maximumDepth),
          m_objectsLeft(quint64(bytes.size()) + (1u << 20)), m_payloadLeft(4 * quint64(bytes.size()) + (16u << 20))
    {
    }

    Verdict walk()
    {
        const quint64 trailer = m_end;
        m_offsetSize = byte(trailer + 6);
        m_refSize = byte(trailer + 7);
        m_objectCount = number(trailer + 8, 8);
        const quint64 top = number(trailer + 16, 8);
        m_tableOffset = number(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_objectCount == 0
            || top >= m_objectCount || m_tableOffset < headerSize || m_tableOffset > trailer
            || m_objectCount > (trailer - m_tableOffset) / m_offsetSize)
            return Verdict::malformed;

        // Depth first, one frame per open collection: memory follows the
        // depth, time the count of objects, both bounded.
        QList<Frame> open;
        quint64 object = top;
        for (;;) {
            Frame children{};
            if (const auto verdict = visit(object, int(open.size()), children); verdict != Verdict::readable)
                return verdict;
            if (children.count > 0)
                open.append(children);
            while (!open.isEmpty() && open.last().next == open.last().count)
                open.removeLast();
            if (open.isEmpty())
                return Verdict::readable;
            Frame &frame = open.last();
            object = number(frame.refs + frame.next * m_refSize, m_refSize);
            ++frame.next;
            if (object >= m_objectCount)
                return Verdict::malformed;
        }
    }

private:
    quint64 byte(quint64 at) const { return static_cast<unsigned char>(m_bytes[qsizetype(at)]); }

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

    bool spend(quint64 &left, quint64 amount)
    {
        if (amount > left)
            return false;
        left -= amount;
        return true;
    }

    // Checks one object; a collection's references go to children.
    Verdict visit(quint64 object, int depth, Frame &children)
    {
        if (depth > m_maximumDepth || !spend(m_objectsLeft, 1))
            return Verdict::declined;
        const quint64 offset = number(m_tableOffset + object * m_offsetSize, m_offsetSize);
        if (offset < headerSize || offset >= m_end)
            return Verdict::malformed;
        const quint64 marker = byte(offset);
        const quint64 low = marker & 0xf;
        quint64 at = offset + 1;
        quint64 n = 0;
        switch (marker >> 4) {
        case 0x0: // null, false, true, fill
            return marker == 0x00 || marker == 0x08 || marker == 0x09 || marker == 0x0f ? Verdict::readable
                                                                                        : Verdict::malformed;
        case 0x1: // integer
            return low <= 4 && holds(at, quint64(1) << low) ? Verdict::readable : Verdict::malformed;
        case 0x2: // real
            return (low == 2 || low == 3) && holds(at, quint64(1) << low) ? Verdict::readable : Verdict::malformed;
        case 0x3: // date
            return marker == 0x33 && holds(at, 8) ? Verdict::readable : Verdict::malformed;
        case 0x8: // UID
            return holds(at, low + 1) ? Verdict::readable : Verdict::malformed;
        case 0x4: // data
            if (!count(marker, at, n) || !holds(at, n))
                return Verdict::malformed;
            return spend(m_payloadLeft, n) ? Verdict::readable : Verdict::declined;
        case 0x5: // ASCII text
            if (!count(marker, at, n) || !holds(at, n))
                return Verdict::malformed;
            for (quint64 i = 0; i < n; ++i)
                if (byte(at + i) == 0)
                    return Verdict::declined;
            return spend(m_payloadLeft, n) ? Verdict::readable : Verdict::declined;
        case 0x6: // UTF-16 text, up to four bytes of UTF-8 each as libplist makes it
            if (!count(marker, at, n) || n > m_end / 2 || !holds(at, 2 * n))
                return Verdict::malformed;
            for (quint64 i = 0; i < n; ++i)
                if (number(at + 2 * i, 2) == 0)
                    return Verdict::declined;
            return spend(m_payloadLeft, 4 * n) ? Verdict::readable : Verdict::declined;
        case 0xa: // array
        case 0xc: // set
            if (!count(marker, at, n) || n > m_end / m_refSize || !holds(at, n * m_refSize))
                return Verdict::malformed;
            children = {at, n, 0};
            return Verdict::readable;
        case 0xd: // dictionary: the keys' references, then the values'
            if (!count(marker, at, n) || n > m_end / (2 * m_refSize) || !holds(at, 2 * n * m_refSize))
                return Verdict::malformed;
            children = {at, 2 * n, 0};
            return Verdict::readable;
        default:
            return Verdict::malformed;
        }
    }

    const QByteArray &m_bytes;
    const quint64 m_end;
    const int m_maximumDepth;
    quint64 m_objectsLeft;
    quint64 m_payloadLeft;
    quint64 m_offsetSize = 0;
    quint64 m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
};

} // namespace

Verdict check(const QByteArray &bytes, int maximumDepth)
{
    if (!bytes.startsWith("bplist00") || quint64(bytes.size()) < headerSize + trailerSize)
        return Verdict::malformed;
    return Tree(bytes, maximumDepth).walk();
}

} // namespace BinaryListCheck
