/*
 * Builds the record of operations the model calls, each a small callable holding its own copies of
 * the settings it needs. The long operations start a coroutine that hands the work to the install
 * pipeline, with blocking calls moved to a background thread. The installed check, the download
 * and the install first wait for this run's mark, through a shared future they all copy; the
 * release request does not. The remaining operations are plain calls.
 */
#include "live/LiveWork.h"

#include "pipeline/BundleChecks.h"
#include "pipeline/Download.h"
#include "pipeline/SystemProgram.h"
#include "pipeline/InstallSequence.h"
#include "pipeline/ReleaseRequest.h"
#include "pipeline/TrashInstaller.h"
#include "runtime/Tasks.h"

#include <QPointer>

namespace LiveWork {

namespace {

// The operations are coroutines of their own with everything they use passed
// by value, so none of them depends on the callable object that started it.

// What ended runs left in the Applications folder is set aside, and this run
// marked there, before anything touches the folders.
QCoro::Task<> settled(Running running)
{
    // Without a future there is no mark to wait for, and waiting on an invalid one is undefined.
    if (!running.valid())
        co_return;
    // The wait blocks, so it runs in the background. It is wait() and not get(): if marking
    // failed, the stored exception is not rethrown here and the operation goes on.
    auto waiting = Tasks::background([running] { running.wait(); });
    co_await waiting;
}

QCoro::Task<InstallerRelease> fetchRelease(QString server, UrlSession::Configuration configuration,
                                           std::stop_token stop)
{
    // A session of its own for every request: nothing carries over between tries.
    UrlSession session(std::move(configuration));
    // Awaited here instead of handing the task back, because the session is a local of this
    // coroutine and has to live until the request ends.
    auto fetching = Placement::latestRelease(server, session, std::move(stop));
    co_return co_await fetching;
}

QCoro::Task<bool> checkInstalled(QUrl applications, QString wanted, QString spctl, Running running)
{
    auto settling = settled(std::move(running));
    co_await settling;
    // The check is a blocking call, so it runs in the background with copies of its arguments.
    auto checking = Tasks::background(
        [applications, wanted, spctl] { return AppInstall::hasCurrentCopy(applications, wanted, spctl); });
    co_return co_await checking;
}

// The session is the one argument taken by reference, as all downloads share it; it has to outlive
// the download.
QCoro::Task<QUrl> downloadImage(QUrl from, AppInstall::DownloadSession &session,
                                std::vector<std::chrono::milliseconds> delays,
                                std::function<void(qint64, qint64)> progress, std::function<void()> reconnecting,
                                std::stop_token stop, Running running)
{
    auto settling = settled(std::move(running));
    co_await settling;
    // Turns the pipeline's progress value into the two numbers, received and total, that the
    // model's callback takes.
    auto told = [progress = std::move(progress)](AppInstall::DownloadProgress reported) {
        const auto [received, total] = AppInstall::receivedOfTotal(reported);
        progress(received, total);
    };
    auto downloading = AppInstall::download(from, session, std::move(delays), std::move(reconnecting),
                                            std::move(told), std::move(stop));
    co_return co_await downloading;
}

QCoro::Task<> installImage(QUrl image, InstallerRelease release, QUrl applications,
                           Placement::AdminPrograms administrator, std::function<void(double)> progress,
                           std::function<void(Placement::Answer)> answered, std::stop_token stop,
                           AppInstall::Programs programs, Running running)
{
    auto settling = settled(std::move(running));
    co_await settling;
    // The signature check is built from the same spctl program that the installed check uses.
    auto installing = Placement::install(std::move(image), std::move(release), std::move(applications),
                                         std::move(administrator), AppInstall::signatureCheck(programs.spctl),
                                         std::move(progress), std::move(answered), std::move(stop), programs);
    co_await installing;
}

} // namespace

Installer::Work make(const AppSettings &settings, InstallerAnalytics::Client &analytics, std::function<void()> quit,
                     Running running)
{
    // The operations run long after this call, so they capture these copies and not the settings
    // object.
    const QString server = settings.server;
    const QUrl applications = settings.applications;
    const QUrl app = AppInstall::installedApp(applications);
    const QString openProgram = settings.openProgram;
    const Placement::AdminPrograms administrator = settings.administrator;
    const AppInstall::Programs programs = settings.programs;
    const auto releaseSession = settings.releaseSession;
    const auto downloadSession = settings.downloadSession;
    const auto delays = settings.retryDelays;
    const auto ownBundle = settings.ownBundle;
    // Becomes null when the client is destroyed; work.track then drops the event.
    const QPointer<InstallerAnalytics::Client> client(&analytics);

    Installer::Work work;
    // The configuration is asked for at each call, so a repeated request gets a new one along with
    // its new session.
    work.release = [server, releaseSession](std::stop_token stop) {
        return fetchRelease(server, releaseSession(), std::move(stop));
    };
    work.isInstalled = [applications, spctl = programs.spctl, running](QString wanted) {
        return checkInstalled(applications, std::move(wanted), spctl, running);
    };
    // The session is asked for when a download starts, not when the record is made, so nothing
    // creates it before it is needed here.
    work.download = [downloadSession, delays, running](QUrl from, std::function<void(qint64, qint64)> progress,
                                                       std::function<void()> reconnecting, std::stop_token stop) {
        return downloadImage(std::move(from), downloadSession(), delays, std::move(progress), std::move(reconnecting),
                             std::move(stop), running);
    };
    work.install = [applications, administrator, programs, running](QUrl image, InstallerRelease release,
                                                                    std::function<void(double)> progress,
                                                                    std::function<void(Placement::Answer)> answered,
                                                                    std::stop_token stop) {
        return installImage(std::move(image), std::move(release), applications, administrator, std::move(progress),
                            std::move(answered), std::move(stop), programs, running);
    };
    work.open = [openProgram, app] {
        // Whether it opened is not reported: the done screen goes on regardless.
        AppInstall::run(openProgram, {app.toLocalFile()});
    };
    // The bundle's address is looked up when the operation runs, so a bundle moved since the
    // record was made is found where it is then.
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
