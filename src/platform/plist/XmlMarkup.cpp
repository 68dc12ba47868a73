#include "platform/plist/XmlMarkup.h"

#include <QString>

namespace XmlMarkup {
namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

class Scanner {
public:
    explicit Scanner(QStringView text) : m_text(text) {}

    Verdict run()
    {
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at];
            if (c == u'&') {
                if (const auto verdict = reference(); verdict != Verdict::plain)
                    return verdict;
            } else if (c != u'<') {
                ++m_at;
            } else if (const auto verdict = markup(); verdict != Verdict::plain) {
                return verdict;
            }
        }
        return Verdict::plain;
    }

private:
    bool startsWith(QLatin1StringView word) const { return m_text.sliced(m_at).startsWith(word); }

    // Moves past the next `end`; false when there is none.
    bool skipPast(QLatin1StringView end)
    {
        const qsizetype found = m_text.indexOf(end, m_at);
        if (found < 0)
            return false;
        m_at = found + end.size();
        return true;
    }

    void skipSpace()
    {
        while (m_at < m_text.size() && isSpace(m_text[m_at]))
            ++m_at;
    }

    Verdict markup()
    {
        if (startsWith(QLatin1StringView("<!--")))
            return skipPast(QLatin1StringView("-->")) ? Verdict::plain : Verdict::malformed;
        if (startsWith(QLatin1StringView("<![CDATA[")))
            return skipPast(QLatin1StringView("]]>")) ? Verdict::plain : Verdict::malformed;
        if (startsWith(QLatin1StringView("<?")))
            return skipPast(QLatin1StringView("?>")) ? Verdict::plain : Verdict::malformed;
        if (startsWith(QLatin1StringView("<!DOCTYPE")))
            return documentType();
        if (startsWith(QLatin1StringView("<!")))
            return Verdict::malformed;
        if (startsWith(QLatin1StringView("</")))
            return skipPast(QLatin1StringView(">")) ? Verdict::plain : Verdict::malformed;
        return startTag();
    }

    // The name, the external identifier's literals, and no internal subset.
    Verdict documentType()
    {
        m_at += 9;
        while (m_at < m_text.size()) {
            const QChar c = m_text[m_at];
            if (c == u'[')
                return Verdict::declined;
            if (c == u'>') {
                ++m_at;
                return Verdict::plain;
            }
            if (c == u'"' || c == u'\'') {
                const qsizetype end = m_text.indexOf(c, m_at + 1);
                if (end < 0)
                    return Verdict::malformed;
                m_at = end + 1;
            } else {
                ++m_at;
            }
        }
        return Verdict::malformed;
    }

    // A start tag: its name, then plist's version as its only attribute.
    Verdict startTag()
    {
        const qsizetype nameStart = ++m_at;
        while (m_at < m_text.size() && !isSpace(m_text[m_at]) && m_text[m_at] != u'>' && m_text[m_at] != u'/')
            ++m_at;
        if (m_at == nameStart)
            return Verdict::malformed;
        const bool plist = m_text.sliced(nameStart, m_at - nameStart) == QLatin1StringView("plist");
        bool hasVersion = false;
        for (;;) {
            skipSpace();
            if (m_at >= m_text.size())
                return Verdict::malformed;
            if (m_text[m_at] == u'>') {
                ++m_at;
                return Verdict::plain;
            }
            if (startsWith(QLatin1StringView("/>"))) {
                m_at += 2;
                return Verdict::plain;
            }
            if (!plist || hasVersion || !startsWith(QLatin1StringView("version")))
                return Verdict::declined;
            m_at += 7;
            skipSpace();
            if (m_at >= m_text.size() || m_text[m_at] != u'=')
                return Verdict::declined;
            ++m_at;
            skipSpace();
            if (m_at >= m_text.size() || (m_text[m_at] != u'"' && m_text[m_at] != u'\''))
                return Verdict::malformed;
            const qsizetype end = m_text.indexOf(m_text[m_at], m_at + 1);
            if (end < 0)
                return Verdict::malformed;
            if (m_text.sliced(m_at + 1, end - m_at - 1).contains(u'&'))
                return Verdict::declined;
            m_at = end + 1;
            hasVersion = true;
        }
    }

    // A character reference or one of the five predefined entities.
    Verdict reference()
    {
        const qsizetype start = ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != u';' && m_text[m_at] != u'<' && m_text[m_at] != u'&'
               && !isSpace(m_text[m_at]))
            ++m_at;
        if (m_at >= m_text.size() || m_text[m_at] != u';')
            return Verdict::malformed;
        const QStringView name = m_text.sliced(start, m_at - start);
        ++m_at;
        if (name.startsWith(u'#'))
            return Verdict::plain;
        for (const char *predefined : {"amp", "lt", "gt", "quot", "apos"})
            if (name == QLatin1StringView(predefined))
                return Verdict::plain;
        return Verdict::declined;
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace

Verdict check(QStringView text)
{
    return Scanner(text).run();
}

} // namespace XmlMarkup
