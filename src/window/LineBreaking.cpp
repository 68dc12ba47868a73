#include "window/LineBreaking.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool inRange(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool isHiragana(char32_t c) { return inRange(c, 0x3041, 0x309F); }
bool isKatakana(char32_t c) { return inRange(c, 0x30A0, 0x30FF) || inRange(c, 0x31F0, 0x31FF) || c == 0xFF70; }

// Characters a Japanese line must not begin with: the prolonged sound mark,
// small kana, closing brackets and the closing punctuation.
bool mayNotBegin(char32_t c)
{
    static const std::u32string list =
        U"ーぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ"
        U"、。，．・：；？！‼⁇⁈⁉ゝゞヽヾ々〻゛゜"
        U"」』）］｝〕〉》】〙〗〟’”｠»)]}…‥";
    return list.find(c) != std::u32string::npos;
}

// Characters a Japanese line must not end with: opening brackets.
bool mayNotEnd(char32_t c)
{
    static const std::u32string list = U"「『（［｛〔〈《【〘〖〝‘“｟«([{";
    return list.find(c) != std::u32string::npos;
}

bool isHangul(char32_t c) { return inRange(c, 0xAC00, 0xD7A3) || inRange(c, 0x1100, 0x11FF) || inRange(c, 0x3130, 0x318F); }

bool isJapaneseLetter(char32_t c)
{
    return isHiragana(c) || isKatakana(c) || inRange(c, 0x4E00, 0x9FFF) || inRange(c, 0x3400, 0x4DBF);
}

char32_t codePointBefore(const QString &text, int position)
{
    if (position >= 2 && text.at(position - 1).isLowSurrogate() && text.at(position - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(position - 2), text.at(position - 1));
    return text.at(position - 1).unicode();
}

char32_t codePointAt(const QString &text, int position)
{
    if (position + 1 < text.size() && text.at(position).isHighSurrogate() && text.at(position + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(position), text.at(position + 1));
    return text.at(position).unicode();
}

// What a break at position costs beyond the unevenness it causes (in the
// same units: the square of the share of the line left empty): nothing after
// a space, after Japanese punctuation or where hiragana gives way to another
// script (mostly a particle before the next phrase); little after a common
// particle; more inside a Japanese phrase; much inside a katakana word or
// after a small tsu.
double breakCost(const QString &text, int position)
{
    const char32_t before = codePointBefore(text, position);
    const char32_t after = codePointAt(text, position);
    if (QChar::isSpace(before))
        return 0;
    if (isKatakana(before) && isKatakana(after))
        return 0.8;
    if (before == U'っ' || before == U'ッ')
        return 0.8; // the small tsu always binds to what follows
    if (isHiragana(before) && !isHiragana(after))
        return 0;
    // After a particle the next phrase may begin with hiragana too.
    static const std::u32string particles = U"をがはのにへも";
    if (particles.find(before) != std::u32string::npos && isHiragana(after))
        return 0.1;
    if (before == U'、' || before == U'。' || mayNotEnd(after) || mayNotBegin(before))
        return 0;
    if (isJapaneseLetter(before) || isJapaneseLetter(after))
        return 0.3;
    return 0;
}

// The x of each position of a paragraph laid out on one line.
QList<double> advances(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    QList<double> xs(text.size() + 1);
    for (int i = 0; i <= text.size(); ++i)
        xs[i] = line.isValid() ? line.cursorToX(i) : 0;
    return xs;
}

// The drawn width of text[from, to) with its trailing spaces left out.
double spanWidth(const QString &text, const QList<double> &xs, int from, int to)
{
    int end = to;
    while (end > from && text.at(end - 1).isSpace())
        --end;
    return xs[end] - xs[from];
}

// A last line nobody wants: one or two characters, or one short word of a
// text with several.
bool isWidow(const QString &text, const QList<double> &xs, int from, double width)
{
    const QString last = text.mid(from).trimmed();
    if (last.toUcs4().size() <= 2)
        return true;
    const bool severalWords = text.trimmed().contains(u' ');
    return severalWords && !last.contains(u' ') && spanWidth(text, xs, from, int(text.size())) < width / 4;
}

QList<int> breakParagraph(const QString &text, const QFont &font, double width)
{
    if (text.isEmpty() || width <= 0)
        return {0};
    const QList<double> xs = advances(text, font);
    if (spanWidth(text, xs, 0, int(text.size())) <= width)
        return {0};

    // The line starts to choose from: 0, every opportunity; the end.
    QList<int> starts{0};
    starts += LineBreaking::opportunities(text);
    const int n = int(starts.size());
    starts.append(int(text.size()));

    const double infinity = std::numeric_limits<double>::infinity();
    const double overflow = 1e12; // a piece too wide for any line, kept on its own
    const auto lineCost = [&](int i, int j) {
        const double used = spanWidth(text, xs, starts[i], starts[j]);
        if (used > width)
            return j == i + 1 ? overflow * (used / width) : infinity;
        const double slack = (width - used) / width;
        return slack * slack;
    };

    // A widow costs more than any unevenness: one line more is better.
    const double widowCost = 10;
    const auto cost = [&](int i, int j) {
        double total = lineCost(i, j);
        if (j < n)
            total += breakCost(text, starts[j]);
        else if (i > 0 && isWidow(text, xs, starts[i], width))
            total += widowCost;
        return total;
    };

    // best[k][j]: the cheapest way to set the text up to starts[j] on k lines.
    std::vector<std::vector<double>> best(n + 1, std::vector<double>(n + 1, infinity));
    std::vector<std::vector<int>> from(n + 1, std::vector<int>(n + 1, -1));
    best[0][0] = 0;
    for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j)
            for (int i = j - 1; i >= 0; --i) {
                if (lineCost(i, j) == infinity)
                    break; // earlier starts make the line only longer
                if (best[k - 1][i] == infinity)
                    continue;
                const double total = best[k - 1][i] + cost(i, j);
                if (total < best[k][j]) {
                    best[k][j] = total;
                    from[k][j] = i;
                }
            }

    // The fewest lines; one more only when that spares a widow.
    int lines = 1;
    while (lines < n && best[lines][n] == infinity)
        ++lines;
    if (best[lines][n] >= widowCost && lines < n && best[lines + 1][n] < widowCost)
        ++lines;

    QList<int> result;
    for (int k = lines, j = n; k > 0; --k) {
        j = from[k][j];
        result.prepend(starts[j]);
    }
    return result;
}

// Where Unicode's line-breaking rules allow a break inside text.
QList<int> unicodeBreaks(const QString &text)
{
    QList<int> found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < text.size(); p = finder.toNextBoundary())
        if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
            found.append(int(p));
    return found;
}

} // namespace

namespace LineBreaking {

QList<int> opportunities(const QString &text)
{
    QList<int> found;
    for (const int position : unicodeBreaks(text)) {
        const char32_t before = codePointBefore(text, position), after = codePointAt(text, position);
        if (mayNotBegin(after) || mayNotEnd(before))
            continue;
        // Korean is set with spaces between words and breaks only there.
        if ((isHangul(before) || isHangul(after)) && !QChar::isSpace(before))
            continue;
        found.append(position);
    }
    return found;
}

QList<int> avoided(const QString &text)
{
    const QList<int> allowed = opportunities(text);
    QList<int> found;
    for (const int position : unicodeBreaks(text))
        if (!allowed.contains(position) || breakCost(text, position) > 0.1)
            found.append(position);
    return found;
}

QList<int> breaks(const QString &text, const QFont &font, double width)
{
    QList<int> result;
    int offset = 0;
    for (const QString &paragraph : text.split(u'\n')) {
        for (const int start : breakParagraph(paragraph, font, width))
            result.append(offset + start);
        offset += int(paragraph.size()) + 1;
    }
    return result;
}

} // namespace LineBreaking

TextLines::TextLines(const QString &text, const QFont &font, double width, double spacing)
    : m_font(font), m_spacing(spacing)
{
    // The primary font's metrics, whatever fallback draws the characters.
    const QFontMetricsF metrics(font);
    m_lineHeight = metrics.height();
    m_ascent = metrics.ascent();
    const QList<int> starts = LineBreaking::breaks(text, font, width);
    for (int i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : int(text.size());
        QString line = text.mid(starts[i], end - starts[i]);
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
        m_widths.append(metrics.horizontalAdvance(line));
        m_widest = std::max(m_widest, m_widths.back());
        m_lines.append(line);
    }
}

double TextLines::height() const
{
    if (m_lines.isEmpty())
        return 0;
    return m_lines.size() * m_lineHeight + (m_lines.size() - 1) * m_spacing;
}

void TextLines::draw(QPainter &painter, QPointF origin) const
{
    painter.setFont(m_font);
    double top = origin.y();
    for (const QString &text : m_lines) {
        QTextLayout layout(text, m_font, painter.device());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setNumColumns(int(text.size()));
            // On the primary font's baseline, so taller fallback glyphs sit inside the line.
            line.setPosition(QPointF(0, m_ascent - line.ascent()));
        }
        layout.endLayout();
        layout.draw(&painter, QPointF(origin.x(), top));
        top += m_lineHeight + m_spacing;
    }
}
