// The analytics values the installer's behaviour is fixed to, which every
// other test replaces with its own: the capture address and the 10 s time-out.

#include "analytics/InstallerAnalytics.h"
#include "platform/system/Defaults.h"
#include "support/NetworkFixture.h"
#include "support/ScopedVariable.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using Reply = TestSupport::HttpsServer::Reply;
using namespace std::chrono_literals;

TEST(FixedValues, TheCaptureEndpointIsTheCaptureHostsEventPath)
{
    const QUrl &endpoint = InstallerAnalytics::endpoint();
    EXPECT_TRUE(endpoint.isValid());
    EXPECT_EQ(endpoint.path(), "/i/v0/e/");
    EXPECT_FALSE(endpoint.hasQuery());
    EXPECT_FALSE(endpoint.host().isEmpty());
}

// The one test that waits out a real time-out: an analytics request to a
// server that never answers ends after 10 s, not before and not much later.
TEST_F(NetworkTest, AnAnalyticsRequestEndsAfterTenSeconds)
{
    QTemporaryDir config;
    std::optional<TestSupport::ScopedVariable> configFolder(std::in_place, "XDG_CONFIG_HOME", config.path());
    Reply silent = Reply::ok("{}");
    silent.stallAfter = 0;
    server.script("/i/v0/e/", {silent});
    UrlSession::Configuration patient = trusting();
    patient.timeoutForRequest = std::chrono::hours(1);
    InstallerAnalytics::Client client(Defaults::suite("com.example.analytics"), makeSession(patient),
                                      server.url("/i/v0/e/"), "phc_testkey");
    configFolder.reset();

    QElapsedTimer clock;
    clock.start();
    client.track(InstallerAnalytics::Event::opened);
    while (client.inFlight() > 0 && clock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(client.inFlight(), 0);
    EXPECT_GE(clock.elapsed(), 9500);
    EXPECT_LT(clock.elapsed(), 12500);
    EXPECT_EQ(server.count("/i/v0/e/"), 1);
}
