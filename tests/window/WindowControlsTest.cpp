// The footer and the picker in the laid-out window, on a real model: real
// clicks and key presses, every screen's row, and what each control sets off.
#include "support/InstallerRig.h"
#include "support/QuietSpell.h"
#include "Stage.h"

#include "deployment/Deployment.h"
#include "values/Failure.h"
#include "texts/InstallerStrings.h"
#include "window/AgreementLink.h"
#include "window/AgreementNote.h"
#include "window/BrandPanel.h"
#include "window/Fonts.h"
#include "window/Footer.h"
#include "window/Header.h"
#include "window/InstallerView.h"
#include "window/LanguagePicker.h"
#include "window/Pill.h"
#include "window/SlimBar.h"
#include "window/FooterNote.h"
#include "window/LinkButton.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QImage>
#include <QSignalSpy>

#include <cmath>
#include <vector>

using namespace InstallerTest;

namespace {

// Receives what the desktop would open, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // QDesktopServices keeps one handler per scheme for the whole process, so a catcher must exist
    // before the click whose address it is to receive. Qt calls the handler by slot name, which is
    // why open is a slot in a Q_OBJECT class and the moc file is included at the end.
    UrlCatcher()
    {
        for (const char *scheme : {"https", "http"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Both schemes are given back here, because Qt would otherwise go on sending addresses to an
    // object that no longer exists.
    ~UrlCatcher() override
    {
        for (const char *scheme : {"https", "http"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Addresses in the order they were opened, repeats included, so the size also counts the
    // openings.
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

const InstallerStrings::Installer &texts(InstallerLanguage language) { return InstallerStrings::of(language).installer; }

// The point is in the widget's own coordinates, and (-1, -1) stands for the centre. On a null
// widget the assertion fails the test but returns only from this helper, so the calling test goes
// on with its next line.
void click(QWidget *widget, QPoint at = {-1, -1})
{
    ASSERT_TRUE(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at == QPoint(-1, -1) ? widget->rect().center() : at);
}

// A shown, active window on a model.
struct Window {
    // The view follows the model, so the model has to outlive this window; tests declare it first
    // and C++ then destroys the window first. Waiting for activation matters because focus and
    // shortcuts work only in an active window.
    explicit Window(Installer &model) : view(model)
    {
        view.show();
        view.activateWindow();
        // An EXPECT, since GoogleTest's ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    }
    // Searches all descendants by object name and gives null when there is no match or the match
    // has another type. The default finds buttons only, so a text such as "requirement" has to be
    // asked for with its own type.
    template <typename W = QAbstractButton>
    W *find(const char *name) const
    {
        return view.findChild<W *>(QString::fromLatin1(name));
    }
    // The key goes to the view itself and not to the focused child, so it tests the screen's
    // default button, whatever has the focus.
    void pressReturn() { QTest::keyClick(&view, Qt::Key_Return); }
    InstallerView view;
};

// A model on the substitute operations, with the done screen's three
// operations recorded in the order they happen.
struct Recorded {
    // The current language is shared by the whole process, so it is set before the model is built.
    // The lambdas capture this, so a Recorded must stay where it was constructed. The clock is
    // read from the rig at each call, which lets a test change it later.
    Recorded()
    {
        InstallerLanguage::setCurrent(InstallerLanguage::en);
        Installer::Work work = rig.work();
        work.open = [this] { rig.log.push_back("open"); };
        work.trash = [this] { rig.log.push_back("trash"); };
        work.quit = [this] { rig.log.push_back("quit"); };
        model = std::make_unique<Installer>(work);
        model->setClock([this] { return rig.clock; });
    }
    Rig rig;
    // Declared after the rig so that it is destroyed first: its operations and its clock read the
    // rig until the end.
    std::unique_ptr<Installer> model;
};

// A staged window, in English unless asked otherwise.
struct StagedScreen {
    // The order counts: the language is set before the window is built, the window exists before
    // the stage moves to the phase and so goes through the same changes as in use, and settle
    // comes last so that geometry and contents are read at rest.
    explicit StagedScreen(const QString &phase, InstallerLanguage language = InstallerLanguage::en)
    {
        stage.setLanguage(language);
        window = std::make_unique<Window>(stage.model());
        const auto target = Stage::parse(phase);
        EXPECT_TRUE(target) << phase.toStdString();
        QString error;
        EXPECT_TRUE(stage.reach(*target, &error)) << error.toStdString();
        window->view.settle();
    }
    // Puts the process-wide language back, so that a staged German or French screen does not
    // colour the next test.
    ~StagedScreen() { InstallerLanguage::setCurrent(InstallerLanguage::en); }
    Footer *footer() const { return window->view.footer(); }
    Stage stage;
    // Declared after the stage, whose model it shows, so that it is destroyed before it.
    std::unique_ptr<Window> window;
};

} // namespace

TEST(WindowControls, EveryPhaseShowsItsBranchWithItsTwoEnds)
{
    // Zero is a real bar position, so NaN marks the absence of a bar. NaN is unequal even to
    // itself, hence the std::isnan checks below.
    const double none = std::nan("");
    struct Case {
        const char *phase;
        FooterBranch branch;
        const char *leading; // object name, or "" for an empty slot
        const char *trailing;
        double bar;          // none: no bar
        bool cancelEnabled;
    };
    // The download fills the first 0.7 of the bar and the install the other 0.3: 50 of 100 bytes
    // gives 0.5 * 0.7 = 0.35, and an install at 0.35 gives 0.7 + 0.35 * 0.3 = 0.805. That one is
    // written 0.8049999999999999 because EXPECT_EQ compares doubles exactly. A download of 0/0
    // stays at 0. Among the working phases only the downloading ones can be cancelled.
    const Case cases[] = {
        {"language", FooterBranch::language, "requirement", "next", none, false},
        {"welcome", FooterBranch::welcome, "requirement", "install", none, false},
        {"asking", FooterBranch::working, "", "cancel", 0, false},
        {"downloading:0/0", FooterBranch::working, "", "cancel", 0, true},
        {"downloading:50/100", FooterBranch::working, "", "cancel", 0.35, true},
        {"downloading:50/100:reconnecting", FooterBranch::working, "", "cancel", 0.35, true},
        {"downloading:100/100", FooterBranch::working, "", "cancel", 0.7, true},
        {"installing:0", FooterBranch::working, "", "cancel", 0.7, false},
        {"installing:0.35", FooterBranch::working, "", "cancel", 0.8049999999999999, false},
        {"installing:1", FooterBranch::working, "", "cancel", 1.0, false},
        {"done", FooterBranch::done, "trash", "open", none, false},
        {"done:alreadyThere", FooterBranch::done, "trash", "open", none, false},
        {"failed:offline@download", FooterBranch::failed, "diskImage", "tryAgain", none, false},
        {"failed:notOurs@install", FooterBranch::failed, "diskImage", "tryAgain", none, false},
        {"cancelled", FooterBranch::failed, "", "tryAgain", none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        StagedScreen screen(QString::fromLatin1(c.phase));
        Footer *footer = screen.footer();
        EXPECT_EQ(footer->branch(), c.branch);
        QWidget *leading = footer->leadingElement();
        // An empty slot is a null element, read here as "" so that it can be compared with the
        // table.
        EXPECT_EQ(leading ? leading->objectName().toStdString() : "", c.leading);
        EXPECT_EQ(footer->trailingButton()->objectName().toStdString(), c.trailing);
        EXPECT_EQ(footer->bar() != nullptr, !std::isnan(c.bar));
        if (footer->bar()) {
            EXPECT_EQ(footer->bar()->fraction(), c.bar);
        }
        if (c.branch == FooterBranch::working) {
            EXPECT_EQ(footer->cancelButton()->isEnabled(), c.cancelEnabled);
        }
        EXPECT_EQ(footer->agreementNote() != nullptr, c.branch == FooterBranch::welcome);

        // The row: the main button at the column's trailing edge, 44 high, on the column's bottom.
        const QRect button(footer->trailingButton()->mapTo(&screen.window->view, QPoint(0, 0)),
                           footer->trailingButton()->size());
        // QRect::right() and bottom() name the last pixel inside, so adding 1 gives the edge. The
        // column starts at 340 and is 380 wide, which puts its trailing edge at 720.
        EXPECT_EQ(button.right() + 1, 720);
        EXPECT_EQ(button.bottom() + 1, 440);
        EXPECT_EQ(button.height(), 44);
        if (footer->bar()) {
            const QRect bar(footer->bar()->mapTo(&screen.window->view, QPoint(0, 0)), footer->bar()->size());
            // Counted up from the column's bottom: 44 for the button, a gap of 18 and the bar's
            // own 6 give a top of 372. The bar covers 372 to 378 and the button starts at 396.
            EXPECT_EQ(bar, QRect(340, 440 - 44 - 18 - 6, 380, 6));
        }
        if (leading) {
            const QPoint at = leading->mapTo(&screen.window->view, QPoint(0, 0));
            EXPECT_EQ(at.x(), 340);
            // The leading element is centred on the 44-high row, whose middle is at 440 - 22 =
            // 418. One pixel of tolerance covers the rounding of an odd height.
            EXPECT_NEAR(at.y() + leading->height() / 2.0, 440 - 22, 1);
        }
    }
}

TEST(WindowControls, ReturnFiresTheDefaultButtonAndNothingOnTheWorkingScreen)
{
    {
        Recorded r;
        // The release question stays unanswered, so the model remains in asking while the second
        // Return is tried.
        r.rig.holdRelease = true;
        Window window(*r.model);
        window.pressReturn();
        EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{})) << "Return on the language screen is Next";
        window.pressReturn();
        EXPECT_EQ(r.model->phase(), Phase(Phase::asking{})) << "Return on the welcome screen is Install";
        // Again while Install fades out: the working screen has no default button.
        QSignalSpy phases(r.model.get(), &Installer::phaseChanged);
        window.pressReturn();
        TestSupport::quietSpell(std::chrono::milliseconds(20));
        EXPECT_EQ(phases.count(), 0);
        // The one call belongs to Install; a second would mean that the fading button had taken
        // the key again.
        EXPECT_EQ(r.rig.releaseCalls, 1);
    }
    {
        Recorded r;
        r.rig.downloadReports = {{10, 100}};
        // The download reports 10 of 100 and then waits at its gate, so the phase cannot move on
        // by itself while the keys are pressed.
        r.rig.downloadEnd = DownloadEnd::afterGate;
        r.model->confirmLanguage();
        Window window(*r.model);
        r.model->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.model->phase().is<Phase::downloading>(); }, 2000));
        const size_t events = r.rig.events.size();
        window.pressReturn();
        // The keypad's Enter has a key code of its own, separate from Return, so it is tried as
        // well.
        QTest::keyClick(&window.view, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(r.model->phase().is<Phase::downloading>());
        EXPECT_EQ(r.rig.events.size(), events);
        // Lets the held download finish before the model and the rig are destroyed.
        r.rig.downloads[0].gate->open();
    }
    {
        Recorded r;
        Window window(*r.model);
        r.rig.runFlow(*r.model);
        ASSERT_TRUE(r.model->phase().is<Phase::done>());
        // The flow has already written to the log; clearing it leaves only what Return sets off.
        r.rig.log.clear();
        window.pressReturn();
        EXPECT_EQ(r.rig.log, (std::vector<std::string>{"open", "app_opened", "trash", "installer_trashed", "quit"}));
    }
    // A cancelled and a failed run share one footer branch, and the default button has to start
    // again from either.
    for (const bool cancelled : {false, true}) {
        Recorded r;
        Window window(*r.model);
        if (cancelled) {
            r.rig.downloadEnd = DownloadEnd::whenCancelled;
            r.model->start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return r.model->phase().is<Phase::downloading>(); }, 2000));
            r.model->cancel();
        } else {
            r.rig.downloadError = std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::download));
            r.rig.runFlow(*r.model);
        }
        // Makes sure that each pass came to its own ending, since the check after it would look
        // the same for both.
        ASSERT_EQ(r.model->phase().is<Phase::cancelled>(), cancelled);
        QTest::keyClick(&window.view, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(r.model->phase(), Phase(Phase::asking{})) << "Try again";
    }
}

TEST(WindowControls, KoreanFromACapsulesEmptyMiddleChangesEveryTextButNotTheNames)
{
    Recorded r;
    Window window(*r.model);
    window.view.settle();
    LanguageCapsule *korean = window.find<LanguageCapsule>("language-ko");
    ASSERT_TRUE(korean);

    // Just outside a rounded end, inside the capsule's frame: nothing.
    click(korean, QPoint(1, 1));
    EXPECT_EQ(r.model->language(), InstallerLanguage::en);
    // The capsule's frame is a rectangle, so a click in its corner does reach the widget; the
    // capsule has to turn it down by its shape.
    EXPECT_EQ(window.view.headerChanges(), 0);

    // Two thirds along and halfway down lies beside the name, so this shows that the whole capsule
    // takes clicks and not its text alone.
    click(korean, QPoint(korean->width() * 2 / 3, korean->height() / 2));
    const auto &ko = texts(InstallerLanguage::ko);
    EXPECT_EQ(InstallerLanguage::current(), InstallerLanguage::ko);
    EXPECT_EQ(window.view.header()->title(), ko.languageTitle);
    EXPECT_EQ(window.view.header()->line(), ko.languageLine);
    EXPECT_EQ(window.view.brandPanel()->tagline(), ko.tagline);
    EXPECT_EQ(window.find("next")->text(), ko.next);
    EXPECT_EQ(window.find<FooterNote>("requirement")->text(), ko.requirement);
    // One pick changes the header once, even though every text in the window is replaced.
    EXPECT_EQ(window.view.headerChanges(), 1);
    // Each capsule keeps its language's own name, so that a reader can find it whatever language
    // the window is in.
    for (const auto code : InstallerLanguage::allCases)
        EXPECT_EQ(window.find<LanguageCapsule>(("language-" + InstallerLanguage(code).rawValue()).toLatin1())->text(),
                  LanguageCapsule::nativeName(code));
    // A pick only changes what is shown. Nothing is sent, and the language is kept only once Next
    // confirms it, as checked below.
    EXPECT_TRUE(r.rig.events.empty());
    EXPECT_TRUE(r.rig.kept.empty());

    // Next confirms it, the picker gives way to the checklist.
    window.view.settle();
    click(window.find("next"));
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));
    EXPECT_EQ(r.rig.kept, std::vector<InstallerLanguage>{InstallerLanguage::ko});
    // The picker is looked for after settling, because contents that are leaving may still be in
    // the window while they fade.
    window.view.settle();
    EXPECT_FALSE(window.find<LanguageCapsule>("language-ko"));
    EXPECT_EQ(window.find("install")->text(), ko.install);
    // The language is shared by the process and was changed by the click, so it is put back for
    // the tests that follow.
    InstallerLanguage::setCurrent(InstallerLanguage::en);
}

TEST(WindowControls, DoneScreensActionsRunTheirOperationsInOrderThenQuit)
{
    Recorded r;
    Window window(*r.model);
    r.rig.runFlow(*r.model);
    window.view.settle();
    r.rig.log.clear();
    click(window.find("trash"));
    EXPECT_EQ(r.rig.log, (std::vector<std::string>{"trash", "installer_trashed", "quit"}));
    // The recorded quit only writes to the log, so the window is still there and the other button
    // can be tried on the same screen.
    r.rig.log.clear();
    click(window.find("open"));
    EXPECT_EQ(r.rig.log, (std::vector<std::string>{"open", "app_opened", "trash", "installer_trashed", "quit"}));
}

TEST(WindowControls, BarAndCancelStayThroughTheWorkingPhasesAndCancelObeysItsSurroundings)
{
    Recorded r;
    // The download and the install are each held at a gate, which lets the test look at both
    // phases for as long as it needs and decide when one gives way to the other.
    r.rig.downloadReports = {{10, 100}};
    r.rig.downloadEnd = DownloadEnd::afterGate;
    r.rig.installReports = {0.2};
    r.rig.holdInstall = true;
    Window window(*r.model);
    r.model->confirmLanguage();
    r.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.model->phase().is<Phase::downloading>(); }, 2000));
    window.view.settle();
    Footer *footer = window.view.footer();
    // The addresses are kept to compare them later: the bar and Cancel have to be the same widgets
    // through all the working phases, not equal ones built anew, or a phase change would interrupt
    // their animation and focus.
    SlimBar *bar = footer->bar();
    Pill *cancel = footer->cancelButton();
    EXPECT_TRUE(cancel->isEnabled());

    // Has the running download report a lost connection; the phase is still downloading, so Cancel
    // must stay usable.
    r.rig.downloads[0].reconnecting();
    EXPECT_EQ(footer->bar(), bar);
    EXPECT_TRUE(cancel->isEnabled());

    // Disabled surroundings keep Cancel disabled, downloading or not.
    window.view.setEnabled(false);
    EXPECT_FALSE(cancel->isEnabled());
    click(cancel);
    EXPECT_TRUE(r.model->phase().is<Phase::downloading>());
    // Qt gives the enabled state back to children that were disabled only through their parent, so
    // Cancel must come back without a new phase.
    window.view.setEnabled(true);
    EXPECT_TRUE(cancel->isEnabled());

    r.rig.downloads[0].gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.model->phase().is<Phase::installing>(); }, 2000));
    EXPECT_EQ(footer->bar(), bar);
    EXPECT_EQ(footer->cancelButton(), cancel);
    // Nothing is fading out: going from download to install updates the working row in place and
    // does not replace it.
    EXPECT_EQ(footer->leavingContents(), 0);
    EXPECT_FALSE(cancel->isEnabled());
    // The phase, not only the button's look, has to show that an install can no longer be
    // cancelled.
    click(cancel);
    EXPECT_TRUE(r.model->phase().is<Phase::installing>());
    r.rig.installs[0].gate->open();
}

TEST(WindowControls, CancelOnTheDownloadStopsIt)
{
    Recorded r;
    r.rig.downloadReports = {{10, 100}};
    // This download goes on until it is cancelled, so only the click below can end it.
    r.rig.downloadEnd = DownloadEnd::whenCancelled;
    Window window(*r.model);
    r.model->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.model->phase().is<Phase::downloading>(); }, 2000));
    window.view.settle();
    // Cancel is tried while the download is reconnecting, the moment at which a user is likely to
    // want it.
    r.rig.downloads[0].reconnecting();
    click(window.find("cancel"));
    EXPECT_EQ(r.model->phase(), Phase(Phase::cancelled{}));
    ASSERT_FALSE(r.rig.events.empty());
    EXPECT_EQ(r.rig.events.back().event, Event::cancelled);
}

TEST(WindowControls, AgreementLinksOpenTheirAddressesAndABrokenAgreementLeavesInstallWorking)
{
    UrlCatcher catcher;
    Recorded r;
    Window window(*r.model);
    r.model->confirmLanguage();
    window.view.settle();
    auto *note = window.find<AgreementNote>("agreement");
    ASSERT_TRUE(note);
    // Each entry pairs a link with its rectangle in the note, and clicking the centres in turn
    // also fixes the order, terms before privacy.
    for (const auto &link : note->links())
        click(note, link.second.center().toPoint());
    const QString site = QString::fromUtf8(Deployment::siteOrigin);
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(site + "/terms"), QUrl(site + "/privacy")}));
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));

    // 0xDC00 is half of a surrogate pair, which is not valid text on its own. The note then shows
    // nothing at all, not even the sound link before it, and shrinks to its bottom padding.
    note->setMarkdown(QStringLiteral("[Terms](https://x.example/t)") + QChar(0xDC00));
    EXPECT_TRUE(note->plainText().isEmpty());
    EXPECT_EQ(note->heightForWidth(380), AgreementNote::bottomPadding);
    EXPECT_TRUE(window.find<FooterNote>("requirement"));
    click(window.find("install"));
    EXPECT_EQ(r.model->phase(), Phase(Phase::asking{}));
}

TEST(WindowControls, AgreementLinksOpenFromTheKeyboardWithTheFocusRule)
{
    UrlCatcher catcher;
    Recorded r;
    Window window(*r.model);
    r.model->confirmLanguage();
    window.view.settle();
    auto *note = window.find<AgreementNote>("agreement");
    ASSERT_TRUE(note);
    // Taken before a link has the focus, as the picture that the focus rule must change.
    const QImage unfocused = note->grab().toImage();
    const QString site = QString::fromUtf8(Deployment::siteOrigin);

    // Tab reaches Terms, then Privacy; Return opens the first, Space the second,
    // and Install is not pressed by the Return a link took.
    QTest::keyClick(&window.view, Qt::Key_Tab);
    // The cast gives null when the focus is on anything but an agreement link, so the assertion
    // also checks where Tab went.
    auto *terms = qobject_cast<AgreementLink *>(QApplication::focusWidget());
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->text(), "Terms");
    EXPECT_NE(note->grab().toImage(), unfocused); // the rule under the link
    QTest::keyClick(terms, Qt::Key_Return);
    QTest::keyClick(terms, Qt::Key_Tab);
    auto *privacy = qobject_cast<AgreementLink *>(QApplication::focusWidget());
    ASSERT_TRUE(privacy);
    EXPECT_NE(privacy, terms);
    QTest::keyClick(privacy, Qt::Key_Space);
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(site + "/terms"), QUrl(site + "/privacy")}));
    // Had the link let Return through, the default button would have taken it and the phase would
    // be asking.
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));

    // As a screen reader sees them: links by name, pressed by their action.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(privacy);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Link);
    EXPECT_EQ(face->text(QAccessible::Name), privacy->text());
    EXPECT_TRUE(face->state().focused);
    // The third opening: a screen reader's press has to do the same as Space did.
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(catcher.opened.size(), 3);

    // A click still goes to the note's own link handling, once.
    click(note, note->links().front().second.center().toPoint());
    EXPECT_EQ(catcher.opened.size(), 4);
}

TEST(WindowControls, DiskImageLinkOpensTheReleaseOrTheSiteAndSendsNothing)
{
    UrlCatcher catcher;
    // When the release question itself fails, no release address is known and the link falls back
    // to the site. When only the download fails, the release has been answered and its address is
    // used.
    for (const bool releaseKnown : {false, true}) {
        Recorded r;
        if (releaseKnown)
            r.rig.downloadError = std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::download));
        else
            r.rig.releaseAnswer = []() -> Installer::Release { throw std::runtime_error("offline"); };
        Window window(*r.model);
        r.rig.runFlow(*r.model);
        ASSERT_TRUE(r.model->phase().is<Phase::failed>());
        window.view.settle();
        const size_t events = r.rig.events.size();
        // The catcher outlives both passes, so the first pass's address has to go before the
        // second is compared.
        catcher.opened.clear();
        click(window.find("diskImage"));
        EXPECT_EQ(catcher.opened, QList<QUrl>{releaseKnown ? QUrl(release().url) : Installer::siteURL()});
        EXPECT_EQ(r.rig.events.size(), events);
        EXPECT_TRUE(r.model->phase().is<Phase::failed>());
    }
}

TEST(WindowControls, TabMovesBetweenTheButtonsAndTheFocusShows)
{
    Recorded r;
    Window window(*r.model);
    r.rig.runFlow(*r.model);
    window.view.settle();
    r.rig.log.clear();
    QAbstractButton *open = window.find("open");
    QAbstractButton *trash = window.find("trash");
    const auto picture = [](QWidget *widget) { return widget->grab().toImage(); };
    const QImage openBefore = picture(open), trashBefore = picture(trash);

    // No control is focused on opening, so Space presses nothing.
    EXPECT_EQ(QApplication::focusWidget(), window.view.header());
    QTest::keyClick(&window.view, Qt::Key_Space);
    EXPECT_TRUE(r.rig.log.empty());

    // Leading element first, then the main button, each with a visible mark.
    QTest::keyClick(&window.view, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), trash);
    EXPECT_NE(picture(trash), trashBefore);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), open);
    EXPECT_NE(picture(open), openBefore);
    // The mark has to leave with the focus: the picture is again the one taken at the start.
    EXPECT_EQ(picture(trash), trashBefore);
    EXPECT_TRUE(r.rig.log.empty());
}


TEST(WindowControls, TheFocusRuleUnderlinesEveryLineOfAWrappedButtonAsWideAsThatLine)
{
    // Each case names a text long enough to wrap and the lines it is expected to break into; their
    // number and widths are what the rules are measured against.
    struct Case {
        InstallerLanguage language;
        const char *phase;
        const char *control;
        QStringList lines;
    };
    const Case cases[] = {
        {InstallerLanguage::de, "failed:offline@download", "diskImage", {"Lieber das Disk-", "Image laden"}},
        {InstallerLanguage::fr, "done", "trash", {"Mettre le programme", "d'installation à la corbeille"}},
    };
    for (const Case &c : cases) {
        const std::string what = c.control;
        StagedScreen screen(QString::fromLatin1(c.phase), c.language);
        auto *button = screen.window->find(c.control);
        ASSERT_TRUE(button) << what;
        const QImage plain = button->grab().toImage();
        // The leading element is the first stop for Tab, so one press is enough to reach it.
        QTest::keyClick(&screen.window->view, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), button) << what;
        const QImage focused = button->grab().toImage();
        ASSERT_EQ(focused.size(), plain.size());

        // The rows the focus changed, in bands of adjacent rows, each with
        // the columns it spans.
        struct Band {
            // All four values are inclusive pixel positions.
            int top, bottom, left, right;
        };
        std::vector<Band> bands;
        for (int y = 0; y < focused.height(); ++y) {
            // Starting with left past the end and right at -1 means the first changed pixel sets
            // both, and a row without changes is known by its negative right.
            int left = focused.width(), right = -1;
            for (int x = 0; x < focused.width(); ++x) {
                const QColor a = plain.pixelColor(x, y), b = focused.pixelColor(x, y);
                // The three channel differences are added, and only a sum above 60 counts: 20 in
                // each channel is still ignored, 21 in each is a change. Faint differences in
                // smoothing therefore do not make bands.
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60) {
                    left = std::min(left, x);
                    right = x;
                }
            }
            if (right < 0)
                continue;
            // A row directly below the last band extends it and widens its columns; a gap of even
            // one row starts a new band. Changed rows 17, 18, 33 and 34 give two bands, 17 to 18
            // and 33 to 34.
            if (!bands.empty() && bands.back().bottom == y - 1)
                bands.back() = {bands.back().top, y, std::min(bands.back().left, left), std::max(bands.back().right, right)};
            else
                bands.push_back({y, y, left, right});
        }

        // One rule under each line: below its baseline, above the next
        // line's capitals, from the line's start to its end.
        const QFontMetricsF metrics(Fonts::system(12.5, Fonts::Weight::medium));
        // An ASSERT, because the loop below takes one band for each line by index.
        ASSERT_EQ(bands.size(), size_t(c.lines.size())) << what;
        // The lines are centred in the button as a block. In a button 40 high with lines of 15,
        // two lines start at (40 - 30) / 2 = 5 and at 20.
        const double top = (button->height() - c.lines.size() * metrics.height()) / 2;
        for (int i = 0; i < c.lines.size(); ++i) {
            const double lineTop = top + i * metrics.height();
            const Band &rule = bands[size_t(i)];
            EXPECT_GT(rule.top, lineTop + metrics.ascent()) << what << " line " << i;
            // The next line's capitals begin at its top plus the ascent less the capital height,
            // so the rule may use the space under the baseline up to there. The last line is held
            // to the same limit.
            EXPECT_LT(rule.bottom, lineTop + metrics.height() + metrics.ascent() - metrics.capHeight()) << what;
            EXPECT_LE(rule.bottom - rule.top, 3) << what;
            EXPECT_LE(rule.left, 1) << what;
            // The right column is inclusive, so 1 is added to get a width. Each line is measured
            // by itself, so a rule as wide as the longest line would fail under a shorter one.
            EXPECT_NEAR(rule.right + 1, metrics.horizontalAdvance(c.lines[i]), 1.5) << what << " line " << i;
        }
    }
}

TEST(WindowControls, AssistiveTechnologyReadsEveryControl)
{
    UrlCatcher catcher;
    const auto &en = texts(InstallerLanguage::en);
    // Uses EXPECT because it returns a value, which GoogleTest's ASSERT macros do not allow.
    const auto read = [](QWidget *widget) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        EXPECT_TRUE(face);
        return face;
    };
    {
        StagedScreen screen("language");
        QAccessibleInterface *english = read(screen.window->find("language-en"));
        EXPECT_EQ(english->role(), QAccessible::RadioButton);
        EXPECT_EQ(english->text(QAccessible::Name), "English");
        EXPECT_TRUE(english->state().checked);
        EXPECT_FALSE(read(screen.window->find("language-ja"))->state().checked);
        // Asked for as a plain QWidget, since the default search covers buttons only.
        QAccessibleInterface *note = read(screen.window->find<QWidget>("requirement"));
        EXPECT_EQ(note->role(), QAccessible::StaticText);
        EXPECT_EQ(note->text(QAccessible::Name), en.requirement);
    }
    {
        StagedScreen screen("welcome");
        QAccessibleInterface *agreement = read(screen.window->find<QWidget>("agreement"));
        EXPECT_EQ(agreement->role(), QAccessible::StaticText);
        EXPECT_TRUE(agreement->text(QAccessible::Name).startsWith("By clicking Install"));
        // "](" joins the two halves of a Markdown link, so finding it would mean that a reader
        // speaks the source and not the shown text.
        EXPECT_FALSE(agreement->text(QAccessible::Name).contains("]("));
        EXPECT_EQ(read(screen.window->find("install"))->text(QAccessible::Name), en.install);
    }
    {
        StagedScreen screen("failed:offline@download");
        QAccessibleInterface *link = read(screen.window->find("diskImage"));
        EXPECT_EQ(link->role(), QAccessible::Link);
        EXPECT_EQ(link->text(QAccessible::Name), en.diskImage);
        ASSERT_TRUE(link->actionInterface());
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The staged offline failure leads to the site's address, here through the accessible
        // action and not a click.
        EXPECT_EQ(catcher.opened, QList<QUrl>{Installer::siteURL()});
    }
    {
        StagedScreen screen("done");
        QAccessibleInterface *trash = read(screen.window->find("trash"));
        EXPECT_EQ(trash->role(), QAccessible::Button);
        EXPECT_EQ(trash->text(QAccessible::Name), en.moveToTrash);
    }
}

TEST(WindowControls, InAnotherWindowReturnStillWorksAndNoButtonTakesTheFirstFocus)
{
    Recorded r;
    auto view = std::make_unique<InstallerView>(*r.model);
    QWidget host;
    // The host becomes the view's parent and so its owner. That is why the unique_ptr is released
    // next: otherwise both would delete the view. The host is declared after the model and is
    // destroyed before it.
    view->setParent(&host);
    InstallerView *content = view.release();
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    EXPECT_EQ(QApplication::focusWidget(), content->header());
    // Sent to the focused header, so the key has to find its way to the default button with the
    // view being a child and not the window itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // where the window delivers keys
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));
}

TEST(WindowControls, KeyboardKeepsWorkingWhenTheFocusedControlLeaves)
{
    Recorded r;
    r.rig.holdRelease = true;
    Window window(*r.model);
    QTest::keyClick(&window.view, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.find("language-en"));
    // Return on a focused capsule means Next and does not pick the capsule; picking is done with
    // Space.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));

    // The agreement's two links come before Install.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.find("install"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(r.model->phase(), Phase(Phase::asking{}));
    // Install had the focus and left with its screen. Without a new holder the next Tab or Return
    // would have nowhere to go.
    EXPECT_EQ(QApplication::focusWidget(), window.view.header());
}

// The keyboard goes to each new screen's header, which a reader speaks;
// Tab from there still reaches the controls in the order they are seen.
TEST(WindowControls, TheNewHeaderTakesTheKeyboardAndTabGoesOnFromIt)
{
    Recorded r;
    r.rig.holdRelease = true;
    Window window(*r.model);
    ASSERT_EQ(QApplication::focusWidget(), window.view.header());

    // A language picked with the pointer: the header in that language takes
    // the keyboard, and Tab still starts at the grid.
    click(window.find("language-ja"));
    window.view.settle();
    EXPECT_EQ(window.view.header()->title(), texts(InstallerLanguage::ja).languageTitle);
    EXPECT_EQ(QApplication::focusWidget(), window.view.header());
    // Tab goes to the first capsule in the grid, English, although Japanese is the one picked.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.find("language-en"));

    // A language picked from the keyboard keeps the keyboard on its capsule.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(window.view.header()->title(), texts(InstallerLanguage::en).languageTitle);
    // Here the focus stays although the header's text changed: the header takes it only when no
    // control was in use from the keyboard, so that someone trying languages does not lose their
    // place.
    EXPECT_EQ(QApplication::focusWidget(), window.find("language-en"));

    // Next, pressed from the keyboard, leaves with its screen: the welcome
    // screen's header takes the keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(r.model->phase(), Phase(Phase::welcome{}));
    EXPECT_EQ(QApplication::focusWidget(), window.view.header());
    EXPECT_EQ(window.view.header()->title(), texts(InstallerLanguage::en).welcomeTitle);
}

#include "WindowControlsTest.moc"
