/*
 * Brings an Installer to rest in a chosen phase by answering its operations from a shared Script.
 * The constructor hands the model coroutines that read the Script when they run; parse turns text
 * into a Target; reach fills in the Script, starts the model and turns the event loop until the
 * phase matches. The Script must therefore be filled before start is called. Where the scripted
 * download or install throws, holds or returns decides where the model stops.
 */
#include "Stage.h"

#include "values/Failure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <coroutine>

using Phase = Installer::Phase;
using Problem = Installer::Problem;
using Step = Installer::Step;

namespace {

// An operation that has nothing more to say: it never resumes.
struct Hold {
    bool await_ready() const noexcept { return false; }
    // The handle is dropped, so nothing can resume the operation, not even a stop request.
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

// Makes the exception a scripted operation rethrows. reach does not ask for offline here: at the
// download step it makes the release request fail instead, and at the install step it refuses.
std::exception_ptr errorFor(Problem problem)
{
    switch (problem) {
    case Problem::unverified: return std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::unverified));
    case Problem::notOurs: return std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::notOurs));
    case Problem::notAllowed: return std::make_exception_ptr(Placement::NotAllowed{});
    case Problem::download: return std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::download));
    case Problem::replace:
    case Problem::offline: return std::make_exception_ptr(AppInstall::Error(AppInstall::Failure::replace));
    }
    return nullptr;
}

std::optional<Problem> problemNamed(const QString &name)
{
    // The index is cast to Problem, so the names must stand in the order of the enumerators:
    // "notOurs", at index 3, becomes Problem(3).
    static const char *names[] = {"offline", "download", "unverified", "notOurs", "replace", "notAllowed"};
    for (int i = 0; i < int(std::size(names)); ++i) {
        if (name == QLatin1String(names[i]))
            return Problem(i);
    }
    return std::nullopt;
}

} // namespace

// Written by reach and read by the operations as they run. Download and install hold by default,
// so a flow that sets only a report rests in downloading.
struct Stage::Script {
    bool releaseHolds = false;
    bool releaseFails = false;
    bool installed = false;
    std::optional<std::pair<qint64, qint64>> report;
    bool reconnect = false;
    std::exception_ptr downloadError;
    bool downloadHolds = true;
    std::optional<double> installReport;
    std::exception_ptr installError;
    bool installHolds = true;
    // Kept from the download when it begins, so that reportDownload can call it while the download
    // holds.
    std::function<void(qint64, qint64)> progress;
};

Stage::Stage() : m_script(std::make_shared<Script>())
{
    Installer::Work work;
    auto script = m_script;
    work.release = [script](std::stop_token) -> QCoro::Task<Installer::Release> {
        // This is how reach brings about the offline problem.
        if (script->releaseFails)
            throw AppInstall::Error(AppInstall::Failure::download);
        if (script->releaseHolds)
            co_await Hold{};
        co_return Installer::Release{QStringLiteral("2.1.0"), QStringLiteral("2.0.0"),
                                     QStringLiteral("https://downloads.example.com/Ombrel-2.1.0.dmg"), std::nullopt};
    };
    work.isInstalled = [script](QString) -> QCoro::Task<bool> { co_return script->installed; };
    work.download = [script](QUrl, std::function<void(qint64, qint64)> progress, std::function<void()> reconnecting,
                             std::stop_token) -> QCoro::Task<QUrl> {
        script->progress = progress;
        if (script->report)
            progress(script->report->first, script->report->second);
        if (script->reconnect)
            reconnecting();
        if (script->downloadError)
            std::rethrow_exception(script->downloadError);
        if (script->downloadHolds)
            co_await Hold{};
        co_return QUrl(); // nothing on disk to delete
    };
    work.install = [script](QUrl, Installer::Release, std::function<void(double)> progress,
                            std::function<void(Placement::Answer)>, std::stop_token) -> QCoro::Task<void> {
        if (script->installReport)
            progress(*script->installReport);
        if (script->installError)
            std::rethrow_exception(script->installError);
        if (script->installHolds)
            co_await Hold{};
    };
    // These do nothing, so a model driven to done opens no application, trashes nothing and leaves
    // the calling program running.
    work.open = [] {};
    work.trash = [] {};
    work.quit = [] {};
    work.track = [](InstallerAnalytics::Event, InstallerAnalytics::Details) {};
    work.keepLanguage = [](InstallerLanguage) {};
    m_model = std::make_unique<Installer>(std::move(work));
}

Stage::~Stage() = default;

void Stage::setLanguage(InstallerLanguage language)
{
    InstallerLanguage::setCurrent(language);
    m_model->setLanguage(language);
}

void Stage::reportDownload(qint64 received, qint64 total)
{
    // Until a download has begun there is no callback, and the report is dropped.
    if (m_script->progress)
        m_script->progress(received, total);
}

std::optional<Stage::Target> Stage::parse(const QString &text)
{
    const QString name = text.section(':', 0, 0);
    // Later colons stay in the rest: "downloading:1/2:reconnecting" gives "1/2:reconnecting".
    const QString rest = text.section(':', 1);
    Target target;
    if (name == "language" && rest.isEmpty()) {
        target.phase = Phase::language{};
    } else if (name == "welcome" && rest.isEmpty()) {
        target.phase = Phase::welcome{};
    } else if (name == "asking" && rest.isEmpty()) {
        target.phase = Phase::asking{};
    } else if (name == "cancelled" && rest.isEmpty()) {
        target.phase = Phase::cancelled{};
    } else if (name == "done" && (rest.isEmpty() || rest == "alreadyThere")) {
        target.phase = Phase::done{rest == "alreadyThere"};
    } else if (name == "downloading") {
        // These counts stand when the text gives none, as in "downloading" or
        // "downloading:reconnecting".
        Phase::downloading downloading{12'345'678, 48'000'000, false};
        QString counts = rest;
        if (counts == "reconnecting" || counts.endsWith(":reconnecting")) {
            downloading.reconnecting = true;
            // "1/2:reconnecting" loses its last 13 characters and leaves "1/2"; the bare word is
            // removed whole, which leaves no counts to read.
            counts.chop(counts == "reconnecting" ? counts.size() : QString(":reconnecting").size());
        }
        if (!counts.isEmpty()) {
            bool okReceived = false, okTotal = false;
            downloading.received = counts.section('/', 0, 0).toLongLong(&okReceived);
            downloading.total = counts.section('/', 1).toLongLong(&okTotal);
            // Without a slash the total is empty and does not convert, so "5" is refused, as are
            // "5/" and "1/2/3".
            if (!okReceived || !okTotal || counts.count('/') != 1)
                return std::nullopt;
        }
        target.phase = downloading;
        target.failedAt = Step::download;
    } else if (name == "installing") {
        bool ok = false;
        const double fraction = rest.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        target.phase = Phase::installing{fraction};
    } else if (name == "failed") {
        const auto problem = problemNamed(rest.section('@', 0, 0));
        const QString step = rest.section('@', 1);
        if (!problem || (step != "download" && step != "install" && !step.isEmpty()))
            return std::nullopt;
        target.phase = Phase::failed{*problem};
        // A missing step means install: "failed:notOurs" equals "failed:notOurs@install".
        // "failed:offline" parses too, but reach refuses it without "@download".
        target.failedAt = step == "download" ? Step::download : Step::install;
    } else {
        return std::nullopt;
    }
    return target;
}

bool Stage::reach(const Target &target, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    Script &s = *m_script;
    const Phase &phase = target.phase;
    if (phase.is<Phase::language>())
        return true;
    m_model->confirmLanguage();
    if (phase.is<Phase::welcome>())
        return true;

    // The script for one flow, by the phase it should rest in.
    const auto sizeReport = std::pair<qint64, qint64>{target.imageSize, target.imageSize};
    if (phase.is<Phase::asking>()) {
        // Asking is set at once; the release request then never answers.
        s.releaseHolds = true;
        m_model->start();
        // The event loop is not turned here, so the phase must already hold when start returns.
        return m_model->phase() == phase;
    }
    if (const auto *downloading = phase.as<Phase::downloading>()) {
        // Both holds keep their defaults, so the download makes this report and then rests.
        s.report = std::pair{downloading->received, downloading->total};
        s.reconnect = downloading->reconnecting;
    } else if (const auto *installing = phase.as<Phase::installing>()) {
        s.report = sizeReport;
        // The download has to return before the install can run; installHolds then keeps the model
        // at the scripted fraction.
        s.downloadHolds = false;
        s.installReport = installing->fraction;
    } else if (const auto *done = phase.as<Phase::done>()) {
        // isInstalled answers with this. Both holds are cleared below, so a flow that downloads
        // and installs runs to its end.
        s.installed = done->alreadyThere;
        s.report = sizeReport;
        s.downloadHolds = false;
        s.installHolds = false;
    } else if (const auto *failed = phase.as<Phase::failed>()) {
        if (target.failedAt == Step::download) {
            if (failed->problem == Problem::offline)
                s.releaseFails = true;
            else if (failed->problem == Problem::download)
                s.downloadError = errorFor(Problem::download);
            else
                return fail(QStringLiteral("only offline and download failures happen at the download step"));
        } else {
            if (failed->problem == Problem::offline)
                return fail(QStringLiteral("an offline failure happens only at the download step"));
            s.report = sizeReport;
            s.downloadHolds = false;
            s.installError = errorFor(failed->problem);
        }
    } else if (phase.is<Phase::cancelled>()) {
        // Cancelling needs a download under way, so this one reports and holds like downloading;
        // cancel is called once that phase is reached.
        s.report = std::pair<qint64, qint64>{12'345'678, target.imageSize};
    }

    m_model->start();
    const auto arrived = [&] {
        if (phase.is<Phase::cancelled>())
            return m_model->phase().is<Phase::downloading>();
        return m_model->phase() == phase;
    };
    // Bounds the wait at five seconds, checked between turns of the event loop. A phase that
    // already matches skips the loop.
    const QDeadlineTimer deadline(5000);
    while (!arrived() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!arrived())
        return fail(QStringLiteral("the model did not reach the phase"));
    if (phase.is<Phase::cancelled>())
        m_model->cancel();
    // For cancelled this is the first comparison with the target itself, since the loop waited
    // only for downloading.
    return m_model->phase() == phase || (phase.is<Phase::installing>() && m_model->phase().is<Phase::installing>());
}
