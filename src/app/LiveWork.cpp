#include "app/LiveWork.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/SystemProgram.h"
#include "pipeline/InstallSequence.h"
#include "pipeline/ReleaseRequest.h"
#include "pipeline/TrashInstaller.h"
#include "runtime/ContinuousClock.h"
#include "runtime/Tasks.h"

#include <QPointer>

#include <cmath>

namespace LiveWork {

namespace {

// The operations are coroutines of their own with everything they use passed
// by value, so none of them depends on the callable object that started it.

QCoro::Task<InstallerRelease> fetchRelease(QString server, UrlSession::Configuration configuration,
                                           std::stop_token stop)
{
    // A session of its own for every request: nothing carries over between tries.
    UrlSession session(std::move(configuration));
    auto fetching = Placement::latestRelease(server, session, std::move(stop));
    co_return co_await fetching;
}

QCoro::Task<bool> checkInstalled(QUrl applications, QString wanted)
{
    auto checking = Tasks::background([applications, wanted] { return hasCurrentCopy(applications, wanted); });
    co_return co_await checking;
}

QCoro::Task<QUrl> downloadImage(QUrl from, AppInstall::DownloadSession &session,
                                std::vector<std::chrono::milliseconds> delays,
                                std::function<void(qint64, qint64)> progress, std::function<void()> reconnecting,
                                std::stop_token stop)
{
    // A report of the request that just failed can still be queued when the
    // download says it reconnects; delivered then, it would clear the
    // reconnecting note for the whole pause. No request runs during a pause,
    // so every report that arrives in one is such a late report.
    struct Pauses {
        std::vector<std::chrono::milliseconds> delays;
        size_t taken = 0;
        qint64 quietUntil = 0;
    };
    auto pauses = std::make_shared<Pauses>(Pauses{delays});
    auto adapter = [progress = std::move(progress), pauses](AppInstall::DownloadProgress reported) {
        if (ContinuousClock::nowMilliseconds() < pauses->quietUntil)
            return;
        const auto [received, total] = receivedOfTotal(reported);
        progress(received, total);
    };
    auto announce = [reconnecting = std::move(reconnecting), pauses] {
        if (!pauses->delays.empty()) {
            const auto pause = pauses->delays[std::min(pauses->taken, pauses->delays.size() - 1)];
            // A little short of the pause, in case its timer ends it early.
            pauses->quietUntil = ContinuousClock::nowMilliseconds() + pause.count() * 9 / 10;
        }
        ++pauses->taken;
        reconnecting();
    };
    auto downloading = AppInstall::download(from, session, std::move(delays), std::move(announce),
                                            std::move(adapter), std::move(stop));
    co_return co_await downloading;
}

QCoro::Task<> installImage(QUrl image, InstallerRelease release, QUrl applications,
                           std::function<void(double)> progress, std::function<void(Placement::Answer)> answered)
{
    auto installing = Placement::install(std::move(image), std::move(release), std::move(applications),
                                         &AppInstall::isSigned, std::move(progress), std::move(answered));
    co_await installing;
}

} // namespace

QUrl installedApp(const QUrl &applications)
{
    QString folder = applications.toLocalFile();
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return QUrl::fromLocalFile(folder + QStringLiteral("/Ombrel.app"));
}

std::pair<qint64, qint64> receivedOfTotal(const AppInstall::DownloadProgress &progress)
{
    const qint64 total = progress.size;
    const double product = double(total) * progress.done;
    if (!(product > 0)) // also not a number
        return {0, total};
    // double(total) may round up past the largest 64-bit value; only a
    // product below it converts safely.
    if (!(product < double(total)))
        return {total, total};
    return {std::min(qint64(product), total), total};
}

bool hasCurrentCopy(const QUrl &applications, const QString &wanted)
{
    const QUrl candidate = installedApp(applications);
    const std::optional<QString> version = AppInstall::bundleVersion(candidate);
    if (!version)
        return false;
    if (AppInstall::compareVersions(*version, wanted) < 0)
        return false;
    return AppInstall::isSigned(candidate);
}

Installer::Work make(const AppSettings &settings, InstallerAnalytics::Client &analytics, std::function<void()> quit)
{
    const QString server = settings.server;
    const QUrl applications = settings.applications;
    const QUrl app = installedApp(applications);
    const QString openProgram = settings.openProgram;
    const auto releaseSession = settings.releaseSession;
    const auto downloadSession = settings.downloadSession;
    const auto delays = settings.retryDelays;
    const auto ownBundle = settings.ownBundle;
    const QPointer<InstallerAnalytics::Client> client(&analytics);

    Installer::Work work;
    work.release = [server, releaseSession](std::stop_token stop) {
        return fetchRelease(server, releaseSession(), std::move(stop));
    };
    work.isInstalled = [applications](QString wanted) { return checkInstalled(applications, std::move(wanted)); };
    work.download = [downloadSession, delays](QUrl from, std::function<void(qint64, qint64)> progress,
                                              std::function<void()> reconnecting, std::stop_token stop) {
        return downloadImage(std::move(from), downloadSession(), delays, std::move(progress), std::move(reconnecting),
                             std::move(stop));
    };
    work.install = [applications](QUrl image, InstallerRelease release, std::function<void(double)> progress,
                                  std::function<void(Placement::Answer)> answered) {
        return installImage(std::move(image), std::move(release), applications, std::move(progress),
                            std::move(answered));
    };
    work.open = [openProgram, app] {
        // Whether it opened is not reported: the done screen goes on regardless.
        AppInstall::run(openProgram, {app.toLocalFile()});
    };
    work.trash = [ownBundle] { Placement::trashInstaller(ownBundle()); };
    work.quit = std::move(quit);
    work.track = [client](InstallerAnalytics::Event event, InstallerAnalytics::Details details) {
        if (client)
            client->track(event, details);
    };
    work.keepLanguage = [](InstallerLanguage language) { InstallerLanguage::keep(language); };
    return work;
}

} // namespace LiveWork
