// The laid-out window: geometry, pixels of rendered screens, the header's
// cross-fade and the mark dots' spin, on a real model driven by the stage.
#include "DesktopMotion.h"
#include "Stage.h"
#include "support/AnimationClock.h"
#include "support/InstallerRig.h"

#include "values/Failure.h"
#include "texts/InstallerStrings.h"
#include "window/AccessibleEvents.h"
#include "window/BrandPanel.h"
#include "window/Checklist.h"
#include "window/ChecklistRow.h"
#include "window/Fonts.h"
#include "window/Footer.h"
#include "window/Header.h"
#include "window/InstallerView.h"
#include "window/LanguagePicker.h"
#include "window/MarkDot.h"
#include "window/Palette.h"
#include "window/Pill.h"
#include "window/SlimBar.h"
#include "window/Transitions.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QFontMetricsF>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

using Phase = Installer::Phase;

// A view on a staged model, in English, with motion unless the desktop is
// set to reduce it.
struct Screen {
    explicit Screen(const QString &phase, bool reduce = false, InstallerLanguage language = InstallerLanguage::en)
    {
        EXPECT_TRUE(DesktopMotion::set(reduce));
        stage.setLanguage(language);
        view = std::make_unique<InstallerView>(stage.model());
        view->show();
        const auto target = Stage::parse(phase);
        EXPECT_TRUE(target) << phase.toStdString();
        QString error;
        EXPECT_TRUE(stage.reach(*target, &error)) << error.toStdString();
        // What the new phase posted, then every transition ended.
        QTest::qWait(0);
        view->settle();
    }
    ~Screen() { EXPECT_TRUE(DesktopMotion::set(false)); }

    QImage shot(double scale = 1) const
    {
        QImage image((QSizeF(view->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        view->render(&image);
        return image;
    }
    QRect inView(QWidget *widget) const { return QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size()); }

    Stage stage;
    std::unique_ptr<InstallerView> view;
};


} // namespace

TEST(InstallerView, GeometryOfTheWorkingScreen)
{
    Screen screen("downloading:12345678/48000000");
    InstallerView &view = *screen.view;
    EXPECT_EQ(view.size(), QSize(760, 470));
    EXPECT_EQ(screen.inView(view.brandPanel()), QRect(0, 0, 300, 470));

    const QRect header = screen.inView(view.header());
    EXPECT_EQ(header.topLeft(), QPoint(340, 38));
    EXPECT_EQ(header.width(), 380);

    const QRect first = screen.inView(view.checklist()->row(0));
    const QRect second = screen.inView(view.checklist()->row(1));
    const QRect third = screen.inView(view.checklist()->row(2));
    EXPECT_EQ(first.top(), header.bottom() + 1 + 26);
    EXPECT_EQ(first.left(), 340);
    EXPECT_EQ(first.width(), 380);
    EXPECT_EQ(first.height(), 22);
    EXPECT_EQ(second.top() - (first.bottom() + 1), 14);
    EXPECT_EQ(third.top() - (second.bottom() + 1), 14);
    // The note stands at the right-hand end of the download row only.
    EXPECT_EQ(view.checklist()->row(0)->meta(), QString("12 of 48 MB"));
    EXPECT_EQ(view.checklist()->row(0)->metaRect().right(), 380);
    EXPECT_FALSE(view.checklist()->row(1)->meta());

    EXPECT_EQ(screen.inView(view.footer()->bar()), QRect(340, 372, 380, 6));
    Pill *cancel = view.footer()->cancelButton();
    const QRect pill = screen.inView(cancel);
    EXPECT_EQ(pill.height(), 44);
    EXPECT_EQ(pill.bottom() + 1, 440);
    EXPECT_EQ(pill.right() + 1, 720);
    EXPECT_EQ(pill.width(), int(std::ceil(QFontMetricsF(cancel->font()).horizontalAdvance("Cancel"))) + 56);
    EXPECT_EQ(cancel->objectName(), "cancel");
    EXPECT_TRUE(cancel->isEnabled());
}

TEST(InstallerView, PixelsOfTheBackdropMarksAndRings)
{
    for (double scale : {1.0, 2.0}) {
        Screen screen("failed:notOurs@install"); // done, failed, todo
        const QImage image = screen.shot(scale);
        auto at = [&](QPointF p) { return image.pixelColor(int(std::floor(p.x() * scale)), int(std::floor(p.y() * scale))); };

        // Backdrop along the top and bottom edges of the column.
        const QColor top = at({600, 0}), bottom = at({600, 469.9});
        EXPECT_NEAR(top.redF(), 0.08, 0.01);
        EXPECT_NEAR(top.greenF(), 0.13, 0.01);
        EXPECT_NEAR(top.blueF(), 0.26, 0.01);
        EXPECT_NEAR(bottom.redF(), 0.03, 0.01);
        EXPECT_NEAR(bottom.greenF(), 0.05, 0.01);
        EXPECT_NEAR(bottom.blueF(), 0.11, 0.01);

        auto dotOrigin = [&](int row) {
            return QPointF(screen.view->checklist()->row(row)->dot()->mapTo(screen.view.get(), QPoint(0, 0)));
        };
        // Done: the accent disc, away from the tick.
        const QColor disc = at(dotOrigin(0) + QPointF(3.5, 11));
        EXPECT_NEAR(disc.redF(), 0.12, 0.01);
        EXPECT_NEAR(disc.greenF(), 0.44, 0.01);
        EXPECT_NEAR(disc.blueF(), 0.88, 0.01);

        // Rings: white over the backdrop at 0.38 (failed) and 0.22 (todo),
        // read where the 1.5-point line covers whole pixels.
        auto ringAlpha = [&](int row) {
            const QPointF origin = dotOrigin(row);
            const QColor ring = at(origin + QPointF(0.5 / scale, 11));
            const QColor under = at(origin + QPointF(-4, 11));
            return (ring.blueF() - under.blueF()) / (1 - under.blueF());
        };
        EXPECT_NEAR(ringAlpha(1), 0.38, 0.02) << scale;
        EXPECT_NEAR(ringAlpha(2), 0.22, 0.02) << scale;
    }
}

TEST(BrandPanel, PictureFillsAndTheShadeIsClearestAtTwentyTwoPerCent)
{
    BrandPanel panel;
    QImage white(60, 94, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    panel.setPictures(white, QImage());
    QImage image(300, 470, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    panel.render(&image, {}, {}, QWidget::DrawChildren);
    // A column clear of the caption.
    auto brightness = [&](int y) { return image.pixelColor(280, y).redF(); };
    EXPECT_NEAR(brightness(0), 1 - 0.35, 0.01);
    EXPECT_NEAR(brightness(int(std::lround(0.22 * 470))), 1.0, 0.01);
    EXPECT_NEAR(brightness(int(std::lround(0.45 * 470))), 0.9, 0.01);
    EXPECT_NEAR(brightness(469), 0.25, 0.01);
    int clearest = 0;
    for (int y = 0; y < 470; ++y)
        if (brightness(y) > brightness(clearest) + 1e-6)
            clearest = y;
    EXPECT_NEAR(clearest, 0.22 * 470, 1.5);

    // Landscape pictures keep their left edge; portrait ones are centred.
    EXPECT_EQ(BrandPanel::pictureRect(QSizeF(940, 470)), QRectF(0, 0, 940, 470));
    EXPECT_EQ(BrandPanel::pictureRect(QSizeF(300, 940)), QRectF(0, -235, 300, 940));
    EXPECT_EQ(BrandPanel::pictureRect(QSizeF()), QRectF());

    // The caption: icon 52 square at 28 from the left, tagline 28 above the bottom.
    panel.setTagline("Weather for your Mac desktop");
    EXPECT_EQ(panel.iconRect().size(), QSizeF(52, 52));
    EXPECT_EQ(panel.iconRect().left(), 28);
    EXPECT_EQ(panel.taglineRect().bottom(), 470 - 28);
    const double oneLine = panel.taglineRect().height();
    const double iconTop = panel.iconRect().top();
    panel.setTagline("A tagline long enough that it has to wrap over more than one line in the caption");
    EXPECT_GT(panel.taglineRect().height(), oneLine * 1.5);
    EXPECT_EQ(panel.taglineRect().bottom(), 470 - 28);
    EXPECT_LT(panel.iconRect().top(), iconTop);
    EXPECT_EQ(BrandPanel::productName(), "Ombrel");

    // The icon casts its shadow 8 points down: darker below the icon than
    // beside it, at the same height of the shade.
    QImage icon(104, 104, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::white);
    panel.setPictures(white, icon);
    image.fill(Qt::black);
    panel.render(&image, {}, {}, QWidget::DrawChildren);
    const QRectF iconRect = panel.iconRect();
    const int below = int(iconRect.bottom() + 3);
    EXPECT_LT(image.pixelColor(int(iconRect.center().x()), below).redF(), image.pixelColor(280, below).redF() - 0.1);
    EXPECT_EQ(image.pixelColor(iconRect.center().toPoint()), QColor(Qt::white));
}

TEST(BrandPanel, DrawsEachScaleFromPicturesScaledForIt)
{
    // A double-size picture of one-pixel stripes: at scale 2 each stripe
    // shows; at scale 1 each pixel is the mean of two stripes.
    QImage stripes(600, 940, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    stripes.setDevicePixelRatio(2);
    BrandPanel panel;
    panel.setPictures(stripes, QImage());
    auto render = [&](double scale) {
        QImage image((QSizeF(300, 470) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::black);
        panel.render(&image, {}, {}, QWidget::DrawChildren);
        return image;
    };
    // Where the shade is clear (22 % down), clear of the caption.
    const int row = int(std::lround(0.22 * 470));
    for (int pass = 0; pass < 2; ++pass) {
        const QImage single = render(1);
        EXPECT_NEAR(single.pixelColor(280, row).redF(), 0.5, 0.02);
        const QImage twice = render(2);
        EXPECT_NEAR(twice.pixelColor(560, 2 * row).redF(), 0, 0.02);
        EXPECT_NEAR(twice.pixelColor(561, 2 * row).redF(), 1, 0.02);
    }
}

TEST(InstallerView, HeaderCrossFadesOnlyWhenTheKeyChanges)
{
    Screen screen("downloading:0/0");
    InstallerView &view = *screen.view;
    Header *working = view.header();
    const int changes = view.headerChanges();

    // Progress, reconnecting and installing keep the "installing" key.
    screen.stage.reportDownload(1'000'000, 48'000'000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.stage.model().phase().is<Phase::downloading>(); }));
    screen.stage.reportDownload(24'000'000, 48'000'000);
    EXPECT_EQ(view.header(), working);
    EXPECT_EQ(view.headerChanges(), changes);
    EXPECT_TRUE(view.leavingHeaders().isEmpty());
    EXPECT_EQ(working->title(), "Installing Ombrel");

    // A cancel changes the key: the old header fades out under the new one.
    screen.stage.model().cancel();
    EXPECT_NE(view.header(), working);
    EXPECT_EQ(view.headerChanges(), changes + 1);
    ASSERT_EQ(view.leavingHeaders(), QList<Header *>{working});
    Header *stopped = view.header();
    EXPECT_EQ(stopped->title(), "Download stopped");
    EXPECT_EQ(stopped->opacity(), 0);
    EXPECT_EQ(working->opacity(), 1);
    std::vector<double> fadingIn;
    QObject::connect(&stopped->opacityAnimation(), &AnimatedValue::valueChanged,
                     [&](double v) { fadingIn.push_back(v); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.leavingHeaders().isEmpty(); }, 3000)); // faded out, then gone
    EXPECT_NEAR(stopped->opacity(), 1, 1e-3);
    EXPECT_TRUE(std::any_of(fadingIn.begin(), fadingIn.end(), [](double v) { return v > 0 && v < 0.9; }));
}

TEST(InstallerView, LanguagePickChangesTheKeyAndAnEqualPickDoesNot)
{
    Screen screen("language");
    InstallerView &view = *screen.view;
    Header *english = view.header();
    screen.stage.setLanguage(InstallerLanguage::en); // equal value, published again
    EXPECT_EQ(view.header(), english);
    screen.stage.setLanguage(InstallerLanguage::ja);
    EXPECT_NE(view.header(), english);
    EXPECT_EQ(view.header()->key(), "language-ja");
    EXPECT_EQ(view.header()->title(), "言語を選んでください");
    EXPECT_EQ(view.brandPanel()->tagline(), InstallerLanguage(InstallerLanguage::ja).strings().installer.tagline);
}

TEST(MarkDot, KeepsTurningThroughReevaluationsAndClosesUnderReducedMotion)
{
    Screen screen("downloading:1000000/48000000");
    InstallerView &view = *screen.view;
    MarkDot *dot = view.checklist()->row(0)->dot();
    EXPECT_EQ(dot->mark(), Mark::now);
    EXPECT_TRUE(dot->turning());
    const double before = dot->rotation();
    for (int i = 2; i <= 10; ++i)
        screen.stage.reportDownload(i * 1'000'000, 48'000'000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dot->rotation() != before; }, 10000));
    EXPECT_EQ(view.checklist()->row(0)->dot(), dot);
    EXPECT_TRUE(dot->turning());

    // The open quarter, below right of the centre, is empty while it turns
    // at rotation 0 and drawn once the ring closes.
    auto gapPixel = [&] {
        QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        dot->render(&image, {}, {}, QWidget::DrawChildren);
        return image.pixelColor(11 + 7, 11 + 7); // on the ring, 45° below the rightmost point
    };
    ASSERT_TRUE(DesktopMotion::set(true));
    const QColor closed = gapPixel();
    EXPECT_GT(closed.blueF(), 0.5);
    EXPECT_TRUE(dot->turning()); // the flag stays; the ring shows no movement
}

TEST(MarkDot, StandsStillWithReducedMotionFromTheStart)
{
    Screen screen("downloading:1000000/48000000", true);
    MarkDot *dot = screen.view->checklist()->row(0)->dot();
    EXPECT_FALSE(dot->turning());
    EXPECT_EQ(dot->rotation(), 0);
    // Motion allowed again: the arc opens at rotation 0 and waits for its next appearance.
    ASSERT_TRUE(DesktopMotion::set(false));
    EXPECT_FALSE(dot->turning());
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    dot->render(&image, {}, {}, QWidget::DrawChildren);
    EXPECT_LT(image.pixelColor(18, 18).blueF(), 0.1); // the gap
    EXPECT_GT(image.pixelColor(4, 18).blueF(), 0.5);  // the arc
}

TEST(InstallerView, ColumnMotionFollowsReduceMotion)
{
    Screen screen("welcome");
    EXPECT_EQ(screen.view->columnMotion().kind, Motion::Kind::spring);
    EXPECT_EQ(screen.view->columnMotion().spring.response, 0.4);
    EXPECT_EQ(screen.view->columnMotion().spring.dampingFraction, 0.86);
    ASSERT_TRUE(DesktopMotion::set(true));
    EXPECT_EQ(screen.view->columnMotion().kind, Motion::Kind::easeOut);
    EXPECT_EQ(screen.view->columnMotion().duration, 0.2);
}

TEST(Fonts, TheUiFamilyIsInstalledAndItsDigitsAreTabular)
{
    const QFont note = Fonts::monospacedDigits(12.5);
    EXPECT_EQ(QFontInfo(note).family(), Fonts::digitsFamily());
    const QFontMetricsF metrics(note);
    const double zero = metrics.horizontalAdvance(QChar('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QChar(digit)), zero) << digit;
    for (auto weight : {Fonts::Weight::regular, Fonts::Weight::medium, Fonts::Weight::semibold, Fonts::Weight::bold,
                        Fonts::Weight::heavy})
        EXPECT_EQ(QFontInfo(Fonts::system(14.5, weight)).family(), Fonts::family());
}

TEST(InstallerView, PaintedPiecesTellTheirRoleAndText)
{
    Screen screen("downloading:24000000/48000000");
    InstallerView &view = *screen.view;

    QAccessibleInterface *header = QAccessible::queryAccessibleInterface(view.header());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->role(), QAccessible::Heading);
    EXPECT_EQ(header->text(QAccessible::Name), "Installing Ombrel");
    EXPECT_EQ(header->text(QAccessible::Description), "This only takes a moment.");

    // The checklist is a list of its rows, each named by its own text, the
    // note as its description; the marks are drawn within the rows.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.checklist());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view.checklist()->row(0));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), "Download the latest Ombrel");
    EXPECT_EQ(row->text(QAccessible::Description), "24 of 48 MB");
    EXPECT_EQ(row->childCount(), 0);

    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(view.footer()->bar());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Installing Ombrel");
    ASSERT_TRUE(bar->valueInterface());
    EXPECT_DOUBLE_EQ(bar->valueInterface()->currentValue().toDouble(), 0.35);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toDouble(), 1.0);
    ASSERT_TRUE(bar->actionInterface());
    EXPECT_TRUE(bar->actionInterface()->actionNames().isEmpty());

    QAccessibleInterface *cancel = QAccessible::queryAccessibleInterface(view.footer()->cancelButton());
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->role(), QAccessible::Button);
    EXPECT_EQ(cancel->text(QAccessible::Name), "Cancel");

    QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(view.brandPanel());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->text(QAccessible::Name).contains("Weather for your Mac desktop"));
}

// A reader goes through the view as it is seen, whatever order its pieces
// were made or stacked in: brand, header, the grid or the checklist, footer.
TEST(InstallerView, ReadInTheOrderSeen)
{
    for (const char *phase : {"language", "welcome", "downloading:1000000/2000000", "failed:offline@download"}) {
        Screen screen(phase);
        InstallerView &view = *screen.view;
        QWidget *middle = view.picker() ? static_cast<QWidget *>(view.picker()) : view.checklist();
        const QList<QObject *> expected{view.brandPanel(), view.header(), middle, view.footer()};
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&view);
        QList<QObject *> read;
        for (int i = 0; i < face->childCount(); ++i) {
            read.append(face->child(i)->object());
            EXPECT_EQ(face->indexOfChild(face->child(i)), i) << phase;
            EXPECT_EQ(face->child(i)->parent()->object(), &view) << phase;
        }
        EXPECT_EQ(read, expected) << phase;
    }
}

TEST(InstallerView, ScreenReadersHearEachStepsStateAndEveryNewScreen)
{
    struct States {
        bool checked, busy, failed;
    };
    const struct {
        const char *phase;
        std::array<States, 3> rows;
    } cases[] = {
        {"downloading:1000000/2000000", {{{false, true, false}, {false, false, false}, {false, false, false}}}},
        {"installing:0.5", {{{true, false, false}, {true, false, false}, {false, true, false}}}},
        {"failed:offline@download", {{{false, false, true}, {false, false, false}, {false, false, false}}}},
        {"failed:notOurs@install", {{{true, false, false}, {false, false, true}, {false, false, false}}}},
    };
    for (const auto &c : cases) {
        Screen screen(c.phase);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(screen.view->checklist()->row(i));
            const QAccessible::State state = row->state();
            const States &expected = c.rows[size_t(i)];
            EXPECT_EQ(state.checked, expected.checked) << c.phase << " row " << i;
            EXPECT_EQ(state.busy, expected.busy) << c.phase << " row " << i;
            EXPECT_EQ(state.invalid, expected.failed) << c.phase << " row " << i;
            // What went wrong, told on the failed step only.
            EXPECT_EQ(row->text(QAccessible::Description) == screen.view->line(), expected.failed)
                << c.phase << " row " << i;
        }
    }

    // Install: the keyboard moves to the new screen's header, which carries
    // its headline and line, and the download's step is heard starting.
    Screen screen("welcome");
    screen.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.view.get()));
    EXPECT_EQ(QApplication::focusWidget(), screen.view->header());
    std::vector<std::pair<QObject *, QAccessible::Event>> heard;
    Accessibility::listen([&](QAccessibleEvent *event) { heard.emplace_back(event->object(), event->type()); });
    screen.stage.model().start();
    Accessibility::listen(nullptr);
    const auto was = [&](QObject *object, QAccessible::Event type) {
        return std::find(heard.begin(), heard.end(), std::pair{object, type}) != heard.end();
    };
    EXPECT_EQ(QApplication::focusWidget(), screen.view->header());
    EXPECT_EQ(screen.view->header()->title(), "Installing Ombrel");
    EXPECT_TRUE(was(screen.view->checklist()->row(0), QAccessible::StateChanged));
    EXPECT_FALSE(was(screen.view->checklist()->row(1), QAccessible::StateChanged));
}

TEST(Footer, CancelPressesOnlyWhileDownloading)
{
    {
        Screen asking("asking");
        EXPECT_TRUE(asking.stage.model().phase().is<Phase::asking>());
        EXPECT_FALSE(asking.view->footer()->cancelButton()->isEnabled());
        EXPECT_EQ(asking.view->footer()->bar()->fraction(), 0);
    }
    {
        Screen installing("installing:0.2");
        EXPECT_FALSE(installing.view->footer()->cancelButton()->isEnabled());
    }
    Screen screen("downloading:0/48000000");
    Pill *cancel = screen.view->footer()->cancelButton();
    EXPECT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_TRUE(screen.stage.model().phase().is<Phase::cancelled>());
    EXPECT_FALSE(screen.view->footer()->cancelButton()); // the working branch is on its way out
}

TEST(InstallerView, MarksChangeWithAQuarterSecondEaseOut)
{
    for (const bool reduce : {false, true}) {
        Screen screen("welcome", reduce);
        screen.stage.model().start(); // the download's mark goes from todo to now
        MarkDot *dot = screen.view->checklist()->row(0)->dot();
        ASSERT_EQ(dot->mark(), Mark::now);
        for (const Mark mark : {Mark::now, Mark::todo}) {
            const AnimatedValue &layer = dot->layer(mark);
            EXPECT_EQ(layer.state(), QAbstractAnimation::Running) << reduce;
            EXPECT_EQ(layer.motion().kind, Motion::Kind::easeOut) << reduce;
            EXPECT_EQ(layer.duration(), 250) << reduce;
        }
    }
}

TEST(MarkDot, AChangeDuringAFadeCarriesOnFromWhatIsShown)
{
    TestSupport::AnimationClock clock;
    MarkDot dot(Mark::now);
    dot.setMark(Mark::done, Motion::easeOut(1.0));
    clock.moveOn(std::chrono::milliseconds(300)); // caught half-way
    const double done = dot.layerOpacity(Mark::done), now = dot.layerOpacity(Mark::now);
    ASSERT_GT(done, 0.05);
    ASSERT_LT(done, 0.95);
    dot.setMark(Mark::failed, Motion::easeOut(1.0));
    EXPECT_EQ(dot.layerOpacity(Mark::done), done);
    EXPECT_EQ(dot.layerOpacity(Mark::now), now);
    EXPECT_EQ(dot.layerOpacity(Mark::failed), 0);
    clock.moveOn(std::chrono::milliseconds(1000));
    EXPECT_EQ(dot.layerOpacity(Mark::done), 0);
    EXPECT_EQ(dot.layerOpacity(Mark::now), 0);
}

TEST(InstallerView, ReturnPressesTheShownDefaultButtonOnly)
{
    Screen screen("downloading:1000000/48000000");
    InstallerView &view = *screen.view;
    EXPECT_EQ(view.defaultButton(), nullptr); // the working screen has none
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(screen.stage.model().phase().is<Phase::downloading>());

    // A default pill placed in the view: Return and Enter click it while it
    // is shown and enabled.
    Pill pill("Next", false, &view);
    pill.setDefaultAction(true);
    pill.show();
    int clicks = 0;
    QObject::connect(&pill, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    pill.setEnabled(false);
    QTest::keyClick(&view, Qt::Key_Return);
    pill.setEnabled(true);
    pill.hide();
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(clicks, 2);
}

TEST(InstallerView, TheChecklistFadesInWhenFirstShownAndStays)
{
    Screen screen("language");
    InstallerView &view = *screen.view;
    EXPECT_TRUE(view.checklist()->isHidden());
    screen.stage.model().confirmLanguage();
    EXPECT_FALSE(view.checklist()->isHidden());
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view.checklist()->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->opacity(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.checklist()->graphicsEffect(); }, 3000));

    // The rows and their dots are the same from then on.
    MarkDot *dot = view.checklist()->row(0)->dot();
    screen.stage.model().start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.stage.model().phase().is<Phase::downloading>(); }));
    EXPECT_EQ(view.checklist()->row(0)->dot(), dot);
    EXPECT_EQ(dot->mark(), Mark::now);
}

TEST(InstallerView, EveryFadeStartsFromWhatIsShown)
{
    // Nothing moves but when the test moves the clock: the first frame is
    // the first frame however long the machine takes to draw it.
    TestSupport::AnimationClock clock;
    Screen screen("language");
    InstallerView &view = *screen.view;
    auto *grid = view.picker();

    // The first frame after Next: the leaving grid and the language screen's
    // footer still fully shown (an opacity effect's own default is 0.7), the
    // welcome screen's footer not yet.
    QList<QWidget *> footers = view.footer()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(footers.size(), 1);
    const QRect capsule = screen.inView(grid->capsule(InstallerLanguage::en));
    const QPoint inside(capsule.left() + 10, capsule.center().y());
    screen.shot(); // the first rendering lays the grid out
    const QColor before = screen.shot().pixelColor(inside);
    EXPECT_NEAR(before.red(), 0.12 * 255, 3);
    EXPECT_NEAR(before.blue(), 0.88 * 255, 3);
    screen.stage.model().confirmLanguage();
    QCoreApplication::processEvents(); // as the window draws its next frame
    EXPECT_EQ(screen.shot().pixelColor(inside), before);
    EXPECT_EQ(view.picker(), nullptr);
    EXPECT_EQ(Transitions::shownOpacity(grid), 1.0);
    EXPECT_EQ(Transitions::shownOpacity(footers.front()), 1.0);
    QWidget *entering = view.footer()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).back();
    EXPECT_NE(entering, footers.front());
    EXPECT_EQ(Transitions::shownOpacity(entering), 0.0);

    // Content that leaves in the middle of its fade-in fades out from there.
    QWidget widget;
    Transitions::fadeIn(&widget, Motion::linear(10));
    clock.moveOn(std::chrono::milliseconds(1000));
    const double shown = Transitions::shownOpacity(&widget);
    EXPECT_NEAR(shown, 0.1, 0.01);
    auto *child = new QWidget(&widget);
    AnimatedValue *fade = Transitions::fadeOutAndDelete(child, Motion::linear(10));
    EXPECT_EQ(fade->value(), 1.0); // a widget without a fade shows fully
    EXPECT_NEAR(Transitions::fadeOutAndDelete(&widget, Motion::linear(10))->value(), shown, 0.02);
    EXPECT_NEAR(Transitions::shownOpacity(&widget), shown, 0.02);
}

// Places read as places when a comparison fails.
static void PrintTo(const QRect &rect, std::ostream *out)
{
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace {

// A window on the model's substitute operations, held at the download and at
// the install so the test makes every report itself.
struct HeldFlow {
    explicit HeldFlow(InstallerLanguage language)
    {
        InstallerLanguage::setCurrent(language);
        rig.downloadEnd = InstallerTest::DownloadEnd::afterGate;
        rig.holdInstall = true;
        model = rig.make();
        model->setLanguage(language);
        view = std::make_unique<InstallerView>(*model);
        view->show();
        model->confirmLanguage();
        view->settle();
    }
    ~HeldFlow() { InstallerLanguage::setCurrent(InstallerLanguage::en); }

    // The three rows' places in the window.
    std::array<QRect, checklistSteps> rows() const
    {
        std::array<QRect, checklistSteps> places;
        for (int i = 0; i < int(checklistSteps); ++i) {
            ChecklistRow *row = view->checklist()->row(i);
            places[size_t(i)] = QRect(row->mapTo(view.get(), QPoint(0, 0)), row->size());
        }
        return places;
    }

    InstallerTest::Rig rig;
    std::unique_ptr<Installer> model;
    std::unique_ptr<InstallerView> view;
};

} // namespace

TEST(InstallerView, RowsStayPutFromInstallToTheInstallsEnd)
{
    // The download row keeps room for the widest note of the working screen
    // from its first frame, so no report moves a row: not the first
    // megabytes, nor a thousandth megabyte, nor reconnecting, nor the size.
    const std::map<InstallerLanguage::Code, int> downloadLines = {
        {InstallerLanguage::en, 1}, {InstallerLanguage::ja, 1}, {InstallerLanguage::es, 2}, {InstallerLanguage::de, 2},
        {InstallerLanguage::fr, 2}, {InstallerLanguage::ko, 1}, {InstallerLanguage::ru, 1}, {InstallerLanguage::pt, 2}};
    const double lineHeight = QFontMetricsF(Fonts::system(14.5)).height();
    for (const auto code : InstallerLanguage::allCases) {
        for (const qint64 total : {qint64(48'000'000), qint64(1'400'000'000)}) {
            const std::string what = InstallerLanguage(code).rawValue().toStdString() + " " + std::to_string(total);
            HeldFlow flow(code);
            flow.model->start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.rig.downloads.empty(); })) << what;
            flow.view->settle();
            const auto first = flow.rows();
            const int lines = downloadLines.at(code);
            EXPECT_NEAR(first[0].height(), std::max(22.0, lines * lineHeight), 1) << what;

            std::vector<std::pair<qint64, qint64>> reports = {{0, 0}};
            for (const qint64 received : {qint64(0), qint64(999'999), qint64(1'000'000), qint64(9'999'999),
                                          qint64(10'000'000), qint64(99'999'999), qint64(100'000'000),
                                          qint64(999'999'999), qint64(1'000'000'000), total})
                if (received <= total)
                    reports.emplace_back(received, total);
            const InstallerTest::DownloadCall download = flow.rig.downloads.front();
            for (size_t i = 0; i < reports.size(); ++i) {
                download.progress(reports[i].first, reports[i].second);
                QCoreApplication::processEvents();
                EXPECT_EQ(flow.rows(), first) << what << " at " << reports[i].first;
                if (i == reports.size() / 2) {
                    download.reconnecting();
                    ASSERT_TRUE(flow.view->downloadMeta()) << what;
                    EXPECT_EQ(*flow.view->downloadMeta(), InstallerStrings::of(code).installer.reconnecting);
                    EXPECT_EQ(flow.rows(), first) << what << " reconnecting";
                }
            }
            download.gate->open();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.rig.installs.empty(); })) << what;
            for (const double fraction : {0.15, 0.25, 0.35, 0.6, 0.9}) {
                flow.rig.installs.front().progress(fraction);
                QCoreApplication::processEvents();
                EXPECT_EQ(flow.rows(), first) << what << " installing " << fraction;
            }
            EXPECT_TRUE(flow.view->downloadMeta()->endsWith(" MB")) << what;
            // Nothing was gliding either: the places are where they rest.
            flow.view->settle();
            EXPECT_EQ(flow.rows(), first) << what;
        }
    }
}

TEST(InstallerView, RowsGlideToTheirPlacesWithTheScreensChange)
{
    // French wraps the download row beside a note: on the working screen it
    // takes two lines, on the welcome and failed screens, with no note, one.
    HeldFlow flow(InstallerLanguage::fr);
    const auto inChecklist = [&] {
        std::array<QRect, checklistSteps> places;
        for (int i = 0; i < int(checklistSteps); ++i)
            places[size_t(i)] = flow.view->checklist()->row(i)->geometry();
        return places;
    };
    const auto welcome = inChecklist();
    flow.rig.downloadError = std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::download));
    flow.model->start();
    // The new screen's first frame shows the rows where they were; they
    // reach their new places with the column's change.
    EXPECT_EQ(inChecklist(), welcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return inChecklist()[1].top() > welcome[1].top() + 10; }, 3000));
    ASSERT_FALSE(flow.rig.downloads.empty());
    flow.view->settle();
    const auto working = inChecklist();
    EXPECT_GT(working[0].height(), welcome[0].height());

    flow.rig.downloads.front().progress(12'000'000, 48'000'000);
    EXPECT_EQ(inChecklist(), working);
    flow.rig.downloads.front().gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.model->phase().is<Phase::failed>(); }));
    EXPECT_EQ(inChecklist()[1].top(), working[1].top());
    ASSERT_TRUE(QTest::qWaitFor([&] { return inChecklist() == welcome; }, 3000));
}

TEST(InstallerView, TheGridStaysWhereItIsWhateverLanguageIsPicked)
{
    Screen screen("language");
    InstallerView &view = *screen.view;
    const int top = view.picker()->y();
    for (const auto code : InstallerLanguage::allCases) {
        LanguagePicker::pick(screen.stage.model(), code);
        view.settle();
        EXPECT_EQ(view.picker()->y(), top) << InstallerLanguage(code).rawValue().toStdString();
    }
}

TEST(Footer, TextButtonsStayOnOneLineWhereTheRowLeavesRoom)
{
    // German just fits beside its Open button; French cannot, and wraps.
    for (const auto &[language, oneLine] : {std::pair{InstallerLanguage::de, true}, std::pair{InstallerLanguage::fr, false}}) {
        Screen screen("done", false, language);
        QWidget *trash = screen.view->footer()->leadingElement();
        ASSERT_TRUE(trash);
        const int lineHeight = trash->sizeHint().height(); // unwrapped
        EXPECT_EQ(trash->height() == lineHeight, oneLine) << InstallerLanguage(language).rawValue().toStdString();
        EXPECT_EQ(trash->width() >= trash->sizeHint().width(), oneLine);
    }
}
