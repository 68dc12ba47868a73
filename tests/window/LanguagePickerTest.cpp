#include "window/LanguagePicker.h"

#include "support/InstallerRig.h"
#include "texts/InstallerStrings.h"
#include "window/Fonts.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

using namespace InstallerTest;

namespace {

struct PickerFixture : ::testing::Test {
    Rig rig;
    std::unique_ptr<Installer> model;
    std::unique_ptr<LanguagePicker> picker;

    void SetUp() override
    {
        InstallerLanguage::setCurrent(InstallerLanguage::en);
        model = rig.make();
        picker = std::make_unique<LanguagePicker>(*model);
        picker->resize(380, picker->sizeHint().height());
        picker->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    }
    void TearDown() override { InstallerLanguage::setCurrent(InstallerLanguage::en); }

    LanguageCapsule *capsule(InstallerLanguage::Code code) const
    {
        return picker->findChild<LanguageCapsule *>(QStringLiteral("language-") + InstallerLanguage(code).rawValue());
    }

    void settle()
    {
        const bool settled = QTest::qWaitFor([&] {
            for (const auto code : InstallerLanguage::allCases)
                if (capsule(code)->selection() != (capsule(code)->isChecked() ? 1 : 0))
                    return false;
            return true;
        }, 1000);
        ASSERT_TRUE(settled);
    }
};

} // namespace

TEST_F(PickerFixture, EightCapsulesInTwoColumnsAndFourRows)
{
    EXPECT_EQ(picker->height(), 198);
    int index = 0;
    for (const auto code : InstallerLanguage::allCases) {
        const QRect frame = capsule(code)->geometry();
        EXPECT_EQ(frame, QRect(index % 2 * 195, index / 2 * 52, 185, 42)) << index;
        ++index;
    }
}

TEST_F(PickerFixture, FlagsAndNativeNames)
{
    const std::pair<InstallerLanguage::Code, const char *> expected[] = {
        {InstallerLanguage::en, "🇺🇸 English"}, {InstallerLanguage::ja, "🇯🇵 日本語"},  {InstallerLanguage::es, "🇪🇸 Español"},
        {InstallerLanguage::de, "🇩🇪 Deutsch"}, {InstallerLanguage::fr, "🇫🇷 Français"}, {InstallerLanguage::ko, "🇰🇷 한국어"},
        {InstallerLanguage::ru, "🇷🇺 Русский"}, {InstallerLanguage::pt, "🇵🇹 Português"},
    };
    for (const auto &[code, text] : expected) {
        EXPECT_EQ(LanguageCapsule::flag(code).toUtf8().size(), 8);
        EXPECT_EQ(LanguageCapsule::flag(code) + " " + LanguageCapsule::nativeName(code), QString::fromUtf8(text));
    }
}

TEST_F(PickerFixture, ClickOnTheEmptyMiddlePicksTheLanguageEverywhereWithoutEventOrWrite)
{
    EXPECT_EQ(capsule(InstallerLanguage::en)->selection(), 1);
    std::vector<QString> currentWhenPublished;
    QObject::connect(model.get(), &Installer::languageChanged,
                     [&] { currentWhenPublished.push_back(InstallerLanguage::current().rawValue()); });

    LanguageCapsule *korean = capsule(InstallerLanguage::ko);
    QTest::mouseClick(korean, Qt::LeftButton, {}, QPoint(korean->width() * 2 / 3, korean->height() / 2));

    EXPECT_EQ(InstallerLanguage::current(), InstallerLanguage::ko);
    EXPECT_EQ(model->language(), InstallerLanguage::ko);
    EXPECT_EQ(currentWhenPublished, std::vector<QString>{QStringLiteral("ko")});
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.kept.empty());

    // Both capsules change their look with a 0.15 s ease-out.
    for (const auto code : {InstallerLanguage::ko, InstallerLanguage::en}) {
        const AnimatedValue &change = capsule(code)->selectionAnimation();
        EXPECT_EQ(change.state(), QAbstractAnimation::Running);
        EXPECT_EQ(change.motion().kind, Motion::Kind::easeOut);
        EXPECT_EQ(change.duration(), 150);
    }

    settle();
    for (const auto code : InstallerLanguage::allCases) {
        EXPECT_EQ(capsule(code)->selection(), code == InstallerLanguage::ko ? 1 : 0);
        EXPECT_EQ(capsule(code)->isChecked(), code == InstallerLanguage::ko);
        EXPECT_EQ(capsule(code)->text(), LanguageCapsule::nativeName(code)); // names never follow the language
    }

    // The selected one again: both languages are set again and the model publishes again.
    QTest::mouseClick(korean, Qt::LeftButton, {}, korean->rect().center());
    EXPECT_EQ(currentWhenPublished.size(), 2u);
    EXPECT_EQ(korean->selection(), 1);
}

TEST_F(PickerFixture, ClickJustOutsideARoundedEndPicksNothing)
{
    LanguageCapsule *german = capsule(InstallerLanguage::de);
    for (const QPoint corner : {QPoint(1, 1), QPoint(german->width() - 2, german->height() - 2), QPoint(2, german->height() - 3)}) {
        QTest::mouseClick(german, Qt::LeftButton, {}, corner);
        EXPECT_EQ(model->language(), InstallerLanguage::en);
        EXPECT_EQ(InstallerLanguage::current(), InstallerLanguage::en);
    }
    // The tip of a rounded end still picks.
    QTest::mouseClick(german, Qt::LeftButton, {}, QPoint(1, german->height() / 2));
    EXPECT_EQ(model->language(), InstallerLanguage::de);
}

namespace {

// The capsule's flag, rendered at the scale, is the flag as the painter draws
// it there, over the capsule's own colour.
void expectFlagAsDrawn(LanguageCapsule *shown, int scale)
{
    const QString flag = LanguageCapsule::flag(shown->language());
    const QFont font = Fonts::system(18);
    const qreal advance = QFontMetricsF(font).horizontalAdvance(flag);
    QImage drawn(shown->size() * scale, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(scale);
    drawn.fill(Qt::transparent);
    shown->render(&drawn);

    // The flag's box, short of the rounded ends' rims and of the name.
    const QRect box(12 * scale, 4 * scale, int((advance + 8) * scale), 34 * scale);
    QImage expected = drawn.copy();
    const uint fill = drawn.pixel(shown->width() * scale - 30 * scale, 4 * scale);
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            expected.setPixel(x, y, fill);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.drawText(QRectF(16, 0, advance, shown->height()), Qt::AlignLeft | Qt::AlignVCenter, flag);
    }
    EXPECT_NE(drawn.copy(box), QImage(box.size(), drawn.format())) << "no flag drawn";
    EXPECT_EQ(drawn.copy(box), expected.copy(box))
        << shown->language().rawValue().toStdString() << " at " << scale;
}

} // namespace

// The flag is drawn once per scale and kept; drawn at 1, then 2, then 1 and 2
// again, each picture holds the flag as the painter draws it at that scale.
TEST_F(PickerFixture, FlagsComeOutAsDrawnAtEachScale)
{
    for (const auto code : {InstallerLanguage::en, InstallerLanguage::fr})
        for (const int scale : {1, 2, 1, 2})
            expectFlagAsDrawn(capsule(code), scale);
}

// The program draws every flag ahead on a worker while it starts; capsules
// opening at that scale take those and come out the same, and at another
// scale draw their own.
TEST_F(PickerFixture, FlagsDrawnAheadOnAWorkerComeOutAsDrawn)
{
    LanguageCapsule::prepareFlags(QThreadPool::globalInstance(), 2, LanguageCapsule::capsuleHeight);
    LanguageCapsule::waitForPreparedFlags();
    for (const auto code : InstallerLanguage::allCases)
        for (const int scale : {2, 1})
            expectFlagAsDrawn(capsule(code), scale);
}
