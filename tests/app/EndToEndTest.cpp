// The whole installer in this process: the real delegate, window and live
// operations against a real HTTPS server, driven with mouse clicks and key
// presses on the window's own buttons.

#include "AppRig.h"
#include "support/QuietSpell.h"

#include "app/InstallerDelegate.h"
#include "live/LiveParts.h"
#include "app/InstallerWindow.h"
#include "pipeline/BundleChecks.h"
#include "platform/system/RunningApplications.h"
#include "support/TestFiles.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"
#include "window/InstallerView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QMenuBar>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

using AppTest::Rig;
using Phase = Installer::Phase;

namespace {

// Drives an InstallerDelegate through whole installs against the rig's server and folders, and
// checks the outcome by the phases passed, the files on disk and the events the server received.
// kind() gives a phase a short name; the fixture records these names as the phase changes, and
// tests wait for them or compare the whole list. SetUp() launches a window and waits for an
// analytics request to arrive; tests that need other settings or an earlier look drop that
// delegate and make their own. Conditions are waited for with QTest::qWaitFor, which keeps the
// event loop running so the installer can go on.
QString kind(const Phase &phase)
{
    return std::visit(
        [](const auto &p) -> QString {
            using T = std::decay_t<decltype(p)>;
            // One type can have two names: a download with reconnecting set counts as a step of
            // its own, and done splits on alreadyThere in the same way. A phase with no branch
            // here reads as "cancelled", so a new one needs its own branch.
            if constexpr (std::is_same_v<T, Phase::downloading>)
                return p.reconnecting ? QStringLiteral("reconnecting") : QStringLiteral("downloading");
            else if constexpr (std::is_same_v<T, Phase::installing>)
                return QStringLiteral("installing");
            else if constexpr (std::is_same_v<T, Phase::done>)
                return p.alreadyThere ? QStringLiteral("done(alreadyThere)") : QStringLiteral("done");
            else if constexpr (std::is_same_v<T, Phase::failed>)
                return QStringLiteral("failed");
            else if constexpr (std::is_same_v<T, Phase::language>)
                return QStringLiteral("language");
            else if constexpr (std::is_same_v<T, Phase::welcome>)
                return QStringLiteral("welcome");
            else if constexpr (std::is_same_v<T, Phase::asking>)
                return QStringLiteral("asking");
            else
                return QStringLiteral("cancelled");
        },
        static_cast<const InstallerPhases::Variant &>(phase));
}

// One rig and one delegate for each test, with helpers that act on the window as a person would.
// The helpers look the delegate up anew on each call, so they keep working after a test has
// replaced it.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the usual replies. A test may still script others in its body, as long as it does
        // so before it clicks Install.
        rig.serveRelease();
        launch();
    }

    void TearDown() override
    {
        // The delegate goes while the rig's server and folders still exist.
        delegate.reset();
        // Objects given to deleteLater() go only when their events are handled, and no event loop
        // runs between tests, so they are flushed here rather than left to the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void launch() { launch(rig.settings()); }

    // A failed ASSERT leaves only this function. From SetUp() that still keeps the test body from
    // running, but a test that calls launch() itself goes on after it.
    void launch(const AppSettings &settings)
    {
        // The callback for the program's end only counts, so the test outlives a quit and can look
        // at what it left behind.
        delegate = std::make_unique<InstallerDelegate>(LiveParts::linked(settings), [this] { ++ends; });
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
        // A person acts once the window shows, and "opened" goes out then.
        ASSERT_TRUE(waitFor([&] { return rig.server.count(Rig::capturePath) >= 1; }, 5000));
        // The installer is also the context object, so the connection ends with it.
        QObject::connect(delegate->installer(), &Installer::phaseChanged, delegate->installer(),
                         [this](const Phase &phase) {
                             // Changes that keep the name are recorded once, so a download is one
                             // entry however often it reports, while downloading, reconnecting,
                             // downloading stays three.
                             const QString k = kind(phase);
                             if (phases.isEmpty() || phases.last() != k)
                                 phases.append(k);
                         });
        // The signal tells only of changes, so the list starts with the phase the window opened
        // in. This also drops what an earlier launch recorded.
        phases = {kind(delegate->installer()->phase())};
    }

    Installer &model() { return *delegate->installer(); }
    QWidget *window() { return delegate->window(); }

    // The visible button of that name, waiting for the window to show it.
    QAbstractButton *button(const QString &name, int limitMs = 10000)
    {
        // More than one button may carry the name; the first that is both shown and enabled is
        // taken.
        const auto visible = [&]() -> QAbstractButton * {
            for (auto *b : window()->findChildren<QAbstractButton *>(name))
                if (b->isVisibleTo(window()) && b->isEnabled())
                    return b;
            return nullptr;
        };
        QAbstractButton *shown = nullptr;
        // The condition stores the button it finds. On a timeout it stays null, the failure is
        // recorded without ending the test, and the caller gets the null.
        if (!QTest::qWaitFor([&] { return (shown = visible()) != nullptr; }, limitMs))
            ADD_FAILURE() << "no visible button " << name.toStdString() << " in phase " << phases.last().toStdString();
        return shown;
    }

    void click(const QString &name)
    {
        // Nothing is clicked when there is no button: button() has already recorded the failure.
        if (QAbstractButton *b = button(name))
            QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }

    // The installs here run real programs on a busy machine: a long default.
    static bool waitFor(const std::function<bool()> &condition, int limitMs = 30000)
    {
        return QTest::qWaitFor(condition, limitMs);
    }

    // Looks at the present phase from time to time, so one that comes and goes between two looks
    // can be missed. Use it for phases that stay, such as welcome, done or failed, and the
    // recorded list for those passed on the way.
    bool waitForPhase(const QString &k, int limitMs = 30000)
    {
        return waitFor([&] { return kind(model().phase()) == k; }, limitMs);
    }

    // Goes from the language screen to the click on Install and returns without waiting for what
    // that starts. Replies for the image must be scripted before this is called.
    void pickEnglishAndInstall()
    {
        click(QStringLiteral("language-en"));
        click(QStringLiteral("next"));
        ASSERT_TRUE(waitForPhase(QStringLiteral("welcome")));
        click(QStringLiteral("install"));
    }

    // The received events once n of them, milestones aside, have arrived.
    QList<AppTest::ReceivedEvent> events(int n)
    {
        // The result of the wait is not used: after a timeout the events that did come are
        // returned, and the caller's comparison shows which are absent.
        waitFor([&] { return withoutMilestones(rig.events()).size() >= n; }, 10000);
        return rig.events();
    }

    // Event names without the download milestones, whose number depends on
    // how the bytes happened to arrive.
    static QStringList withoutMilestones(const QList<AppTest::ReceivedEvent> &events)
    {
        QStringList names;
        for (const auto &e : events)
            if (e.event != QLatin1String("download_progress"))
                names.append(e.event);
        return names;
    }

    // The first event of that name, or null. The pointer leads into the given list, so keep the
    // list in a variable for as long as the event is used.
    static const AppTest::ReceivedEvent *find(const QList<AppTest::ReceivedEvent> &events, const QString &name)
    {
        for (const auto &e : events)
            if (e.event == name)
                return &e;
        return nullptr;
    }

    bool sampleRunning() const
    {
        // The identifier alone is not enough: a copy started from another folder would match it
        // too, so the path is compared as well.
        for (const auto &app : RunningApplication::withBundleIdentifier(QStringLiteral("com.veltrox.ombrel")))
            if (app.bundlePath() == rig.installedApp())
                return true;
        return false;
    }

    // The image sent up to a third, then nothing more on an open connection.
    TestSupport::HttpsServer::Reply stalledImage() const
    {
        auto reply = rig.imageReply();
        reply.stallAfter = QFileInfo(rig.image()).size() / 3;
        return reply;
    }

    bool waitForStall()
    {
        // Must be the same third at which stalledImage() stops. With a larger number the wait
        // could never succeed, as no further byte comes.
        const qint64 third = QFileInfo(rig.image()).size() / 3;
        return waitFor([&] {
            // Null in any other phase, so a download that has already failed or ended does not
            // count as stalled.
            const auto *d = std::get_if<Phase::downloading>(&model().phase());
            return d && d->received >= third;
        });
    }

    // Declared before the delegate and so destroyed after it: the server and folders outlive what
    // uses them.
    Rig rig;
    std::unique_ptr<InstallerDelegate> delegate;
    // Names of the phases since the launch, no two neighbours alike. Never empty once launch() is
    // through, which the calls to last() rely on.
    QStringList phases;
    // How many times a delegate has called back to end the program.
    int ends = 0;
};

} // namespace

// The plain install from start to finish. The installed copy and the temporary folder are checked
// before Open is clicked, since that click starts the application and moves the installer's own
// bundle away.
TEST_F(EndToEndTest, FromTheLanguageScreenToOpen)
{
    pickEnglishAndInstall();
    ASSERT_TRUE(waitForPhase(QStringLiteral("done")));
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "downloading", "installing", "done"}));
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(rig.installedApp())));
    EXPECT_EQ(rig.leftovers(), QStringList());
    // Hidden entries are listed too, so a staging copy with a dotted name left beside the
    // application would show.
    EXPECT_EQ(QDir(rig.applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"Ombrel.app"});

    click(QStringLiteral("open"));
    ASSERT_TRUE(waitFor([&] { return ends > 0; }, 5000));
    EXPECT_TRUE(waitFor([&] { return sampleRunning(); }, 5000));
    // Not waited for, unlike the sample's start above: the bundle has to be in the Trash by the
    // time the end is called.
    EXPECT_FALSE(QFileInfo::exists(rig.installerBundle()));
    EXPECT_TRUE(QFileInfo::exists(rig.trash() + "/Ombrel Installer.app/Contents/Info.plist"));

    const auto received = events(8);
    EXPECT_EQ(withoutMilestones(received),
              (QStringList{"opened", "language_picked", "download_started", "download_finished", "install_started",
                           "install_finished", "app_opened", "installer_trashed"}));
    const auto *picked = find(received, "language_picked");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->properties.value("language").toString(), "en");
    const auto *started = find(received, "download_started");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->properties.value("version").toString(), Rig::version);
    QList<int> milestones;
    for (const auto &e : received)
        if (e.event == QLatin1String("download_progress"))
            milestones.append(e.properties.value("percent").toInt());
    // Only the values are checked. A download that reported no milestone passes as well.
    for (int mark : milestones)
        EXPECT_TRUE(mark == 25 || mark == 50 || mark == 75) << mark;
    EXPECT_FALSE(find(received, "closed_early"));
}

TEST_F(EndToEndTest, ACurrentCopyAlreadyInstalledIsLeftAsItIs)
{
    rig.installSample(Rig::version);
    // An unchanged modification time shows that the bundle was not written again, which the
    // version alone could not tell, as both are the same.
    const QDateTime before = QFileInfo(rig.installedApp() + "/Contents/Info.plist").lastModified();
    pickEnglishAndInstall();
    ASSERT_TRUE(waitForPhase(QStringLiteral("done(alreadyThere)")));
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "done(alreadyThere)"}));
    // The copy is recognised from the release's description, before any byte of the image is asked
    // for.
    EXPECT_EQ(rig.server.count(Rig::imagePath), 0);
    EXPECT_EQ(QFileInfo(rig.installedApp() + "/Contents/Info.plist").lastModified(), before);
    const auto received = events(3);
    EXPECT_EQ(withoutMilestones(received), (QStringList{"opened", "language_picked", "already_installed"}));
    EXPECT_EQ(find(received, "already_installed")->properties.value("version").toString(), Rig::version);
}

TEST_F(EndToEndTest, AnImageNotSignedByUsChangesNothing)
{
    // The same release, its application unsigned; the digest matches it.
    const QString tampered = rig.path("tampered.dmg");
    QByteArray printed;
    ASSERT_EQ(AppTest::runProgram(AppTest::tool("make-sample-release"),
                                  {"--output", rig.path("tampered"), "--version", Rig::version, "--unsigned",
                                   "--image", tampered},
                                  &printed),
              0);
    // The digest is taken from behind "sha256 ", which is 7 characters long, to the end of the
    // output, so it has to be the last thing the tool prints.
    const QString digest = QString::fromLatin1(printed.mid(printed.indexOf("sha256 ") + 7).trimmed());
    // With a digest that matches, the download itself is accepted, and the refusal can come only
    // from the check of the signature.
    rig.serveRelease(digest);
    // A copy of the usual reply with another file, so everything else about how the image is
    // served stays the same. It is set after serveRelease(), which scripts the image as well.
    auto reply = rig.imageReply();
    reply.file = tampered;
    rig.serveImage({reply});

    pickEnglishAndInstall();
    ASSERT_TRUE(waitForPhase(QStringLiteral("failed")));
    EXPECT_EQ(std::get<Phase::failed>(model().phase()).problem, Installer::Problem::notOurs);
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "downloading", "installing", "failed"}));
    EXPECT_EQ(QDir(rig.applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    // Waited for, because the phase may show the failure before the temporary files are gone.
    EXPECT_TRUE(waitFor([&] { return rig.leftovers().isEmpty(); }, 5000)) << rig.leftovers().join(", ").toStdString();
    const auto received = events(6);
    EXPECT_EQ(withoutMilestones(received), (QStringList{"opened", "language_picked", "download_started",
                                                        "download_finished", "install_started", "verify_failed"}));
    EXPECT_EQ(find(received, "verify_failed")->properties.value("reason").toString(), "signature");
    // The failure has to leave a way on: the button must be shown and enabled.
    EXPECT_TRUE(button("tryAgain"));
}

TEST_F(EndToEndTest, ACutDownloadResumesWhereItStopped)
{
    const qint64 size = QFileInfo(rig.image()).size();
    auto cut = rig.imageReply();
    // Half the image and then a closed connection, unlike stallAfter, which keeps it open.
    cut.cutAfter = size / 2;
    // The last reply repeats, so without the whole one behind it each new attempt would be cut as
    // well.
    rig.serveImage({cut, rig.imageReply()});

    pickEnglishAndInstall();
    ASSERT_TRUE(waitForPhase(QStringLiteral("done")));
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "downloading", "reconnecting", "downloading",
                                   "installing", "done"}));
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(rig.installedApp())));
    EXPECT_EQ(rig.leftovers(), QStringList());

    QList<TestSupport::HttpsServer::Request> images;
    // The same server also answers for the release's description and the analytics, so only
    // requests for the image are picked out.
    for (const auto &r : rig.server.requests())
        if (r.target == Rig::imagePath)
            images.append(r);
    ASSERT_EQ(images.size(), 2);
    EXPECT_FALSE(images[0].header("Range"));
    // It asks for the rest after what it had written when the cut came.
    const QByteArray range = images[1].header("Range").value_or("");
    ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith("-")) << range.toStdString();
    // Takes the number between "bytes=" (6 characters) and the closing dash. For "bytes=4096-", 11
    // characters long, that is 4 characters from position 6: 4096.
    const qint64 from = range.mid(6, range.size() - 7).toLongLong();
    EXPECT_GT(from, 0);
    // Not an exact half: bytes the server had sent may not have been written when the connection
    // went.
    EXPECT_LE(from, size / 2);
    // The server sent just the rest. For an image of 10000 bytes resumed at 4096 that is 5904.
    EXPECT_EQ(images[1].bodyBytesSent, size - from);

    const auto received = events(6);
    EXPECT_EQ(withoutMilestones(received), (QStringList{"opened", "language_picked", "download_started",
                                                        "download_finished", "install_started", "install_finished"}));
}

TEST_F(EndToEndTest, TheReconnectingNoteStaysForTheWholePause)
{
    // Pauses long enough to look at the window during one.
    AppSettings settings = rig.settings();
    // A single pause of 1.5 seconds in place of the rig's own delays.
    settings.retryDelays = {std::chrono::milliseconds(1500)};
    // Dropped first, because a plain assignment would build the new delegate while the old one was
    // still alive.
    delegate.reset();
    delegate = std::make_unique<InstallerDelegate>(LiveParts::linked(settings), [this] { ++ends; });
    delegate->applicationDidFinishLaunching();
    // How many requests for the image the server had when the note left.
    std::optional<int> askedWhenLeft;
    // Connected here rather than by launch(), since this observer also has to read the request
    // count at the moment of change. The list still holds "language" from SetUp(), which is where
    // the new delegate starts too, so it needs no new start.
    QObject::connect(delegate->installer(), &Installer::phaseChanged, delegate->installer(),
                     [&](const Phase &phase) {
                         const QString now = kind(phase);
                         // Compared before the new name is appended, while last() is still the
                         // phase being left. If the note never left, the optional stays empty and
                         // does not equal 2.
                         if (phases.last() == QStringLiteral("reconnecting") && now != phases.last())
                             askedWhenLeft = rig.server.count(Rig::imagePath);
                         if (phases.last() != now)
                             phases.append(now);
                     });
    auto cut = rig.imageReply();
    cut.cutAfter = QFileInfo(rig.image()).size() / 2;
    rig.serveImage({cut, rig.imageReply()});

    pickEnglishAndInstall();
    ASSERT_TRUE(waitForPhase(QStringLiteral("done")));
    // It went only once the pause was over and the download had asked again,
    // however long the machine took over either.
    EXPECT_EQ(askedWhenLeft, 2);
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "downloading", "reconnecting", "downloading",
                                   "installing", "done"}));
}

TEST_F(EndToEndTest, CancelDuringTheDownloadThenTryAgain)
{
    // The first attempt hangs at a third, which gives Cancel a fixed point to act on; the second
    // gets the whole image.
    rig.serveImage({stalledImage(), rig.imageReply()});
    pickEnglishAndInstall();
    ASSERT_TRUE(waitForStall());
    click(QStringLiteral("cancel"));
    ASSERT_TRUE(waitForPhase(QStringLiteral("cancelled")));
    EXPECT_TRUE(waitFor([&] { return rig.leftovers().isEmpty(); }, 5000)) << rig.leftovers().join(", ").toStdString();

    // Trying again goes straight to asking, without the welcome screen, as the list of phases
    // below shows.
    click(QStringLiteral("tryAgain"));
    ASSERT_TRUE(waitForPhase(QStringLiteral("done")));
    EXPECT_EQ(phases, (QStringList{"language", "welcome", "asking", "downloading", "cancelled", "asking",
                                   "downloading", "installing", "done"}));
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(rig.installedApp())));
    EXPECT_EQ(rig.leftovers(), QStringList());

    const auto received = events(8);
    EXPECT_EQ(withoutMilestones(received),
              (QStringList{"opened", "language_picked", "download_started", "cancelled", "download_started",
                           "download_finished", "install_started", "install_finished"}));
    const auto *cancelled = find(received, "cancelled");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->properties.value("step").toString(), "download");
    // The stall comes after a third of the image: 1,000,000 of 3,000,000 bytes is 33.3 percent,
    // reported as the whole number 33.
    EXPECT_EQ(cancelled->properties.value("percent").toInt(), 33);
}

TEST_F(EndToEndTest, QuitWhileDownloadingReportsTheEarlyCloseAndEnds)
{
    rig.serveImage({stalledImage()});
    pickEnglishAndInstall();
    ASSERT_TRUE(waitForStall());
    // The key press is handled before keyClick() returns, so quitting() can be checked at once.
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(delegate->quitting());
    // The server still holds the connection open here, so the end must not wait for the transfer.
    ASSERT_TRUE(waitFor([&] { return ends > 0; }, 3000));
    EXPECT_EQ(ends, 1);
    const auto received = events(4);
    EXPECT_EQ(withoutMilestones(received),
              (QStringList{"opened", "language_picked", "download_started", "closed_early"}));
    const auto *closed = find(received, "closed_early");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->properties.value("step").toString(), "download");
    EXPECT_EQ(closed->properties.value("percent").toInt(), 33);
}

TEST_F(EndToEndTest, OpenedIsMarkedOnlyAsItIsSent)
{
    delegate.reset();
    // SetUp()'s launch has already sent its own "opened", so the new one is counted from here.
    const int before = rig.server.count(Rig::capturePath);
    delegate = std::make_unique<InstallerDelegate>(LiveParts::linked(rig.settings()), [this] { ++ends; });
    delegate->applicationDidFinishLaunching();
    // Until the first frame nothing has gone, so nothing is marked: a flow
    // started now (or a frame that never comes) leaves "opened" to start().
    EXPECT_FALSE(delegate->installer()->opened());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    ASSERT_TRUE(waitFor([&] { return rig.server.count(Rig::capturePath) > before; }, 5000));
    EXPECT_TRUE(delegate->installer()->opened());
    // Time for a second "opened" to arrive, if one were sent; the count below then has to be
    // exactly one higher.
    TestSupport::quietSpell(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.server.count(Rig::capturePath), before + 1);
}

TEST_F(EndToEndTest, ALoadedLiveSideIsLoadedOffTheGuiThreadAfterTheFirstFrame)
{
    delegate.reset();
    const qsizetype before = rig.events().size();
    // Waits for n events more than there were and cuts the earlier ones off: with 1 before,
    // sent(2) waits for 3 and gives the last two. The two counts agree because no download, and so
    // no milestone, has happened yet.
    const auto sent = [&](int n) { return withoutMilestones(events(int(before) + n).mid(before)); };
    const QThread *gui = QThread::currentThread();
    // Atomic because the load is expected on another thread while this one reads the values.
    std::atomic<int> loads{0};
    std::atomic<bool> firstLoadOnGui{false};
    int made = 0;
    const AppSettings settings = rig.settings();
    // Two functions: the first stands for loading the code and notes the thread of its first call
    // alone, the second makes the live parts and counts how often.
    LiveSource source{[&] {
                          if (loads++ == 0)
                              firstLoadOnGui = QThread::currentThread() == gui;
                      },
                      [&, settings] {
                          ++made;
                          return std::make_unique<LiveParts>(settings);
                      }};
    delegate = std::make_unique<InstallerDelegate>(source, [this] { ++ends; });
    delegate->applicationDidFinishLaunching();
    // Nothing of the live side before the first frame: no code loaded, no
    // analytics client, nothing sent.
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(delegate->analytics());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    // Once "opened" has arrived the load must have taken place, so the checks below need no wait
    // of their own.
    ASSERT_EQ(sent(1), QStringList{"opened"});
    EXPECT_FALSE(firstLoadOnGui);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(delegate->analytics());

    // The operations are the live ones from then on.
    click(QStringLiteral("language-en"));
    click(QStringLiteral("next"));
    EXPECT_EQ(sent(2), (QStringList{"opened", "language_picked"}));
    // Later steps use the parts already made instead of making them again.
    EXPECT_EQ(made, 1);
}

TEST_F(EndToEndTest, CtrlQIsOnTheWindowFromLaunchAndTheMenuComesAfterTheFirstFrame)
{
    // A launch of its own, looked at before its window has drawn anything:
    // no menu yet, and the window's own Quit command.
    delegate.reset();
    delegate = std::make_unique<InstallerDelegate>(LiveParts::linked(rig.settings()), [this] { ++ends; });
    delegate->applicationDidFinishLaunching();
    EXPECT_FALSE(delegate->mainMenu());
    QAction *early = delegate->quitCommand();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // An application-wide shortcut works whichever of the program's widgets has the focus.
    EXPECT_EQ(early->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_EQ(window()->actions(), QList<QAction *>{early});

    // After the first frame the menu carries the command, the window holds
    // that one alone, and the shortcut ends the program.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_TRUE(waitFor([&] { return delegate->mainMenu() != nullptr; }, 10000));
    QAction *quit = delegate->quitCommand();
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->parent(), delegate->mainMenu());
    // Two enabled actions with one shortcut would be ambiguous to Qt and neither would be
    // triggered, so the early command has to be gone once the menu has its own.
    EXPECT_EQ(window()->actions(), QList<QAction *>{quit});
    // Qt gives shortcuts to the active window, so the key press needs the window active and not
    // just shown.
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(delegate->quitting());
}

TEST_F(EndToEndTest, TheCloseButtonEndsTheProgramThroughTheSameRequest)
{
    click(QStringLiteral("close"));
    EXPECT_TRUE(delegate->quitting());
    ASSERT_TRUE(waitFor([&] { return ends > 0; }, 3000));
    const auto received = events(2);
    EXPECT_EQ(withoutMilestones(received), (QStringList{"opened", "closed_early"}));
    // The default of -1 keeps an event without a percent from passing as 0.
    EXPECT_EQ(find(received, "closed_early")->properties.value("percent").toInt(-1), 0);
}

TEST_F(EndToEndTest, TheWindowIsFramelessFixedAndDarkAndFollowsTheLanguage)
{
    QWidget *w = window();
    EXPECT_EQ(w->size(), QSize(760, 470));
    // Equal limits are what keep the window from being resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->palette().color(QPalette::Window), InstallerWindow::background);
    // Lightness runs from 0 to 255, so below 60 is dark. This is the application's palette, not
    // just the window's.
    EXPECT_LT(QApplication::palette().color(QPalette::Base).lightness(), 60);
    EXPECT_TRUE(button("minimise"));

    // Dragging the background moves the window (here, where the platform
    // cannot move it itself, by following the pointer), but only once the
    // pointer has gone a drag's distance: a click that wobbles moves nothing.
    // The grip is the gap between the language grid's two columns.
    const QPoint before = w->pos();
    // Mouse events are sent to the widget under the point, as a real pointer's would be, so the
    // point is mapped into that widget. If the layout changes, it must still lie on bare
    // background.
    QWidget *background = w->childAt(QPoint(530, 200));
    ASSERT_TRUE(background);
    const QPoint grip = background->mapFrom(w, QPoint(530, 200));
    // The longest move that must not count as a drag: 9 pixels for a distance of 10. At a distance
    // of 1 it would be no move at all, which the check below rules out.
    const int near = QApplication::startDragDistance() - 1;
    ASSERT_GT(near, 0);
    QTest::mousePress(background, Qt::LeftButton, {}, grip);
    QTest::mouseMove(background, grip + QPoint(near, 0));
    QTest::mouseRelease(background, Qt::LeftButton, {}, grip + QPoint(near, 0));
    EXPECT_EQ(w->pos(), before);
    // A second press starts a new gesture, which first stays within the distance and then goes
    // past it.
    QTest::mousePress(background, Qt::LeftButton, {}, grip);
    QTest::mouseMove(background, grip + QPoint(near, 0));
    EXPECT_EQ(w->pos(), before);
    QTest::mouseMove(background, grip + QPoint(30, 20));
    QTest::mouseRelease(background, Qt::LeftButton, {}, grip + QPoint(30, 20));
    // The window follows the whole way from the press, 30 and 20 pixels, not just the part beyond
    // the drag distance.
    EXPECT_EQ(w->pos(), before + QPoint(30, 20));

    click(QStringLiteral("language-ja"));
    // The refresh runs on a later turn and reads the program-wide language.
    ASSERT_TRUE(waitFor([&] {
        return w->windowTitle() == InstallerLanguage(InstallerLanguage::ja).strings().installer.windowTitle;
    }, 3000));
    ASSERT_TRUE(delegate->quitCommand());
    // The command is asked for again after the change, and has to keep its shortcut and its place
    // on the window along with the new text.
    EXPECT_EQ(delegate->quitCommand()->text(), InstallerLanguage(InstallerLanguage::ja).strings().installer.quit);
    EXPECT_EQ(delegate->quitCommand()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(w->actions().contains(delegate->quitCommand()));
    // Readers find a window titled as it is, its own buttons first, named in
    // its language with Qt's own words.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), w->windowTitle());
    // The two buttons and the view, and nothing else that a reader would come across.
    ASSERT_EQ(face->childCount(), 3);
    EXPECT_EQ(face->child(0)->object(), button("close"));
    EXPECT_EQ(face->child(1)->object(), button("minimise"));
    EXPECT_EQ(face->child(2)->object(), static_cast<QObject *>(static_cast<InstallerWindow *>(w)->view()));
    EXPECT_EQ(face->child(0)->text(QAccessible::Name), QString::fromUtf8("閉じる"));
    EXPECT_EQ(face->child(1)->text(QAccessible::Name), QString::fromUtf8("最小化"));
    click(QStringLiteral("language-en"));
    ASSERT_TRUE(waitFor([&] {
        return w->windowTitle() == InstallerLanguage(InstallerLanguage::en).strings().installer.windowTitle;
    }, 3000));
    // Still a single action after two changes of language: a refresh must not add another beside
    // it.
    EXPECT_EQ(w->actions().size(), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button("close"))->text(QAccessible::Name), "Close");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button("minimise"))->text(QAccessible::Name), "Minimize");
    // "opened" went out once, at launch.
    EXPECT_EQ(withoutMilestones(events(1)), QStringList{"opened"});
}

namespace {

// The process's state letter in /proc/<pid>/stat; none once it is reaped.
std::optional<char> processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid of 0 means that none is known yet, so it counts as no process.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name stands in brackets and may itself hold spaces or brackets, so the search is for the
    // last one. In "123 (sh) S 1" it is at position 7, and the state letter at 9. Empty text gives
    // position 1, past its end, and so no state.
    const qsizetype at = text.lastIndexOf(')') + 2;
    return at < text.size() ? std::optional<char>(text[at]) : std::nullopt;
}

// An installed copy the user may not change (immutable, so that even root
// may not write it), which sends the install to the administrator.
struct Locked {
    // The parameter hides the field of the same name and has been moved from, hence this->path.
    // Setting the flag needs the rights and a file system that knows it; made tells whether it
    // worked.
    explicit Locked(QString path) : path(std::move(path)) { made = AppTest::runProgram("chattr", {"+i", this->path}) == 0; }
    // Lifted again before the fixture goes, since the rig could not remove its folder with an
    // immutable entry in it.
    ~Locked() { AppTest::runProgram("chattr", {"-i", path}); }
    QString path;
    bool made = false;
};

} // namespace

TEST_F(EndToEndTest, WhileTheAdministratorPromptIsUpTheWindowPaintsAndQuittingEndsTheProgram)
{
    // Older than the release's 1.4.0, so there is something to install, and put there before the
    // lock, which would refuse it.
    rig.installSample(QStringLiteral("1.0.0"));
    Locked locked(rig.installedApp());
    ASSERT_TRUE(locked.made) << "cannot lock the installed copy";
    // The prompt: up until the program tells it to go (at most a minute).
    const QString elevation = rig.path(QStringLiteral("elevation"));
    QFile script(elevation);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its own process number to a file named after itself with ".pid" added,
    // which the timer below reads. Its sleep keeps it up while the window is looked at.
    script.write("#!/bin/sh\necho $$ > \"$0.pid\"\nsleep 60\nexit 126\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AppSettings settings = rig.settings();
    settings.administrator.elevation = elevation;
    delegate.reset();
    launch(settings);

    // Looks at the prompt every 20 ms and asks for a frame; the window's
    // paints while it is up are counted.
    qint64 promptPid = 0;
    int paintedWhileUp = 0;
    const auto promptUp = [&] {
        const auto state = processState(promptPid);
        // A process in state Z has ended and only waits to be reaped, so it does not count as up.
        // The check after quitting is stricter and wants no entry at all.
        return state && *state != 'Z';
    };
    struct PaintCounter : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject *object, QEvent *event) override
        {
            // A filter on the application sees the events of all its objects, so only paints of
            // widgets are counted. Returning false lets each event go on to its receiver.
            if (event->type() == QEvent::Paint && object->isWidgetType())
                painted();
            return false;
        }
    } counter;
    counter.painted = [&] {
        if (promptUp())
            ++paintedWhileUp;
    };
    qApp->installEventFilter(&counter);
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, window(), [&] {
        // Until the script has written its number this reads 0, and the next tick tries again.
        if (!promptPid)
            promptPid = TestFiles::read(elevation + ".pid").trimmed().toLongLong();
        // Only asks for a repaint; the paint comes from the event loop. If the GUI thread were
        // waiting for the prompt, neither this tick nor the paint would happen.
        window()->update();
    });
    ticks.start(20);

    pickEnglishAndInstall();
    ASSERT_TRUE(waitFor([&] { return promptUp(); }, 60000)) << "the prompt never came up";
    // Frames keep coming while the prompt is up.
    EXPECT_TRUE(waitFor([&] { return paintedWhileUp >= 5; }, 10000)) << paintedWhileUp << " frames";
    // Makes sure that the frames were counted during the prompt and that quitting below meets it
    // still running.
    ASSERT_TRUE(promptUp());
    EXPECT_EQ(kind(model().phase()), "installing");

    QTest::keyClick(window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return ends > 0; }, 5000));
    // The prompt was told to go and reaped; what the install made is gone,
    // and the installed copy is as it was.
    EXPECT_FALSE(processState(promptPid)) << "the prompt still runs";
    // Checked without waiting: the end may be called only after the temporary files are gone.
    EXPECT_EQ(rig.leftovers(), QStringList());
    EXPECT_EQ(AppInstall::bundleVersion(QUrl::fromLocalFile(rig.installedApp())), "1.0.0");
    EXPECT_EQ(withoutMilestones(events(6)).last(), "closed_early");
    // The timer and the filter use variables of this test, so both are stopped before those go.
    ticks.stop();
    qApp->removeEventFilter(&counter);
}
