// The install flow driven end to end by substitute operations on the real
// event loop: which phases it passes, which events it sends, and how it ends
// after failures and cancellations.

#include "support/InstallerRig.h"

#include "platform/net/URLError.h"
#include "values/DecodingError.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace InstallerTest;
using Problem = Installer::Problem;
using Step = Installer::Step;

namespace {

// Shorthands for event details: text and whole numbers are distinct kinds of Detail, so an
// expected event has to state which kind it carries as well as the value.
Detail name(const char *text) { return Detail::name(QString::fromUtf8(text)); }
Detail count(qint64 value) { return Detail::count(value); }

// Wraps a value so the rig can store it and throw it later from inside a substitute operation. The
// stored type is the static type E, so pass the concrete error itself; a reference to a base class
// would be sliced to that base.
template <typename E>
std::exception_ptr error(E e) { return std::make_exception_ptr(e); }

// The reference run: the other tests change one setting of the rig and look at what differs from
// this sequence. The one log holds phases and events together because separate lists could not
// show their order relative to each other.
TEST(InstallerFlow, InstallRunsThroughEveryPhaseAndReportsEachStep)
{
    Rig rig;
    // 0 of 1000 reaches no milestone, 300 is 30% and passes 25, and 1000 passes both 50 and 75.
    // That is why one progress event follows the second report in the log and two follow the
    // third. Reaching 100% has no milestone of its own; the finished event stands for it.
    rig.downloadReports = {{0, 1000}, {300, 1000}, {1000, 1000}};
    auto installer = rig.make();

    installer->start();
    // start() only schedules the flow. The release request goes out once the event loop runs,
    // which happens inside finish() on the next line.
    EXPECT_EQ(rig.releaseCalls, 0) << "the flow begins on a later turn";
    Rig::finish(*installer->running());

    // Phases and events interleaved: a step's event comes before its phase,
    // except that downloading and installing are shown before they are reported.
    const std::vector<std::string> happened{
        "opened",
        "asking",
        "downloading(0, 0, false)",
        "download_started",
        "downloading(0, 1000, false)",
        "downloading(300, 1000, false)",
        "download_progress",
        "downloading(1000, 1000, false)",
        "download_progress",
        "download_progress",
        "download_finished",
        "installing(0.000000)",
        "install_started",
        "install_finished",
        "done(false)",
    };
    EXPECT_EQ(rig.log, happened);
    // The same events again, now with their details, which the log leaves out. The seconds are 0
    // because the rig adds no delay here, and 1000 bytes come to 0 whole megabytes.
    const std::vector<Tracked> events{
        tracked(Event::opened),
        tracked(Event::downloadStarted, {{"version", name("2.1.0")}}),
        tracked(Event::downloadProgress, {{"percent", count(25)}}),
        tracked(Event::downloadProgress, {{"percent", count(50)}}),
        tracked(Event::downloadProgress, {{"percent", count(75)}}),
        tracked(Event::downloadFinished, {{"seconds", count(0)}, {"mb", count(0)}}),
        tracked(Event::installStarted),
        tracked(Event::installFinished, {{"seconds", count(0)}}),
    };
    EXPECT_EQ(rig.events, events);

    ASSERT_EQ(rig.isInstalledCalls, std::vector<QString>{"2.1.0"});
    ASSERT_EQ(rig.downloads.size(), 1u);
    EXPECT_EQ(rig.downloads[0].url, QUrl("https://downloads.example.com/Ombrel-2.1.0.dmg"));
    ASSERT_EQ(rig.installs.size(), 1u);
    // The installer must be handed exactly the file that the download returned, as a local file
    // URL, together with the release it belongs to.
    EXPECT_EQ(rig.installs[0].file, QUrl::fromLocalFile(rig.downloads[0].file));
    EXPECT_EQ(rig.installs[0].release, release());
    EXPECT_FALSE(rig.fileExists(0)) << "the image is deleted after the install";
    EXPECT_EQ(installer->release(), release());
    // The size comes from the total in the progress reports, here 1000.
    EXPECT_EQ(installer->imageSize(), 1000);
    EXPECT_TRUE(installer->opened());
}

// Each value sits just under the next unit, so rounding to nearest would show up at once:
// 1,999,999 bytes would become 2 MB instead of 1, 2900 ms would become 3 seconds instead of 2, and
// 61,999 ms would become 62 instead of 61. The last one also shows that seconds are not wrapped
// into minutes.
TEST(InstallerFlow, DurationsAndSizeAreWholeUnitsRoundedDown)
{
    Rig rig;
    rig.downloadReports = {{1'999'999, 1'999'999}};
    rig.downloadMillis = 2900;
    rig.installMillis = 61'999;
    auto installer = rig.make();
    rig.runFlow(*installer);

    // Index 5 follows from the order of events: opened, download started, then the milestones 25,
    // 50 and 75, all passed by the single report of a complete download.
    EXPECT_EQ(rig.events.at(5), tracked(Event::downloadFinished, {{"seconds", count(2)}, {"mb", count(1)}}));
    EXPECT_EQ(rig.events.back(), tracked(Event::installFinished, {{"seconds", count(61)}}));
}

// Whatever goes wrong while fetching the release, be it a timeout, an undecodable answer or an
// unrelated exception, ends the same way. The kind of error is deliberately not told apart in the
// event or on the screen, unlike failures of the download itself.
TEST(InstallerFlow, FailedReleaseRequestReportsOnlyNoRelease)
{
    for (auto failure : {error(URLError(URLError::timedOut)), error(DecodingError(DecodingError::Kind::keyNotFound, "url")),
                         error(std::runtime_error("boom"))}) {
        Rig rig;
        // The return type has to be spelled out: the body only throws, so the compiler would
        // otherwise deduce void, which does not fit a function that answers with a release.
        rig.releaseAnswer = [failure]() -> Installer::Release { std::rethrow_exception(failure); };
        auto installer = rig.make();
        rig.runFlow(*installer);

        EXPECT_EQ(installer->phase(), Phase(Phase::failed{Problem::offline}));
        EXPECT_EQ(installer->failedAt(), Step::download);
        // Comparing the whole list proves that no download was announced and that this failure
        // carries no percent, since no download had begun.
        EXPECT_EQ(rig.events, (std::vector<Tracked>{tracked(Event::opened),
                                                    tracked(Event::downloadFailed, {{"reason", name("no_release")}})}));
        EXPECT_TRUE(rig.isInstalledCalls.empty());
        EXPECT_FALSE(installer->release().has_value());
    }
}

// The payload of done tells the two endings apart: true means the right version was already there,
// false means this flow installed it.
TEST(InstallerFlow, CurrentInstalledCopyEndsTheFlowWithoutDownloading)
{
    Rig rig;
    rig.installed = true;
    auto installer = rig.make();
    rig.runFlow(*installer);

    // Checking every phase, not just the last, shows that the flow went straight from asking to
    // done without flashing a download screen.
    EXPECT_EQ(rig.phases, (std::vector<Phase>{Phase::asking{}, Phase::done{true}}));
    EXPECT_EQ(rig.events.back(), tracked(Event::alreadyInstalled, {{"version", name("2.1.0")}}));
    EXPECT_TRUE(rig.downloads.empty());
    EXPECT_TRUE(rig.installs.empty());
}

// The address is checked after the release arrives and before a download starts. The list covers a
// wrong scheme, the right scheme without a host, and a bare file name. The problem shown is
// download and not offline, because the release request itself succeeded.
TEST(InstallerFlow, ImageAddressThatIsNotHttpsIsNeverDownloaded)
{
    for (const char *url : {"http://downloads.example.com/Ombrel.dmg", "https:///Ombrel.dmg", "Ombrel.dmg", ""}) {
        Rig rig;
        rig.releaseAnswer = [url] { return release(QString::fromUtf8(url)); };
        auto installer = rig.make();
        rig.runFlow(*installer);

        EXPECT_EQ(installer->phase(), Phase(Phase::failed{Problem::download})) << url;
        EXPECT_EQ(rig.events.back(), tracked(Event::downloadFailed, {{"reason", name("bad_address")}})) << url;
        EXPECT_TRUE(rig.downloads.empty()) << url;
        // The public link must not hand out the refused address either, so it falls back to the
        // site.
        EXPECT_EQ(installer->diskImageURL(), Installer::siteURL()) << url;
    }
}

// Collects the percents in the order they were sent, across all the runs whose events are still in
// the rig. An event without a percent would appear as -1, so it fails the comparison instead of
// slipping by.
std::vector<qint64> milestonesTold(const Rig &rig)
{
    std::vector<qint64> told;
    for (const auto &t : rig.events)
        if (t.event == Event::downloadProgress)
            told.push_back(t.details.value("percent", Detail::count(-1)).countValue());
    return told;
}

TEST(InstallerFlow, MilestonesGoOutOncePerDownloadLowestFirst)
{
    Rig rig;
    // The first report is already at 80%, past all three milestones, so they go out together and
    // in ascending order. The second, at 90%, passes none that is new and must add nothing.
    rig.downloadReports = {{800, 1000}, {900, 1000}};
    rig.downloadError = error(URLError(URLError::networkConnectionLost));
    auto installer = rig.make();
    rig.runFlow(*installer);
    EXPECT_EQ(milestonesTold(rig), (std::vector<qint64>{25, 50, 75}));
    // The set of told marks outlives the failed download. It is emptied when the next download
    // begins, not when this one ends.
    EXPECT_EQ(installer->marksTold(), (QSet<int>{25, 50, 75}));

    // Try again: the next download tells its milestones anew.
    rig.downloadReports = {{260, 1000}};
    // 260 of 1000 is 26%, so this run tells 25 alone. The events were not cleared in between,
    // which is why the earlier three still lead the list.
    rig.runFlow(*installer);
    EXPECT_EQ(milestonesTold(rig), (std::vector<qint64>{25, 50, 75, 25}));
    EXPECT_EQ(installer->marksTold(), (QSet<int>{25}));
}

// The first run exists to leave a size of 5,000,000 behind. The second download reports a total of
// 0, meaning unknown, and must replace that size: if the old one lingered, the finished event
// would claim 5 MB.
TEST(InstallerFlow, UnknownSizeTellsNoMilestoneAndNoMegabytes)
{
    Rig rig;
    rig.downloadReports = {{5'000'000, 5'000'000}};
    rig.downloadError = error(AppInstall::Error(AppInstall::Failure::download));
    auto installer = rig.make();
    rig.runFlow(*installer);
    ASSERT_EQ(installer->imageSize(), 5'000'000);

    rig.events.clear();
    rig.downloadReports = {{500, 0}};
    rig.downloadError = nullptr;
    rig.runFlow(*installer);
    EXPECT_TRUE(milestonesTold(rig).empty());
    // Index 1, because opened was sent in the first run and is not repeated: the second run's list
    // begins with download started, followed directly by download finished.
    EXPECT_EQ(rig.events.at(1), tracked(Event::downloadFinished, {{"seconds", count(0)}, {"mb", count(0)}}));
    EXPECT_EQ(installer->imageSize(), 0);
}

TEST(InstallerFlow, ReconnectingLastsUntilTheNextProgressReport)
{
    Rig rig;
    // The substitute download now waits at its gate, so the test can deliver reports by hand while
    // the flow is suspended in the download step.
    rig.downloadEnd = DownloadEnd::afterGate;
    auto installer = rig.make();
    installer->start();
    // Spins the event loop until the flow has reached the download, for at most five seconds.
    // start() alone would not get there, as the flow runs on later turns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.downloads.empty(); }, 5000));
    auto &download = rig.downloads[0];

    download.progress(300, 1000);
    download.reconnecting();
    // Losing the connection raises the flag but keeps the last counts, so the bar does not fall
    // back to zero. The next progress report both moves the counts and clears the flag.
    EXPECT_EQ(installer->phase(), Phase(Phase::downloading{300, 1000, true}));
    download.progress(400, 1000);
    EXPECT_EQ(installer->phase(), Phase(Phase::downloading{400, 1000, false}));

    download.gate->open();
    Rig::finish(*installer->running());
    EXPECT_EQ(installer->phase(), Phase(Phase::done{false}));
}

// Network errors carry their numeric code in the reason, our own download error has a fixed name,
// and anything else is other. The percent is 420 of 1000, so 42. A failed phase counts as 0
// percent, so the figure has to be taken while the phase is still downloading.
TEST(InstallerFlow, DownloadFailureReportsItsReasonAndThePercentReached)
{
    struct Case {
        std::exception_ptr error;
        const char *reason;
    };
    const Case cases[] = {
        {error(URLError(URLError::notConnectedToInternet)), "network_-1009"},
        {error(URLError(URLError::timedOut)), "network_-1001"},
        {error(AppInstall::Error(AppInstall::Failure::download)), "download"},
        {error(std::runtime_error("disk full")), "other"},
        {error(CancellationError()), "other"}, // not our cancellation: the flow was never cancelled
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.downloadReports = {{420, 1000}};
        rig.downloadError = c.error;
        auto installer = rig.make();
        rig.runFlow(*installer);

        EXPECT_EQ(rig.events.back(), tracked(Event::downloadFailed, {{"reason", name(c.reason)}, {"percent", count(42)}}))
            << c.reason;
        EXPECT_EQ(installer->phase(), Phase(Phase::failed{Problem::download})) << c.reason;
        EXPECT_EQ(installer->failedAt(), Step::download) << c.reason;
        EXPECT_TRUE(rig.installs.empty());
    }
}

// Three failures count as a failed verification: a wrong checksum, and a copy that is not ours or
// is older, which share the reason signature. The rest are install failures. Event and problem are
// mapped separately, so mount, network and unknown errors keep their own reasons but show the same
// replace problem.
TEST(InstallerFlow, InstallFailuresMapToAProblemAndAReason)
{
    struct Case {
        std::exception_ptr error;
        Tracked event;
        Problem problem;
    };
    const Case cases[] = {
        {error(AppInstall::Error(AppInstall::Failure::unverified)), tracked(Event::verifyFailed, {{"reason", name("checksum")}}), Problem::unverified},
        {error(AppInstall::Error(AppInstall::Failure::notOurs)), tracked(Event::verifyFailed, {{"reason", name("signature")}}), Problem::notOurs},
        {error(AppInstall::Error(AppInstall::Failure::older)), tracked(Event::verifyFailed, {{"reason", name("signature")}}), Problem::notOurs},
        {error(AppInstall::Error(AppInstall::Failure::mount)), tracked(Event::installFailed, {{"reason", name("mount")}}), Problem::replace},
        {error(AppInstall::Error(AppInstall::Failure::replace)), tracked(Event::installFailed, {{"reason", name("replace")}}), Problem::replace},
        {error(AppInstall::Error(AppInstall::Failure::download)), tracked(Event::installFailed, {{"reason", name("download")}}), Problem::download},
        {error(Placement::NotAllowed{}), tracked(Event::installFailed, {{"reason", name("not_allowed")}}), Problem::notAllowed},
        {error(URLError(URLError::notConnectedToInternet)), tracked(Event::installFailed, {{"reason", name("network_-1009")}}), Problem::replace},
        {error(std::runtime_error("no space")), tracked(Event::installFailed, {{"reason", name("other")}}), Problem::replace},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.installError = c.error;
        auto installer = rig.make();
        rig.runFlow(*installer);

        // The label names the table row in a failing expectation, since the loop variable would
        // otherwise not be printed.
        const std::string label = describe(c.event);
        EXPECT_EQ(rig.events.back(), c.event) << label;
        EXPECT_EQ(rig.phases.back(), Phase(Phase::failed{c.problem})) << label;
        EXPECT_EQ(installer->failedAt(), Step::install) << label;
        // The downloaded image is removed after a failed install just as after a successful one.
        EXPECT_FALSE(rig.fileExists(0)) << label;

        // Quitting on this screen names the failed step.
        installer->reportClosedEarly();
        // The step is install because failedAt recorded it. The percent is 0 because a failed
        // phase has no progress to report, even though the download had been complete.
        EXPECT_EQ(rig.events.back(), tracked(Event::closedEarly, {{"step", name("install")}, {"percent", count(0)}}));
    }
}

TEST(InstallerFlow, InstallProgressNeverGoesBackAndAdminAnswersAreReported)
{
    Rig rig;
    // 0.10 lies behind 0.15 and is held at 0.15. The NaN is held at 0.35: let through, it would
    // yield a phase that does not even equal itself, and later comparisons against it would be
    // false.
    rig.installReports = {0.15, 0.10, 0.35, std::numeric_limits<double>::quiet_NaN(), 0.35};
    rig.adminAnswer = Placement::Answer::declined;
    rig.installError = error(Placement::NotAllowed{});
    auto installer = rig.make();
    rig.runFlow(*installer);

    // Skips the phases before the install. The exact match with 0 relies on the install phase
    // being shown once before the first report arrives.
    const auto start = std::find(rig.phases.begin(), rig.phases.end(), Phase(Phase::installing{0}));
    ASSERT_NE(start, rig.phases.end());
    const std::vector<Phase> installing(start, rig.phases.end());
    // Held reports still publish a phase, so the five reports plus the initial 0 give six
    // installing phases, some of them equal to the one before.
    EXPECT_EQ(installing, (std::vector<Phase>{Phase::installing{0}, Phase::installing{0.15}, Phase::installing{0.15},
                                              Phase::installing{0.35}, Phase::installing{0.35}, Phase::installing{0.35},
                                              Phase::failed{Problem::notAllowed}}));
    // The administrator's answer is reported when it is given, ahead of the failure that follows
    // from it.
    const auto last = std::vector<Tracked>(rig.events.end() - 2, rig.events.end());
    EXPECT_EQ(last, (std::vector<Tracked>{tracked(Event::adminAsked, {{"answer", name("declined")}}),
                                          tracked(Event::installFailed, {{"reason", name("not_allowed")}})}));
}

TEST(InstallerFlow, CancelDuringTheDownloadEndsTheFlowSilently)
{
    // One substitute download ends as soon as it is told to stop. The other ignores the request
    // until its gate opens and then still returns a file, as a download that finishes at the
    // moment of cancelling might.
    for (auto end : {DownloadEnd::whenCancelled, DownloadEnd::afterGate}) {
        Rig rig;
        rig.downloadReports = {{0, 1000}, {370, 1000}};
        rig.downloadEnd = end;
        auto installer = rig.make();
        installer->start();
        // The handle is copied because cancel() clears running(); without the copy there would be
        // nothing left to wait on.
        const Tasks::Handle flow = *installer->running();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.downloads.empty(); }, 5000));

        installer->cancel();
        // Everything here is checked before the event loop turns again: cancel() sends its event,
        // changes the phase and requests the stop by itself, without waiting for the download to
        // react. The percent is 370 of 1000, so 37, taken before the phase changes.
        EXPECT_EQ(rig.events.back(), tracked(Event::cancelled, {{"step", name("download")}, {"percent", count(37)}}));
        EXPECT_EQ(installer->phase(), Phase(Phase::cancelled{}));
        EXPECT_FALSE(installer->running().has_value());
        EXPECT_TRUE(rig.downloads[0].stop.stop_requested());

        // Reports that come after the cancel change nothing.
        const auto eventsAtCancel = rig.events;
        const auto phasesAtCancel = rig.phases.size();
        rig.downloads[0].progress(900, 1000);
        rig.downloads[0].reconnecting();

        if (end == DownloadEnd::afterGate)
            rig.downloads[0].gate->open(); // the download returns its file anyway
        Rig::finish(flow);

        // Comparing with the state at the cancel shows that neither the late reports nor the end
        // of the flow left a trace, and that the interrupted download was not reported as a
        // failure.
        EXPECT_EQ(rig.events, eventsAtCancel);
        EXPECT_EQ(rig.phases.size(), phasesAtCancel);
        EXPECT_EQ(installer->phase(), Phase(Phase::cancelled{}));
        EXPECT_EQ(installer->failedAt(), Step::download);
        EXPECT_EQ(installer->imageSize(), 1000);
        EXPECT_TRUE(rig.installs.empty());
        if (end == DownloadEnd::afterGate) {
            // The file that arrived after the cancel has no owner but the old flow, which must
            // delete it before it ends.
            EXPECT_FALSE(rig.fileExists(0));
        }

        installer->reportClosedEarly();
        // The cancelled screen counts as the download step with 0 percent; the 37 went out with
        // the cancel and is not repeated.
        EXPECT_EQ(rig.events.back(), tracked(Event::closedEarly, {{"step", name("download")}, {"percent", count(0)}}));
    }
}

TEST(InstallerFlow, TryAgainStartsAFreshFlowAndKeepsWhatTheLastOneLeft)
{
    Rig rig;
    rig.downloadReports = {{100, 4000}};
    rig.installError = error(AppInstall::Error(AppInstall::Failure::replace));
    auto installer = rig.make();
    rig.runFlow(*installer);
    ASSERT_EQ(installer->failedAt(), Step::install);
    const Tasks::Handle first = *installer->running();

    rig.events.clear();
    rig.phases.clear();
    // The second flow gets an address that will be refused, so it ends in the download step, while
    // the first failed in the install step. That difference lets the test see when failedAt
    // changes.
    rig.releaseAnswer = [] { return release(QStringLiteral("http://insecure.example.com/i.dmg")); };
    rig.holdRelease = true;
    installer->start();
    EXPECT_FALSE(*installer->running() == first);
    // The asking phase is set inside start(), before the scheduled work runs, so the old failure
    // screen is gone at once.
    EXPECT_EQ(installer->phase(), Phase(Phase::asking{}));
    EXPECT_TRUE(rig.events.empty()) << "opened goes out once per run";
    // failedAt and the size survive the restart and change only when the new flow has something to
    // put in their place. Code that reads them during a later attempt may therefore see the values
    // of an earlier one.
    EXPECT_EQ(installer->failedAt(), Step::install);
    EXPECT_EQ(installer->imageSize(), 4000);

    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.releaseGates.size() == 1; }, 5000));
    installer->reportClosedEarly();
    // Although failedAt still says install, the step is download: outside the failed screen the
    // step comes from the phase alone.
    EXPECT_EQ(rig.events.back(), tracked(Event::closedEarly, {{"step", name("download")}, {"percent", count(0)}}));
    rig.releaseGates[0]->open();
    Rig::finish(*installer->running());
    EXPECT_EQ(installer->phase(), Phase(Phase::failed{Problem::download}));
    EXPECT_EQ(installer->failedAt(), Step::download);
}

// The opened flag is shared with the outside. Once it is set by hand, the flow takes the event as
// sent, so the list holds just the event for the copy already installed.
TEST(InstallerFlow, OpenedIsNotSentAgainWhenTheDelegateSentIt)
{
    Rig rig;
    rig.installed = true;
    auto installer = rig.make();
    installer->setOpened(true);
    rig.runFlow(*installer);
    EXPECT_EQ(rig.events, (std::vector<Tracked>{tracked(Event::alreadyInstalled, {{"version", name("2.1.0")}})}));
}

TEST(InstallerFlow, StartWhileTheOldDownloadRunsLeavesTheOldFlowSilent)
{
    for (auto end : {DownloadEnd::whenCancelled, DownloadEnd::afterGate}) {
        SCOPED_TRACE(int(end));
        Rig rig;
        rig.downloadEnd = end;
        rig.downloadReports = {{250, 1000}};
        auto installer = rig.make();
        installer->start();
        const Tasks::Handle first = *installer->running();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.downloads.size() == 1; }, 5000));

        // A second start without a cancel, then Try again after a cancel: both
        // leave the old download running on its own.
        installer->start();
        // Holds the second flow's handle before the cancel below clears it. The second start()
        // needed no cancel from the caller: it cancels the first flow itself.
        const Tasks::Handle second = *installer->running();
        EXPECT_TRUE(first.isCancelled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.downloads.size() == 2; }, 5000));
        installer->cancel();
        // The third download sends no reports of its own, so its phase stays at 0 of 0 and any
        // influence from the two old ones would be visible.
        rig.downloadReports = {};
        installer->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.downloads.size() == 3; }, 5000));
        ASSERT_EQ(installer->phase(), Phase(Phase::downloading{0, 0, false}));

        // The old downloads report late, before the new one has reported.
        rig.events.clear();
        const auto phasesBefore = rig.phases.size();
        for (int old : {0, 1}) {
            // If this reached the model, the size would become 2000 and, at 45%, milestone 25
            // would be told. The checks below look for exactly these changes.
            rig.downloads[old].progress(900, 2000);
            rig.downloads[old].reconnecting();
        }
        EXPECT_EQ(rig.phases.size(), phasesBefore);
        // The 1000 is what the earlier downloads reported while they were current. The marks, by
        // contrast, were emptied when the third download began.
        EXPECT_EQ(installer->imageSize(), 1000);
        EXPECT_TRUE(installer->marksTold().isEmpty());

        if (end == DownloadEnd::afterGate) {
            rig.downloads[0].gate->open();
            rig.downloads[1].gate->open();
        }
        Rig::finish(first);
        Rig::finish(second);
        // The streamed message is evaluated only when the expectation fails, that is when the list
        // has an element, so front() is not called on an empty list.
        EXPECT_TRUE(rig.events.empty()) << describe(rig.events.front());
        EXPECT_EQ(installer->phase(), Phase(Phase::downloading{0, 0, false}));
        EXPECT_TRUE(rig.installs.empty());
        EXPECT_FALSE(rig.fileExists(0));
        EXPECT_FALSE(rig.fileExists(1));

        // The current flow still runs to its end.
        rig.downloads[2].progress(1000, 1000);
        const Tasks::Handle third = *installer->running();
        // The gated download can be let through to a finished install. The other kind ends only
        // when stopped, so there the third flow is finished by a cancel.
        if (end == DownloadEnd::afterGate) {
            rig.downloads[2].gate->open();
            Rig::finish(third);
            EXPECT_EQ(installer->phase(), Phase(Phase::done{false}));
            EXPECT_FALSE(rig.fileExists(2));
        } else {
            installer->cancel();
            Rig::finish(third);
            EXPECT_EQ(installer->phase(), Phase(Phase::cancelled{}));
        }
    }
}

// Starting anew while the old flow waits at a step without a cancellation
// test: the old flow's answer is dropped without an event or a phase.
TEST(InstallerFlow, FlowReplacedWhileWaitingEndsWithoutATrace)
{
    // Three waiting points, each with two outcomes. Both matter, because after the wait the old
    // flow would otherwise take a different path for each: carry on, report a failure, or announce
    // that the app is installed.
    enum class Held { releaseReturns, releaseFails, isInstalledTrue, isInstalledFalse, installReturns, installFails };
    for (Held held : {Held::releaseReturns, Held::releaseFails, Held::isInstalledTrue, Held::isInstalledFalse,
                      Held::installReturns, Held::installFails}) {
        SCOPED_TRACE(int(held));
        Rig rig;
        rig.holdRelease = held == Held::releaseReturns || held == Held::releaseFails;
        rig.holdIsInstalled = held == Held::isInstalledTrue || held == Held::isInstalledFalse;
        rig.holdInstall = held == Held::installReturns || held == Held::installFails;
        rig.installed = held == Held::isInstalledTrue;
        if (held == Held::releaseFails)
            rig.releaseAnswer = []() -> Installer::Release { throw URLError(URLError::timedOut); };
        if (held == Held::installFails)
            rig.installError = error(AppInstall::Error(AppInstall::Failure::replace));
        auto installer = rig.make();

        installer->start();
        const Tasks::Handle first = *installer->running();
        // Exactly one of the three steps is held in each round, so a sum of 1 means the first flow
        // has arrived at its waiting point, whichever it is.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return rig.releaseGates.size() + rig.isInstalledGates.size() + rig.installs.size() == 1; }, 5000));
        // This is 1 when the first flow waits for its release and 0 otherwise. It tells the first
        // flow's gate from the one the replacing flow adds, which is the last in the list.
        const size_t firstReleaseGates = rig.releaseGates.size();
        // The replacing flow waits for its release for the rest of the test.
        rig.holdRelease = true;
        installer->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.releaseGates.size() == firstReleaseGates + 1; }, 5000));
        const auto eventsBefore = rig.events;
        const auto phaseBefore = installer->phase();

        if (firstReleaseGates == 1)
            rig.releaseGates[0]->open();
        if (!rig.isInstalledGates.empty())
            rig.isInstalledGates[0]->open();
        if (!rig.installs.empty()) {
            // The old install answers and reports progress before it ends. None of this may reach
            // the model: no admin event, and no installing phase over the asking screen of the
            // replacing flow.
            rig.installs[0].answered(Placement::Answer::allowed);
            rig.installs[0].progress(0.9);
            rig.installs[0].gate->open();
        }
        Rig::finish(first);

        EXPECT_EQ(rig.events, eventsBefore);
        EXPECT_EQ(installer->phase(), phaseBefore);
        // Zero installs for the earlier waiting points shows that the old flow stopped there
        // instead of going on to download and install beside its successor.
        EXPECT_EQ(rig.installs.size(), rig.holdInstall ? 1u : 0u);
        if (rig.holdInstall) {
            EXPECT_FALSE(rig.fileExists(0));
        }

        // Let the replacing flow go once the model is gone: it only tidies up.
        const Tasks::Handle second = *installer->running();
        // The second handle was copied first, since it cannot be fetched from the model
        // afterwards. The flow outlives the model and must notice, on waking, that the model is
        // gone before touching it.
        installer.reset();
        rig.releaseGates.back()->open();
        Rig::finish(second);
        EXPECT_EQ(rig.events, eventsBefore);
    }
}

TEST(InstallerFlow, ModelDestroyedWhileDownloadingStopsTheDownload)
{
    Rig rig;
    rig.downloadEnd = DownloadEnd::whenCancelled;
    auto installer = rig.make();
    installer->start();
    const Tasks::Handle flow = *installer->running();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.downloads.empty(); }, 5000));
    // A copy of the record, so its stop token and callbacks can still be used after the model is
    // destroyed.
    const auto download = rig.downloads[0];
    const auto events = rig.events.size();

    installer.reset();
    EXPECT_TRUE(download.stop.stop_requested());
    // A report that arrives after the destruction must be ignored without reaching into the dead
    // model.
    download.progress(10, 100);
    Rig::finish(flow);
    EXPECT_EQ(rig.events.size(), events);
}

// Calls cancel() on every screen where it must do nothing. While asking, a flow is already
// running, yet the call must not stop it: the test goes on only if that flow still reaches the
// install.
TEST(InstallerFlow, CancelActsOnlyWhileDownloading)
{
    Rig rig;
    rig.holdInstall = true;
    auto installer = rig.make();

    installer->cancel(); // language
    installer->confirmLanguage();
    installer->cancel(); // welcome
    installer->start();
    installer->cancel(); // asking
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.installs.empty(); }, 5000));
    installer->cancel(); // installing
    rig.installs[0].gate->open();
    Rig::finish(*installer->running());
    installer->cancel(); // done

    for (const auto &t : rig.events)
        EXPECT_NE(t.event, Event::cancelled);
    EXPECT_EQ(installer->phase(), Phase(Phase::done{false}));
    // An effective cancel clears the handle, so its presence here is further proof that none of
    // the calls took effect.
    EXPECT_TRUE(installer->running().has_value()) << "a flow that ended by itself keeps its handle";
}

// One model is walked through its screens, and the close is reported on each. The report changes
// no state, so it can be repeated in a single run, which a real quit would not do.
TEST(InstallerFlow, ClosedEarlyNamesTheStepAndPercentOfEachScreen)
{
    Rig rig;
    rig.downloadEnd = DownloadEnd::afterGate;
    rig.holdInstall = true;
    auto installer = rig.make();
    const auto closed = [&](const char *step, qint64 percent) {
        return tracked(Event::closedEarly, {{"step", name(step)}, {"percent", count(percent)}});
    };

    installer->reportClosedEarly();
    EXPECT_EQ(rig.events.back(), closed("download", 0)) << "language";
    installer->confirmLanguage();
    installer->reportClosedEarly();
    EXPECT_EQ(rig.events.back(), closed("download", 0)) << "welcome";
    installer->start();
    installer->reportClosedEarly();
    EXPECT_EQ(rig.events.back(), closed("download", 0)) << "asking";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.downloads.empty(); }, 5000));
    rig.downloads[0].progress(300, 1000);
    installer->reportClosedEarly();
    EXPECT_EQ(rig.events.back(), closed("download", 30)) << "downloading";
    rig.downloads[0].gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.installs.empty(); }, 5000));
    installer->reportClosedEarly();
    // Installing counts as 100 because the percent describes the download, not the install.
    // Together with the step, it separates this from a download that stopped midway.
    EXPECT_EQ(rig.events.back(), closed("install", 100)) << "installing";
    rig.installs[0].gate->open();
    Rig::finish(*installer->running());
    const auto events = rig.events.size();
    installer->reportClosedEarly();
    // After done there is nothing to close early, so the call sends nothing and the count of
    // events stays the same.
    EXPECT_EQ(rig.events.size(), events) << "done";
    EXPECT_EQ(installer->phase(), Phase(Phase::done{false}));
}

TEST(InstallerFlow, ConfirmingTheLanguageReportsItKeepsItThenWelcomes)
{
    Rig rig;
    auto installer = rig.make();
    installer->setLanguage(InstallerLanguage::ko);

    installer->confirmLanguage();

    // The suggestion depends on the machine that runs the test, so the expected event is built
    // from the same source instead of fixed text.
    const auto &suggested = InstallerLanguage::suggested();
    EXPECT_EQ(rig.events, (std::vector<Tracked>{tracked(Event::languagePicked,
                                                        {{"language", name("ko")},
                                                         {"suggested", Detail::name(suggested.language.rawValue())},
                                                         {"from", Detail::name(suggested.from)}})}));
    EXPECT_EQ(rig.kept, std::vector<InstallerLanguage>{InstallerLanguage::ko});
    EXPECT_EQ(installer->phase(), Phase(Phase::welcome{}));
    // The order is part of the contract: the choice is reported, then stored, and the welcome
    // screen comes last. Setting the language beforehand leaves no entry in this log.
    EXPECT_EQ(rig.log, (std::vector<std::string>{"language_picked", "keep ko", "welcome"}));
}

TEST(InstallerFlow, StoppingTheWorkDuringTheInstallEndsItQuietlyAndRemovesTheImage)
{
    Rig rig;
    // This install runs until it is asked to stop, so the flow is sure to be inside it when the
    // work is stopped.
    rig.installUntilStopped = true;
    rig.installReports = {0.5};
    auto installer = rig.make();
    installer->start();
    const Tasks::Handle flow = *installer->running();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.installs.empty(); }, 5000));
    ASSERT_TRUE(rig.fileExists(0));
    EXPECT_TRUE(installer->working());
    const auto events = rig.events.size();

    // Unlike cancel(), which does nothing during an install, this stops whatever step is running.
    // It leaves the phase as it was, at 0.5, and sends no event; the flow still deletes its image
    // before it ends.
    installer->stopWork();
    Rig::finish(flow);

    EXPECT_TRUE(rig.installs[0].stop.stop_requested());
    EXPECT_FALSE(installer->working());
    EXPECT_FALSE(rig.fileExists(0)) << "the image goes with the stopped install";
    // A stop is neither a failure nor a success.
    EXPECT_EQ(rig.events.size(), events);
    EXPECT_EQ(installer->phase(), Phase(Phase::installing{0.5}));
}

} // namespace
