#pragma once
// How the window's wrapped texts break into lines and how high those lines
// are. Breaks fall only where Unicode's line-breaking rules allow and,
// further, where Japanese rules allow (no line begins with ー, a small kana,
// a closing bracket or 。、; none ends with an opening bracket), and Korean
// breaks only between words, not between syllables. Among the
// allowed breaks the one that makes the lines most even wins, with no last
// line of one or two characters or of one short word, and in Japanese no
// break inside a katakana word where a break between phrases will do.
//
// Every line is as high as the primary font's line, whatever fallback font
// draws some of its characters, so a Japanese or Korean text takes the same
// height as a Latin one with as many lines.

#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>

class QPainter;

namespace LineBreaking {

// The positions in text where a new line may begin (never 0 or its length).
QList<int> opportunities(const QString &text);

// The positions where Unicode's rules allow a break but a reader would not
// expect one: those the rules above forbid, and those inside a word or a
// Japanese phrase. For text that another engine wraps.
QList<int> avoided(const QString &text);

// Where each line begins, for text wrapped within width in font: the first
// is 0. A text that fits gives one line; a piece that cannot be broken
// stands on a line of its own, however wide.
QList<int> breaks(const QString &text, const QFont &font, double width);

} // namespace LineBreaking

// A text laid out in lines within a width: measured and drawn the same way.
class TextLines {
public:
    // width 0 or less: one line per paragraph, as wide as it needs. spacing
    // is added between lines.
    TextLines(const QString &text, const QFont &font, double width, double spacing = 0);

    int count() const { return int(m_lines.size()); }
    QString line(int index) const { return m_lines.at(index); }
    QStringList lines() const { return m_lines; }
    // The height of the lines with their spacing, and the widest line's advance.
    double height() const;
    double width() const { return m_widest; }
    // One line's advance.
    double lineWidth(int index) const { return m_widths.at(index); }
    // One line's height: the primary font's.
    double lineHeight() const { return m_lineHeight; }

    // Draws the lines from the top-left corner with the painter's pen.
    void draw(QPainter &painter, QPointF origin) const;

private:
    QFont m_font;
    QStringList m_lines;
    QList<double> m_widths;
    double m_spacing;
    double m_lineHeight;
    double m_ascent;
    double m_widest = 0;
};
