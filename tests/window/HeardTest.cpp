// What a screen reader is handed of the window while it works: progress told
// only as it is heard and paced, the last of it never lost, and a new
// screen's focus first. (The whole program over the real accessibility bus,
// Qt's own events included, is tested in tests/app.)
#include "Stage.h"
#include "support/QuietSpell.h"

#include "window/AccessibleEvents.h"
#include "window/Checklist.h"
#include "window/ChecklistRow.h"
#include "window/Footer.h"
#include "window/Header.h"
#include "window/InstallerView.h"
#include "window/Pill.h"
#include "window/SlimBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

using Phase = Installer::Phase;

struct Told {
    qint64 at; // ms since the recording began
    QObject *object;
    QAccessible::Event type;
    QString heard; // the name, description or value as a reader reads it then
};

// Every event the window tells assistive technology while it lives, and
// every move of the keyboard (told by Qt itself) in the same sequence.
class Recording {
public:
    Recording()
    {
        clock.start();
        Accessibility::listen([this](QAccessibleEvent *event) { take(event); });
        focus = QObject::connect(qApp, &QApplication::focusChanged, [this](QWidget *, QWidget *now) {
            if (now)
                told.push_back({clock.elapsed(), now, QAccessible::Focus, QString()});
        });
    }
    ~Recording()
    {
        Accessibility::listen(nullptr);
        QObject::disconnect(focus);
    }

    std::vector<Told> told;

    // The most events told within any one second.
    int busiestSecond() const
    {
        int most = 0;
        for (size_t i = 0; i < told.size(); ++i) {
            int within = 0;
            for (size_t j = i; j < told.size() && told[j].at < told[i].at + 1000; ++j)
                ++within;
            most = std::max(most, within);
        }
        return most;
    }

    // What was told again just as it was last told, per object and kind.
    std::vector<Told> repeats() const
    {
        std::map<std::pair<QObject *, QAccessible::Event>, QString> last;
        std::vector<Told> again;
        for (const Told &t : told) {
            if (t.type != QAccessible::NameChanged && t.type != QAccessible::DescriptionChanged &&
                t.type != QAccessible::ValueChanged)
                continue;
            const auto key = std::pair{t.object, t.type};
            if (auto it = last.find(key); it != last.end() && it->second == t.heard)
                again.push_back(t);
            last[key] = t.heard;
        }
        return again;
    }

    // The last thing told of this kind about the object.
    QString lastHeard(QObject *object, QAccessible::Event type) const
    {
        QString heard;
        for (const Told &t : told)
            if (t.object == object && t.type == type)
                heard = t.heard;
        return heard;
    }

private:
    void take(QAccessibleEvent *event)
    {
        QString heard;
        if (QAccessibleInterface *face = event->accessibleInterface()) {
            if (event->type() == QAccessible::NameChanged)
                heard = face->text(QAccessible::Name);
            else if (event->type() == QAccessible::DescriptionChanged)
                heard = face->text(QAccessible::Description);
            else if (event->type() == QAccessible::ValueChanged && face->valueInterface())
                heard = face->valueInterface()->currentValue().toString();
        }
        told.push_back({clock.elapsed(), event->object(), event->type(), heard});
    }

    QElapsedTimer clock;
    QMetaObject::Connection focus;
};

// Turns the event loop until done() or the time is up.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

struct Screen {
    explicit Screen(const QString &phase)
    {
        view = std::make_unique<InstallerView>(stage.model());
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QString error;
        EXPECT_TRUE(stage.reach(*Stage::parse(phase), &error)) << error.toStdString();
        view->settle();
    }
    Stage stage;
    std::unique_ptr<InstallerView> view;
};

} // namespace

// A download reports its progress far more often than a listener can take:
// the note and the value are told when their words change, a few times a
// second at most, and what they end on is told.
TEST(Heard, ADownloadIsToldAsItIsHeardAndPaced)
{
    constexpr qint64 total = 48'000'000;
    Screen screen("downloading:0/48000000");
    ChecklistRow *row = screen.view->checklist()->row(0);
    SlimBar *bar = screen.view->footer()->bar();
    Recording recording;
    // Fifty reports a second for three seconds, each a little further, and
    // some the same as the one before.
    for (int i = 1; i <= 150; ++i) {
        const qint64 received = total * (i - i % 4) / 150;
        screen.stage.reportDownload(received, total);
        QTest::qWait(20);
    }
    screen.stage.reportDownload(total, total);
    const QString lastNote = QStringLiteral("48 of 48 MB");
    const QString lastValue = QString::number(0.7);
    EXPECT_TRUE(waitFor([&] { return recording.lastHeard(bar, QAccessible::ValueChanged) == lastValue; }))
        << recording.lastHeard(bar, QAccessible::ValueChanged).toStdString();
    EXPECT_TRUE(waitFor([&] { return recording.lastHeard(row, QAccessible::DescriptionChanged) == lastNote; }))
        << recording.lastHeard(row, QAccessible::DescriptionChanged).toStdString();

    EXPECT_EQ(row->description(), lastNote);
    EXPECT_TRUE(recording.repeats().empty()) << recording.repeats().front().heard.toStdString();
    EXPECT_LE(recording.busiestSecond(), 5);
    // Told at all while it went on, not only at its end.
    const auto notes = std::count_if(recording.told.begin(), recording.told.end(),
                                     [&](const Told &t) { return t.object == row && t.type == QAccessible::DescriptionChanged; });
    EXPECT_GE(notes, 3);
    // The rest of the screen stays as it was: no names, no descriptions of
    // anything else.
    for (const Told &t : recording.told)
        EXPECT_TRUE(t.object == row || t.object == bar) << t.type;
}

// An evaluation that changes nothing a listener hears tells nothing, whatever
// it looks up again.
TEST(Heard, NothingIsToldAgainUnchanged)
{
    for (const char *phase : {"welcome", "downloading:12000000/48000000", "failed:notOurs@install", "done"}) {
        Screen screen(phase);
        Recording recording;
        for (int i = 0; i < 5; ++i)
            screen.view->evaluate();
        TestSupport::quietSpell(std::chrono::milliseconds(50));
        EXPECT_TRUE(recording.told.empty()) << phase << ": " << recording.told.front().type;
    }
}

// Cancel pressed from the keyboard: the new screen's header takes the focus
// before anything else of that screen is told (but its own appearing), and
// nothing in between takes it.
TEST(Heard, ANewScreensFocusComesFirst)
{
    for (const char *phase : {"downloading:12000000/48000000", "downloading:reconnecting"}) {
        Screen screen(phase);
        Pill *cancel = screen.view->footer()->cancelButton();
        cancel->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), cancel) << phase;
        Recording recording;
        QTest::keyClick(cancel, Qt::Key_Space);
        ASSERT_TRUE(screen.stage.model().phase().is<Phase::cancelled>()) << phase;

        std::vector<Told> focus;
        for (const Told &t : recording.told)
            if (t.type == QAccessible::Focus)
                focus.push_back(t);
        ASSERT_EQ(focus.size(), 1u) << phase;
        EXPECT_EQ(focus[0].object, screen.view->header()) << phase;
        EXPECT_EQ(screen.view->header()->title(), "Download stopped");
        for (const Told &t : recording.told) {
            if (t.type == QAccessible::Focus)
                break;
            EXPECT_TRUE(t.object == cancel || t.object == screen.view->header())
                << phase << ": " << t.type << " before the focus";
        }
    }
}
