/*
 * Checks the widget that lays out the agreement sentence with its two links: wrapping, addresses
 * and places in every language, clicks, colours, and text it cannot show. Most tests build a note
 * from the installer's strings, give it a width of 380 and the height it asks for there, then
 * question it through its links, its plain text or a rendered picture. Clicks go through
 * QDesktopServices, whose handlers are replaced for the length of a test so that no browser
 * starts.
 */
#include "window/AgreementNote.h"

#include "deployment/Deployment.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"
#include "window/AgreementLink.h"

#include <QDesktopServices>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Receives what the desktop would open, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher()
    {
        // Qt keeps one handler per scheme for the whole process and calls it by the slot's name,
        // so renaming open means changing these texts too. Both schemes are taken because the
        // site's origin comes from Deployment.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlCatcher() override
    {
        // Hands both schemes back to the desktop, so that later tests are not redirected.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

QString site() { return QString::fromUtf8(Deployment::siteOrigin); }

// In grey the three channels lie close together: (100, 95, 105) passes with differences of 5 and
// 10, (60, 90, 200) fails with 140.
bool isNeutral(QRgb pixel) { return std::abs(qRed(pixel) - qBlue(pixel)) < 12 && std::abs(qGreen(pixel) - qBlue(pixel)) < 12; }

} // namespace

TEST(AgreementNote, WrapsEvenlyAndKeepsJapaneseWordsWhole)
{
    const struct {
        InstallerLanguage::Code language;
        QString privacy;
    } cases[] = {{InstallerLanguage::en, QStringLiteral("Privacy Policy")},
                 {InstallerLanguage::ja, QStringLiteral("プライバシーポリシー")}};
    QList<int> heights;
    for (const auto &c : cases) {
        const QString text = InstallerStrings::of(c.language).installer.agreement;
        AgreementNote note(text);
        note.resize(380, note.heightForWidth(380));
        const std::string what = InstallerLanguage(c.language).rawValue().toStdString();
        // What is read out has nothing the wrapping added.
        EXPECT_FALSE(note.plainText().contains(QChar(0x2060))) << what;
        const auto links = note.keyboardLinks();
        ASSERT_EQ(links.size(), 2) << what;
        EXPECT_EQ(links[1]->text(), c.privacy) << what;
        // The privacy link stands on one line: no word of it cut.
        EXPECT_EQ(links[1]->height(), links[0]->height()) << what;
        // Two lines, as high in Japanese as in English.
        heights.append(note.heightForWidth(380));
        // At 3000 the sentence fits on one line, so what remains without the padding is the height
        // of a line. If that were 16, the note at 380 would have to measure 32 without its
        // padding, give or take 2.
        const int oneLine = note.heightForWidth(3000) - AgreementNote::bottomPadding;
        EXPECT_NEAR(note.heightForWidth(380) - AgreementNote::bottomPadding, 2 * oneLine, 2) << what;
    }
    EXPECT_EQ(heights[0], heights[1]);
}

TEST(AgreementNote, ShowsEveryLanguagesTextWithItsTwoLinksAndWrapsInTheColumn)
{
    const QStringList paths{QStringLiteral("/terms"), QStringLiteral("/privacy")};
    for (const auto code : InstallerLanguage::allCases) {
        const InstallerLanguage language(code);
        // English addresses have no language part; every other language puts its raw value between
        // the origin and the path.
        const QString prefix = language == InstallerLanguage::en ? QString() : "/" + language.rawValue();
        AgreementNote note(InstallerStrings::of(language).installer.agreement);
        note.resize(380, note.heightForWidth(380));

        // No bracket of the link markup may be left in the text that is read out.
        EXPECT_FALSE(note.plainText().contains(u'[')) << language.rawValue().toStdString();
        EXPECT_FALSE(note.plainText().contains(QStringLiteral("](")));
        const auto links = note.links();
        ASSERT_EQ(links.size(), 2) << language.rawValue().toStdString();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(links[i].first, site() + prefix + paths[i]);
            // Link rectangles are in the note's own coordinates: the centre of each must lie
            // inside the note, and linkAt must lead from there back to the same address.
            EXPECT_TRUE(note.rect().contains(links[i].second.center().toPoint()));
            EXPECT_EQ(note.linkAt(links[i].second.center()), links[i].first);
        }
        // Wrapping takes more lines, never more width.
        EXPECT_GE(note.heightForWidth(380), note.heightForWidth(4000));
        // 120 is narrow enough to force more lines than 380 in every language, hence strictly
        // greater; between 380 and 4000 the heights may be equal.
        EXPECT_GT(note.heightForWidth(120), note.heightForWidth(380));
    }
}

TEST(AgreementNote, ClickingALinkOpensItsAddressAndTheRestOpensNothing)
{
    UrlCatcher catcher;
    AgreementNote note(InstallerStrings::of(InstallerLanguage::en).installer.agreement);
    note.resize(380, note.heightForWidth(380));
    note.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&note));

    const auto links = note.links();
    ASSERT_EQ(links.size(), 2);
    QTest::mouseClick(&note, Qt::LeftButton, {}, QPoint(3, 3)); // "By clicking …"
    EXPECT_TRUE(catcher.opened.isEmpty());
    for (const auto &link : links)
        QTest::mouseClick(&note, Qt::LeftButton, {}, link.second.center().toPoint());
    // Comparing the whole list also proves that each click opens one address, in the order
    // clicked.
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(site() + "/terms"), QUrl(site() + "/privacy")}));
}

TEST(AgreementNote, LinksTakeTheLinkColourAndTheRestStaysGrey)
{
    AgreementNote note(InstallerStrings::of(InstallerLanguage::en).installer.agreement);
    note.resize(380, note.heightForWidth(380));
    QImage picture(note.size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    // Without DrawWindowBackground the black fill stays behind the glyphs, so empty pixels have a
    // blue of 0 and drop out at the threshold below.
    note.render(&picture, {}, {}, QWidget::DrawChildren);

    int blue = 0, coloured = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            if (qBlue(pixel) < 60)
                continue; // background and faint edges
            // Half a pixel is added to ask about the pixel's centre, not its corner.
            const bool inLink = !note.linkAt(QPointF(x + 0.5, y + 0.5)).isEmpty();
            // Blue must lead red by more than 40: (90, 150, 250) counts, a grey of (150, 150, 150)
            // does not.
            if (inLink && qBlue(pixel) > qRed(pixel) + 40)
                ++blue;
            if (!inLink && !isNeutral(pixel))
                ++coloured;
        }
    }
    EXPECT_GT(blue, 20);
    EXPECT_LT(coloured, 10); // a few antialiased glyph edges at most
}

TEST(AgreementNote, TextThatCannotBeShownLeavesOnlyThePadding)
{
    // A high surrogate with no low one after it is not valid Unicode. The good link before it must
    // go as well: the text is refused as a whole, not cut at the bad character.
    const QString brokenSurrogate = QStringLiteral("By clicking Install, you agree to [Terms](https://x.example/t) ") + QChar(0xD800);
    const QString withNul = QStringLiteral("[Terms](https://x.example/t)") + QChar(u'\0');
    for (const QString &text : {brokenSurrogate, withNul}) {
        EXPECT_FALSE(AgreementNote::parsable(text));
        AgreementNote note(text);
        EXPECT_TRUE(note.plainText().isEmpty());
        EXPECT_TRUE(note.links().isEmpty());
        EXPECT_EQ(note.heightForWidth(380), AgreementNote::bottomPadding);
    }
    // Stray marks and an unclosed bracket are no reason to refuse a text.
    EXPECT_TRUE(AgreementNote::parsable(QStringLiteral("plain words, ** odd [ brackets")));
}

#include "AgreementNoteTest.moc"
