// The live operations against real files, the real stand-in programs and a
// real HTTPS server.

#include "AppRig.h"

#include "live/LiveParts.h"
#include "live/LiveWork.h"
#include "pipeline/Leftovers.h"
#include "platform/files/FileOperations.h"
#include "platform/system/Defaults.h"
#include "platform/system/RunningApplications.h"
#include "support/Await.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using AppTest::Rig;
using TestSupport::await;

namespace {

class LiveWorkTest : public ::testing::Test {
protected:
    Rig rig;
    AppSettings settings = rig.settings();
    InstallerAnalytics::Client analytics{std::nullopt};
    int quits = 0;
    Installer::Work work = LiveWork::make(settings, analytics, [this] { ++quits; });
};

} // namespace

TEST_F(LiveWorkTest, EachReleaseRequestHasASessionOfItsOwnAndFailuresPassThrough)
{
    int sessions = 0;
    auto made = settings.releaseSession;
    settings.releaseSession = [&] {
        ++sessions;
        return made();
    };
    work = LiveWork::make(settings, analytics, [] {});
    rig.serveRelease();
    for (int i = 0; i < 2; ++i) {
        auto fetching = work.release({});
        EXPECT_EQ(await(std::move(fetching)).latest, Rig::version);
    }
    EXPECT_EQ(sessions, 2);

    // A failure comes through as the pipeline threw it (the real waits
    // between attempts are seconds long, so the request is stopped).
    std::stop_source stop;
    auto stopped = work.release(stop.get_token());
    stop.request_stop();
    EXPECT_ANY_THROW(await(std::move(stopped)));
}

TEST_F(LiveWorkTest, DownloadReportsReceivedOfTotalAndGivesTheFile)
{
    rig.serveRelease();
    QList<std::pair<qint64, qint64>> reports;
    int reconnects = 0;
    auto downloading = work.download(rig.server.url(Rig::imagePath),
                                     [&](qint64 received, qint64 total) { reports.append({received, total}); },
                                     [&] { ++reconnects; }, {});
    const QUrl file = await(std::move(downloading));
    // The last report may still be on its way to this thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const qint64 size = QFileInfo(rig.image()).size();
    EXPECT_EQ(QFileInfo(file.toLocalFile()).size(), size);
    ASSERT_FALSE(reports.isEmpty());
    for (const auto &[received, total] : reports) {
        EXPECT_GE(received, 0);
        EXPECT_LE(received, total);
    }
    EXPECT_EQ(reports.last(), std::make_pair(size, size));
    EXPECT_EQ(reconnects, 0);
    QFile::remove(file.toLocalFile());
}

TEST_F(LiveWorkTest, OpenStartsTheInstalledApplicationAndToleratesItsAbsence)
{
    work.open(); // nothing installed: nothing is reported, nothing thrown

    rig.installSample(QStringLiteral("1.4.0"));
    work.open();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const auto &app : RunningApplication::withBundleIdentifier(QStringLiteral("com.veltrox.ombrel")))
            if (app.bundlePath() == rig.installedApp())
                return true;
        return false;
    }));
}

TEST_F(LiveWorkTest, TrashMovesTheInstallersBundleFromWhereItIsWhenCalled)
{
    // The installer's location as the system reports it at each moment.
    auto where = std::make_shared<QString>(rig.installerBundle());
    settings.ownBundle = [where] { return QUrl::fromLocalFile(*where); };
    work = LiveWork::make(settings, analytics, [] {});

    // Moved after the operations were made: the move counts.
    const QString moved = rig.path(QStringLiteral("Elsewhere/Ombrel Installer 2.app"));
    ASSERT_TRUE(QDir().mkpath(rig.path(QStringLiteral("Elsewhere"))));
    ASSERT_TRUE(QDir().rename(rig.installerBundle(), moved));
    *where = moved;
    // An installer left at the old place is not the one running: it stays.
    ASSERT_TRUE(QDir().mkpath(rig.installerBundle() + QStringLiteral("/Contents")));
    ASSERT_TRUE(QFile::copy(moved + QStringLiteral("/Contents/Info.plist"),
                            rig.installerBundle() + QStringLiteral("/Contents/Info.plist")));

    work.trash();
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_TRUE(QFileInfo::exists(rig.installerBundle()));
    EXPECT_TRUE(QFileInfo::exists(rig.trash() + QStringLiteral("/Ombrel Installer 2.app/Contents/Info.plist")));
}

TEST_F(LiveWorkTest, QuitTrackAndKeepLanguageForward)
{
    work.quit();
    EXPECT_EQ(quits, 1);

    work.keepLanguage(InstallerLanguage::ja);
    EXPECT_EQ(Defaults::suite(QStringLiteral("com.veltrox.ombrel"))->string(QStringLiteral("language")),
              QStringLiteral("ja"));

    InstallerAnalytics::Client sending(Defaults::suite(QStringLiteral("com.veltrox.ombrel")), rig.trustingSession(),
                                       settings.captureEndpoint, settings.projectKey);
    Installer::Work tracked = LiveWork::make(settings, sending, [] {});
    tracked.track(InstallerAnalytics::Event::appOpened, {});
    ASSERT_TRUE(rig.server.waitForAnswered(1));
    EXPECT_EQ(rig.eventNames(), QStringList{QStringLiteral("app_opened")});
}

TEST_F(LiveWorkTest, EndingStopsFinishingLeftoversAndALaterStartFinishesThem)
{
    // An ended run's volume, whose detach a stand-in for the image tool holds
    // for as long as the test wants (it never lets go).
    const QString run = rig.temporary() + u'/' + FileOperations::uniqueName(QStringLiteral("Ombrel-run-"));
    const QString mountPoint = run + u'/' + FileOperations::uniqueName(QStringLiteral("Ombrel-mount-"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QString started = rig.path(QStringLiteral("started"));
    const QString held = rig.path(QStringLiteral("held"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(started).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
    const QString standIn = rig.path(QStringLiteral("hdiutil"));
    TestFiles::write(standIn, "#!/bin/sh\necho detaching > '" + QFile::encodeName(started) + "'\nread line < '"
                                  + QFile::encodeName(held) + "'\n");
    QFile::setPermissions(standIn, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    settings.programs.hdiutil = standIn;

    auto parts = std::make_unique<LiveParts>(settings);
    {
        // Blocks until the stand-in has begun the detach.
        QFile signal(started);
        ASSERT_TRUE(signal.open(QIODevice::ReadOnly));
        EXPECT_EQ(signal.readLine().trimmed(), "detaching");
    }
    // What the program does as it ends: it must not wait for the stand-in.
    parts.reset();
    EXPECT_TRUE(QFileInfo::exists(mountPoint)) << "left for a later start";

    Leftovers::finishTemporary(rig.temporary(), AppInstall::Programs::deployment().hdiutil);
    EXPECT_FALSE(QFileInfo::exists(run));
}
