// Where the window's texts break, and how high their lines are.
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"
#include "window/Fonts.h"
#include "window/LineBreaking.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks how TextLines splits a text into lines at a given width, and how
// LineBreaking::opportunities finds the places where a break is allowed. The expected breaks of a
// few Japanese and Korean samples are written out as indices. The installer's own strings are then
// laid out at a width of 380 in each language and held against general rules and against Qt's
// greedy wrapping from greedyLines. The last test ties line height to the primary font, so scripts
// drawn with other fonts keep the same height.
QFont titleFont() { return Fonts::system(25, Fonts::Weight::bold); }
QFont lineFont() { return Fonts::system(14.5); }

const InstallerStrings::Installer &texts(InstallerLanguage::Code code) { return InstallerStrings::of(code).installer; }

// How many lines Qt's own greedy wrapping needs.
int greedyLines(const QString &text, const QFont &font, double width)
{
    // Between beginLayout and endLayout each createLine takes up where the previous line ended, so
    // the width must be set before the next line is asked for. An invalid line means the text is
    // used up.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

} // namespace

TEST(LineBreaking, JapaneseAndKoreanBreakOnlyWhereTheirRulesAllow)
{
    // A number is the index of the character that would start the new line. In ダウンロード index 4 is
    // missing because ー would come first; in the first Korean sample 3 and 10 are the characters
    // right after the two spaces.
    const struct {
        QString text;
        QList<int> allowed;
    } cases[] = {
        // Never before ー, a small kana, a closing bracket or 。、; never after an opening bracket.
        {u"アーッ。「あ」、い"_s, {4, 8}},
        {u"ダウンロード"_s, {1, 2, 3, 5}},
        // Korean only between words.
        {u"최신 Ombrel 다운로드"_s, {3, 10}},
        {u"Mac 데스크탑에"_s, {4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LineBreaking::opportunities(c.text), c.allowed) << c.text.toStdString();
}

TEST(LineBreaking, HeadlinesAndLinesAreEvenWithoutWidowsInEveryLanguage)
{
    for (const auto code : InstallerLanguage::allCases) {
        const auto &t = texts(code);
        const std::pair<QString, QFont> pieces[] = {
            {t.welcomeTitle, titleFont()}, {t.workingTitle, titleFont()}, {t.failedTitle, titleFont()},
            {t.cancelledTitle, titleFont()}, {t.languageLine, lineFont()}, {t.doneLine, lineFont()},
            {t.offline, lineFont()}, {t.notOurs, lineFont()}, {t.unverified, lineFont()},
        };
        for (const auto &[text, font] : pieces) {
            const TextLines lines(text, font, 380);
            const std::string what = text.toStdString();
            // Spaces at a break may be dropped, so both sides are compared without them: no other
            // character may be lost, added or moved.
            EXPECT_EQ(lines.lines().join(QString()).remove(u' '), QString(text).remove(u' ')) << what;
            // Evening out the lines may cost one line more than filling each as far as it goes,
            // but not two.
            EXPECT_LE(lines.count(), greedyLines(text, font, 380) + 1) << what;
            EXPECT_LE(lines.width(), 380.5) << what;
            if (lines.count() < 2)
                continue;
            const QString last = lines.lines().back();
            EXPECT_GT(last.size(), 2) << what;
            // A last line without a space passes only if the whole text has none or if it is at
            // least 95 wide, a quarter of 380.
            EXPECT_TRUE(last.contains(u' ') || !text.contains(u' ') ||
                        QFontMetricsF(font).horizontalAdvance(last) >= 380 / 4.0)
                << what; // no last line of one short word
            for (const QString &line : lines.lines())
                EXPECT_FALSE(QStringLiteral("ーッャュョ」。、").contains(line.front())) << what;
        }
    }
    // The headlines a designer refused: a katakana word cut, one character left, "Mac" alone.
    EXPECT_EQ(TextLines(texts(InstallerLanguage::ja).failedTitle, titleFont(), 380).lines(),
              (QStringList{u"Ombrelを"_s, u"インストールできませんでした"_s}));
    EXPECT_NE(TextLines(texts(InstallerLanguage::ru).welcomeTitle, titleFont(), 380).lines().back(), "Mac");
}

TEST(LineBreaking, EveryLineIsAsHighAsThePrimaryFontsLine)
{
    const QFont font = lineFont();
    const double latin = TextLines(u"Choose your language"_s, font, 380).height();
    EXPECT_DOUBLE_EQ(latin, QFontMetricsF(font).height());
    for (const QString &text : {u"言語を選んでください"_s, u"언어를 선택하세요"_s})
        EXPECT_DOUBLE_EQ(TextLines(text, font, 380).height(), latin) << text.toStdString();
    // Spacing between lines, not after the last.
    const TextLines two(u"Ombrelのサーバーから応答がありません。インターネットにつながっているか確認してください。"_s, font,
                        380, 3);
    ASSERT_EQ(two.count(), 2);
    // The gap of 3 counts once for two lines; adding it per line would give 2 * latin + 6.
    EXPECT_DOUBLE_EQ(two.height(), 2 * latin + 3);
}
