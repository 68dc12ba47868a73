// A whole install behind an HTTP proxy named in the environment: the model
// and the live operations against the rig's server, with a real CONNECT
// proxy in between, unless no_proxy names the server.

#include "AppRig.h"

#include "core/Installer.h"
#include "live/LiveWork.h"
#include "pipeline/BundleChecks.h"
#include "platform/system/Defaults.h"
#include "support/ConnectProxy.h"
#include "support/ScopedVariable.h"

#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using AppTest::Rig;
using TestSupport::ConnectProxy;
using TestSupport::ScopedVariable;
using Phase = Installer::Phase;

namespace {

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.serveRelease();
        // The release is asked for by name and the image (the address the
        // release gives) by address, so the proxy's log tells their tunnels apart.
        settings.server = QStringLiteral("https://localhost:%1").arg(rig.server.port());
    }

    // Runs an install from the start; whether it finished.
    bool installs() { return installs(analytics); }
    bool installs(InstallerAnalytics::Client &client)
    {
        Installer installer(LiveWork::make(settings, client, [] {}));
        installer.start();
        const bool ended = QTest::qWaitFor(
            [&] { return installer.phase().is<Phase::done>() || installer.phase().is<Phase::failed>(); }, 60000);
        return ended && installer.phase().is<Phase::done>();
    }

    QString byName() const { return QStringLiteral("localhost:%1").arg(rig.server.port()); }
    QString byAddress() const { return QStringLiteral("127.0.0.1:%1").arg(rig.server.port()); }

    Rig rig;
    AppSettings settings = rig.settings();
    InstallerAnalytics::Client analytics{std::nullopt};
    ConnectProxy proxy;
    ScopedVariable httpsProxy{"https_proxy", proxy.address()};
    ScopedVariable noProxy{"no_proxy", QString()};
};

} // namespace

TEST_F(ProxyTest, TheReleaseAndTheImageComeThroughTheProxy)
{
    ASSERT_TRUE(installs());
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(rig.installedApp())));
    QStringList tunnels = proxy.tunnels();
    tunnels.removeDuplicates();
    tunnels.sort();
    EXPECT_EQ(tunnels, QStringList({byAddress(), byName()}));
    EXPECT_EQ(rig.server.count("/api/app"), 1);
    EXPECT_EQ(rig.server.count(Rig::imagePath), 1);
    EXPECT_EQ(rig.leftovers(), QStringList());
}

TEST_F(ProxyTest, NoProxyNamingTheServerTakesBothOutOfTheProxy)
{
    noProxy.set(QStringLiteral("localhost,127.0.0.1"));
    ASSERT_TRUE(installs());
    EXPECT_TRUE(AppInstall::isSigned(QUrl::fromLocalFile(rig.installedApp())));
    EXPECT_EQ(proxy.tunnels(), QStringList());
    EXPECT_EQ(rig.server.count(Rig::imagePath), 1);
}

TEST_F(ProxyTest, AProxyThatWillNotTunnelTheImageFailsTheDownloadWithItsNetworkCode)
{
    // The release and analytics by name, directly; the image through a
    // proxy that will not open its tunnel.
    noProxy.set(QStringLiteral("localhost"));
    QUrl endpoint = settings.captureEndpoint;
    endpoint.setHost(QStringLiteral("localhost"));
    InstallerAnalytics::Client sending(Defaults::suite(QStringLiteral("com.veltrox.ombrel")), rig.trustingSession(),
                                       endpoint, settings.projectKey);
    struct Case {
        ConnectProxy::Answer answer;
        QString reason;
    };
    const Case cases[] = {
        {ConnectProxy::Answer::refuse, QStringLiteral("network_-1004")},
        {ConnectProxy::Answer::askForCredentials, QStringLiteral("network_-1013")},
    };
    for (const Case &c : cases) {
        ConnectProxy unwilling(c.answer);
        httpsProxy.set(unwilling.address());
        const qsizetype before = rig.events().size();
        EXPECT_FALSE(installs(sending)) << c.reason.toStdString();
        EXPECT_FALSE(unwilling.tunnels().isEmpty());
        QString reason;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (const auto &event : rig.events().mid(before))
                if (event.event == QLatin1String("download_failed"))
                    reason = event.properties.value(QLatin1String("reason")).toString();
            return !reason.isEmpty();
        }));
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(rig.server.count(Rig::imagePath), 0);
    EXPECT_FALSE(QFileInfo::exists(rig.installedApp()));
    EXPECT_EQ(rig.leftovers(), QStringList());
}
