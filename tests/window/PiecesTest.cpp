// The small painted pieces: palette, progress bar and pill button.
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"
#include "window/Artwork.h"
#include "window/ChecklistRow.h"
#include "window/Header.h"
#include "window/Palette.h"
#include "window/Pill.h"
#include "window/SlimBar.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Paints the window's small widgets into images and compares single pixels, sizes and animation
// values with the design's numbers. Widgets are drawn over black, so a translucent colour reads as
// its component times its opacity, which is where the expected products come from. Animated values
// are either settled at once or awaited with qWaitFor, which keeps the event loop running so that
// they can move. The remaining tests cover which picture file is loaded for a pixel ratio, and how
// the checklist row and the header measure wrapped text.
QImage render(QWidget &widget, double scale = 1)
{
    // The image has scale times as many pixels, while the device pixel ratio keeps painting in
    // widget coordinates. Callers must therefore multiply by the scale when they read a pixel: x =
    // 8 in the widget is column 16 at scale 2.
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    // Without DrawWindowBackground the widget's background is not painted, so the black fill stays
    // under translucent parts.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// A colour component as 0...255 for comparisons with a tolerance.
int c255(double component) { return int(std::lround(component * 255)); }

} // namespace

TEST(Palette, ColoursAreTheDesignsAndMadeOnce)
{
    // Comparing addresses shows that accent() returns a reference to one lasting object and does
    // not build a colour per call.
    EXPECT_EQ(&Palette::accent(), &Palette::accent());
    EXPECT_EQ(Palette::link(), Palette::accentSoft());
    EXPECT_EQ(Palette::text(), QColor(Qt::white));
    EXPECT_NEAR(Palette::secondary().alphaF(), 0.62, 1e-3);
    EXPECT_NEAR(Palette::tertiary().alphaF(), 0.38, 1e-3);
    EXPECT_EQ(Palette::accent().rgb(), qRgb(c255(0.12), c255(0.44), c255(0.88)));
    const auto stops = Palette::backdrop().stops();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops.front().second.rgb(), qRgb(c255(0.08), c255(0.13), c255(0.26)));
    EXPECT_EQ(stops.back().second.rgb(), qRgb(c255(0.03), c255(0.05), c255(0.11)));
}

TEST(SlimBar, FillLengthOnA380Bar)
{
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double fraction;
        double width;
    };
    // The fill never gets shorter than 6: 0.01 of 380 would be 3.8 and still gives 6. Negative and
    // NaN fractions end at the same minimum, and 1.3 is held at the full 380.
    for (const Case &c : {Case{0, 6}, Case{-0.2, 6}, Case{0.01, 6}, Case{0.5, 190}, Case{1, 380}, Case{1.3, 380},
                          Case{notANumber, 6}}) {
        EXPECT_DOUBLE_EQ(SlimBar::fillWidth(380, c.fraction), c.width) << c.fraction;
    }
}

TEST(SlimBar, DrawsTheFillToItsSettledLengthAndGlidesToNewOnes)
{
    SlimBar bar;
    bar.resize(380, 6);
    bar.setFraction(0.5);
    // Ends the glide at once, so the picture shows the full fill of 0.5 * 380 = 190 and not a
    // length on the way there.
    bar.settle();
    const QImage image = render(bar, 2);
    // Inside the fill near its start: the accent colour; past its end: the faint track.
    const QColor start = image.pixelColor(2 * 8, 6);
    EXPECT_NEAR(start.blueF(), 0.88, 0.06);
    // Red runs from 0.12 to 0.55 along the fill's own length, not the bar's: at x = 8 of 190 that
    // is about 0.138.
    EXPECT_NEAR(start.redF(), 0.12 + (0.55 - 0.12) * 8 / 190, 0.06);
    const QColor end = image.pixelColor(2 * 186, 6);
    EXPECT_NEAR(end.redF(), 0.55, 0.06);
    const QColor track = image.pixelColor(2 * 250, 6);
    EXPECT_NEAR(track.redF(), 0.12, 0.02); // white at 0.12 over black

    bar.setFraction(1.0);
    EXPECT_DOUBLE_EQ(bar.shownFraction(), 0.5); // no jump: it glides from here
    EXPECT_EQ(bar.glide().duration(), 300);
    // The comparison is exact, so the glide has to land on 1.0 itself and not merely close to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar.shownFraction() == 1.0; }, 2000));
}

TEST(Pill, SizeIsLabelPlusPaddingAnd44High)
{
    Pill pill("Install", false);
    const QFontMetricsF metrics(pill.font());
    EXPECT_EQ(pill.sizeHint().height(), 44);
    // The label's width is rounded up before the padding of 56 is added, so a fractional width
    // can't cut the text.
    EXPECT_EQ(pill.sizeHint().width(), int(std::ceil(metrics.horizontalAdvance("Install"))) + 56);
    // 14.5 device-independent pixels.
    EXPECT_NEAR(QFontInfo(pill.font()).pixelSize(), 14.5, 0.5);
    // Points are 1/72 inch, so the point size must follow the screen's logical DPI to stay at 14.5
    // pixels: at 96 DPI it is 14.5 * 72 / 96 = 10.875 points.
    EXPECT_NEAR(pill.font().pointSizeF() * pill.logicalDpiY() / 72.0, 14.5, 1e-9);
}

TEST(Pill, OnlyTheCapsuleTakesClicks)
{
    Pill pill("Open Ombrel", false);
    // The click positions below depend on this size. At 44 high an end has a radius of 22: (1, 1)
    // is about 29.7 from its centre at (22, 22) and misses, (3, 22) is 19 away and hits.
    pill.resize(pill.sizeHint());
    int clicks = 0;
    QObject::connect(&pill, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(1, 1)); // corner, outside the rounded end
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(3, 22)); // rounded end, inside
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_EQ(clicks, 2);
}

TEST(Pill, FillsPressedAndDisabledLooks)
{
    Pill pill("Try again", false);
    pill.resize(pill.sizeHint());
    // A point on the capsule that the label does not cover.
    const QPoint onFill(12, 22);
    const QColor rest = render(pill).pixelColor(onFill);
    EXPECT_EQ(rest.rgb(), Palette::accent().rgb());

    pill.setEnabled(false);
    const QColor disabled = render(pill).pixelColor(onFill);
    // Disabled, the pill is drawn at 0.45 opacity over the black: 0.88 * 0.45 = 0.396.
    EXPECT_NEAR(disabled.blueF(), 0.88 * 0.45, 0.01);
    // Must come before the press, since a disabled widget takes no mouse input.
    pill.setEnabled(true);

    QTest::mousePress(&pill, Qt::LeftButton, {}, pill.rect().center());
    // Bounded on both sides, so a value that runs past 1 on its way doesn't count as arrived.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pill.pressAmount() > 0.999 && pill.pressAmount() < 1.001; }, 2000));
    const QColor pressed = render(pill).pixelColor(onFill);
    // Fully pressed, the fill shows 0.8 of its resting brightness: 0.88 * 0.8 = 0.704.
    EXPECT_NEAR(pressed.blueF(), 0.88 * 0.8, 0.01);
    QTest::mouseRelease(&pill, Qt::LeftButton, {}, pill.rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pill.pressAmount() == 0.0; }, 2000));

    Pill ghost("Cancel", true);
    ghost.resize(ghost.sizeHint());
    EXPECT_NEAR(render(ghost).pixelColor(onFill).redF(), 0.1, 0.01);
    ghost.setEnabled(false);
    // The two dimmings multiply: a fill that reads 0.1 at rest reads 0.045 when disabled.
    EXPECT_NEAR(render(ghost).pixelColor(onFill).redF(), 0.1 * 0.45, 0.01);
}

TEST(Artwork, LoadsThePictureForThePixelRatioAndFallsBackToNothing)
{
    QTemporaryDir onlyDouble, onlySingle, both;
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(onlyDouble.filePath("snow@2x.png")));
    ASSERT_TRUE(picture.save(both.filePath("snow@2x.png")));
    // Half the pixels for the plain file, so both files describe the same picture of 20 x 10: 40 x
    // 20 at ratio 2 and 20 x 10 at ratio 1. That is why one expected size fits all the cases
    // below.
    picture = picture.scaled(20, 10);
    ASSERT_TRUE(picture.save(onlySingle.filePath("snow.png")));
    ASSERT_TRUE(picture.save(both.filePath("snow.png")));

    struct Case {
        QString folder;
        double pixelRatio;
        double loadedRatio;
    };
    // Above 1 the double-size picture first; each falls back to the other.
    for (const Case &c : {Case{onlyDouble.path(), 1, 2}, Case{onlyDouble.path(), 2, 2}, Case{onlySingle.path(), 2, 1},
                          Case{both.path(), 1, 1}, Case{both.path(), 1.5, 2}, Case{both.path(), 2, 2}}) {
        const QImage snow = Artwork::load("snow", c.folder, c.pixelRatio);
        EXPECT_EQ(snow.devicePixelRatio(), c.loadedRatio) << c.folder.toStdString() << " at " << c.pixelRatio;
        EXPECT_EQ(snow.deviceIndependentSize(), QSizeF(20, 10));
    }
    QTemporaryDir folder;
    // The folder holds only snow pictures; a name without a file gives a null image, not an error.
    EXPECT_TRUE(Artwork::load("AppIcon", both.path(), 2).isNull());

    // No icon among the resources: the application's own, else nothing.
    EXPECT_TRUE(Artwork::loadIcon(folder.path(), 2).isNull());
    QPixmap own(64, 64);
    own.fill(Qt::red);
    QGuiApplication::setWindowIcon(QIcon(own));
    const QImage fallback = Artwork::loadIcon(folder.path(), 2);
    // The window icon belongs to the whole application, so it is cleared again before other tests
    // run. The fallback has to be read first, because loadIcon looks at the icon set at that
    // moment.
    QGuiApplication::setWindowIcon(QIcon());
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(fallback.pixelColor(10, 10), QColor(Qt::red));
    // Made once: the same picture object at every read.
    EXPECT_EQ(&Artwork::snow(), &Artwork::snow());
    EXPECT_EQ(&Artwork::appIcon(), &Artwork::appIcon());
}

TEST(ChecklistRow, LeavesTheNotesRoomBeforeWrappingAndKeepsItsLinesWhenTheNoteNarrows)
{
    // Text, then 12 + a spacer of at least 8 + 12 points, then the note.
    const auto lastTextColumn = [](const QImage &image, int before) {
        // Columns are visited from left to right, so the last bright one found is the text's right
        // edge. Columns below MarkDot::size are skipped, or the mark itself would count as text.
        int last = -1;
        for (int x = 0; x < before; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (x >= MarkDot::size && qRed(image.pixel(x, y)) > 60)
                    last = x;
        return last;
    };
    for (const auto code : InstallerLanguage::allCases) {
        const auto &t = InstallerStrings::of(code).installer;
        const std::string what = InstallerLanguage(code).rawValue().toStdString();
        ChecklistRow row;
        row.resize(380, 40);
        row.set(t.stepDownload, Mark::now, t.downloaded(QStringLiteral("48"), QStringLiteral("48")), std::nullopt);
        // The height depends on the texts, so the row gets its final height only after set;
        // metaRect and the picture are then taken from that geometry.
        row.resize(380, row.heightForWidth(380));
        const int noteLeft = int(std::floor(row.metaRect().left()));
        // 32 is the sum of the gaps: 12 + 8 + 12.
        EXPECT_GE(noteLeft - lastTextColumn(render(row), noteLeft), 32) << what;

        // Installing: the size note is narrower, the lines stay.
        const int downloading = row.heightForWidth(380);
        // The note shrinks from a progress text to "48 MB". If the label were wrapped again into
        // the room this frees, the row could change height in the middle of the work.
        row.set(t.stepDownload, Mark::done, QStringLiteral("48 MB"), std::nullopt);
        EXPECT_EQ(row.heightForWidth(380), downloading) << what;
    }
}

TEST(Header, MeasuresEachWidthOnceAndDrawsWhatItMeasured)
{
    Header header(QStringLiteral("welcome"));
    header.setTexts("Install Ombrel", "Here's what happens when you press Install.");
    const int wide = header.heightForWidth(380);
    const int narrow = header.heightForWidth(90);
    EXPECT_GT(narrow, wide);
    // Layouts asking for several widths in turn each get their own answer.
    for (int width = 90; width <= 390; width += 50)
        header.heightForWidth(width);
    // Asked again after other widths were measured in between, so an answer kept for one width
    // must not be returned for another.
    EXPECT_EQ(header.heightForWidth(380), wide);
    EXPECT_EQ(header.heightForWidth(90), narrow);
    // At 90 the headline wraps onto more lines and pushes the line below it down.
    EXPECT_GT(header.lineTopEdge(90), header.lineTopEdge(380));

    // New texts are measured again.
    header.setTexts("Install Ombrel", "Here's what happens when you press Install. And a second sentence too.");
    EXPECT_GT(header.heightForWidth(380), wide);

    // At its own width the drawing reaches down to the height it asked for:
    // the line is drawn under the wrapped headline, not where a wider one ends.
    header.heightForWidth(380);
    // By now both 380 and 90 have been measured; the drawing has to use the layout for 90, the
    // width the widget really has.
    header.resize(90, header.heightForWidth(90));
    const QImage image = render(header);
    int lowestInk = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0 && image.pixelColor(x, y) != QColor(Qt::black))
                lowestInk = y;
    // Rows are scanned downwards, so lowestInk is the lowest row that isn't black. It must lie in
    // the last 11 rows; text laid out for a wider header would end higher up.
    EXPECT_GT(lowestInk, image.height() - 12);
}
