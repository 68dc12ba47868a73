// Ending the program: the early-close report, the short wait for analytics
// requests in flight, and the second request that ends it at once.

#include "AppRig.h"

#include "live/LiveWork.h"
#include "app/Termination.h"

#include "platform/plist/PropertyList.h"
#include "platform/system/Defaults.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLockFile>

#include <gtest/gtest.h>

using AppTest::Rig;

namespace {

class TerminationTest : public ::testing::Test {
protected:
    Rig rig;
    AppSettings settings = rig.settings();

    struct Program {
        std::unique_ptr<InstallerAnalytics::Client> analytics;
        std::unique_ptr<Installer> model;
        std::unique_ptr<Termination> termination;
        int ends = 0;
        qint64 endedAt = -1; // ms after the clock below started
        QElapsedTimer clock;
    };

    // A model wired to the live operations, with analytics on or off.
    std::unique_ptr<Program> program(bool analyticsOn)
    {
        auto p = std::make_unique<Program>();
        p->analytics = std::make_unique<InstallerAnalytics::Client>(
            analyticsOn ? settings.defaults() : std::nullopt, rig.trustingSession(), settings.captureEndpoint,
            settings.projectKey);
        Program *raw = p.get();
        p->termination = std::make_unique<Termination>(*p->analytics, [raw] {
            ++raw->ends;
            if (raw->endedAt < 0)
                raw->endedAt = raw->clock.elapsed();
        });
        p->model = std::make_unique<Installer>(
            LiveWork::make(settings, *p->analytics, [raw] { raw->termination->terminate(); }));
        p->termination->setModel(p->model.get());
        p->clock.start();
        return p;
    }

    // Turns the event loop until the program ended or the time is up.
    static void runUntilEnded(Program &p, int limitMs = 5000)
    {
        QElapsedTimer waited;
        waited.start();
        while (p.ends == 0 && waited.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    static void turnFor(int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    void captureNeverAnswers()
    {
        TestSupport::HttpsServer::Reply stall = TestSupport::HttpsServer::Reply::ok("{}");
        stall.stallAfter = 0;
        rig.server.script(Rig::capturePath, {stall});
    }
};

} // namespace

TEST_F(TerminationTest, ACaptureEndpointThatNeverAnswersHoldsTheProgramForTheGraceOnly)
{
    captureNeverAnswers();
    auto p = program(true);
    p->model->work().quit();
    EXPECT_EQ(p->ends, 0); // answered later
    EXPECT_TRUE(p->termination->quitting());
    runUntilEnded(*p);
    EXPECT_EQ(p->ends, 1);
    // Ended by the grace, not by a later wait (a busy machine may deliver
    // the grace's end late, not a whole grace late).
    EXPECT_GE(p->endedAt, Termination::grace.count());
    EXPECT_LT(p->endedAt, 2 * Termination::grace.count());

    const auto events = rig.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].event, QStringLiteral("closed_early"));
    EXPECT_EQ(events[0].properties.value("step").toString(), QStringLiteral("download"));
    EXPECT_EQ(events[0].properties.value("percent").toInt(-1), 0);
}

TEST_F(TerminationTest, WithoutAnIdentifierTheProgramEndsAtOnceAndSendsNothing)
{
    auto p = program(false);
    p->termination->terminate();
    EXPECT_EQ(p->ends, 1);
    turnFor(300);
    EXPECT_EQ(rig.server.count(Rig::capturePath), 0);
}

TEST_F(TerminationTest, ASecondRequestDuringTheWaitEndsTheProgramAtOnce)
{
    captureNeverAnswers();
    auto p = program(true);
    EXPECT_EQ(p->termination->shouldTerminate(), Termination::Reply::later);
    turnFor(200);
    EXPECT_EQ(p->ends, 0);
    EXPECT_EQ(p->termination->shouldTerminate(), Termination::Reply::now);
    p->termination->terminate();
    EXPECT_EQ(p->ends, 1); // at once, within the call
    // The wait ending later does not end it twice; no second report went out.
    turnFor(1700);
    EXPECT_EQ(p->ends, 1);
    EXPECT_EQ(rig.server.count(Rig::capturePath), 1);
}

TEST_F(TerminationTest, AnsweredRequestsEndTheWaitAndADoneInstallReportsNoEarlyClose)
{
    auto p = program(true);
    // Drive the model to done through a record whose copy is already there.
    Installer::Work instant = p->model->work();
    instant.release = [](std::stop_token) -> QCoro::Task<InstallerRelease> {
        co_return InstallerRelease{QStringLiteral("1.0"), QStringLiteral("1.0"), QStringLiteral("https://x/y"), {}};
    };
    instant.isInstalled = [](QString) -> QCoro::Task<bool> { co_return true; };
    Installer model(instant);
    qint64 inFlightAtEnd = -1;
    Termination termination(*p->analytics, [&] {
        ++p->ends;
        if (p->endedAt < 0) {
            p->endedAt = p->clock.elapsed();
            inFlightAtEnd = p->analytics->inFlight();
        }
    });
    termination.setModel(&model);
    model.confirmLanguage();
    model.start();
    for (int i = 0; i < 200 && !model.phase().is<Installer::Phase::done>(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(model.phase().is<Installer::Phase::done>());

    const qint64 asked = p->clock.elapsed();
    termination.terminate();
    runUntilEnded(*p);
    EXPECT_EQ(p->ends, 1);
    // The answers end the wait: it runs to the grace only while one is still
    // missing (a busy machine may take that long over them).
    EXPECT_TRUE(p->endedAt - asked < Termination::grace.count() || inFlightAtEnd > 0)
        << p->endedAt - asked << " ms, " << inFlightAtEnd << " in flight";
    EXPECT_FALSE(rig.eventNames().contains(QStringLiteral("closed_early")));
}

// A language still waiting for another writer's lock when the program is
// asked to end: the end waits for it, within the same grace as analytics.
TEST_F(TerminationTest, QuittingWaitsForSettingsStillBeingWrittenWithinTheGrace)
{
    const QString suite = settings.defaults()->filePath();
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "the lock is released" : "the lock stays held");
        QFile::remove(suite);
        QLockFile other(suite + ".lock");
        ASSERT_TRUE(other.lock());
        auto p = program(false); // analytics off: only the write is waited for
        p->model->work().keepLanguage(InstallerLanguage::ja);

        std::optional<QVariantMap> writtenAtEnd;
        qint64 pendingAtEnd = -1;
        Termination termination(*p->analytics, [&] {
            ++p->ends;
            p->endedAt = p->clock.elapsed();
            writtenAtEnd = PropertyList::readDictionaryFile(suite);
            pendingAtEnd = Defaults::pendingWrites();
        });
        EXPECT_EQ(termination.shouldTerminate(), Termination::Reply::later);
        if (released) {
            // The end waits, and so does the write, for the lock: released
            // now, the write goes on within the grace however busy the
            // machine is.
            EXPECT_EQ(Defaults::pendingWrites(), 1);
            other.unlock();
        }
        runUntilEnded(*p);
        ASSERT_EQ(p->ends, 1);
        if (released) {
            // Ended once the language was in the file.
            ASSERT_TRUE(writtenAtEnd);
            EXPECT_EQ(writtenAtEnd->value("language"), QStringLiteral("ja"));
            EXPECT_EQ(pendingAtEnd, 0);
        } else {
            // Ended at the grace, the write still waiting for the lock.
            EXPECT_GE(p->endedAt, Termination::grace.count());
            EXPECT_FALSE(writtenAtEnd);
            EXPECT_EQ(pendingAtEnd, 1);
            other.unlock();
            ASSERT_TRUE(Defaults::waitForWrites(QDeadlineTimer(60000)));
        }
    }
}
