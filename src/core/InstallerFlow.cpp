// The install flow: the model's public operations, the flow that one press of
// Install starts, the callbacks the operations report through, and the events
// every step sends.

#include "core/Installer.h"

#include "platform/files/FileOperations.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

using InstallerAnalytics::Detail;
using InstallerAnalytics::Event;

// What one flow keeps for itself. Its download's progress callback shares the
// total cell with it.
struct Installer::Flow {
    // Default until start() copies in the token of the task's handle; a default token reports no
    // stop.
    std::stop_token stop;
    // Bytes of the whole image as last reported, read again for the size in the finished event.
    qint64 total = 0;
};

void Installer::track(Event event, InstallerAnalytics::Details details)
{
    m_work.track(event, std::move(details));
}

void Installer::confirmLanguage()
{
    const auto &suggested = InstallerLanguage::suggested();
    track(Event::languagePicked, {{QStringLiteral("language"), Detail::name(m_language.rawValue())},
                                  {QStringLiteral("suggested"), Detail::name(suggested.language.rawValue())},
                                  {QStringLiteral("from"), Detail::name(suggested.from)}});
    m_work.keepLanguage(m_language);
    setPhase(Phase::welcome{});
}

// Every press gets a Flow of its own, kept in m_flow. The callbacks carry the Flow they were made
// with and check it with isCurrent, so that a flow that was replaced cannot move the phase.
void Installer::start()
{
    // The flag belongs to the model, not the flow, so a second press does not send the event
    // again.
    if (!m_opened) {
        m_opened = true;
        track(Event::opened);
    }
    if (m_running)
        m_running->cancel();
    setPhase(Phase::asking{});

    auto flow = std::make_shared<Flow>();
    m_flow = flow;
    m_running = Tasks::start([self = QPointer<Installer>(this), flow](std::stop_token) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto running = self->run(flow);
        co_await running;
    });
    flow->stop = m_running->token();
    // A cancelled flow may still be unwinding, so only finished handles go; the others stay within
    // reach of stopWork() and working().
    std::erase_if(m_flows, [](const Tasks::Handle &each) { return each.isFinished(); });
    m_flows.push_back(*m_running);
}

// Asks the flows to stop, replaced ones included, without waiting for them; working() turns false
// once the last has ended.
void Installer::stopWork()
{
    for (const Tasks::Handle &each : m_flows)
        each.cancel();
}

bool Installer::working() const
{
    return std::any_of(m_flows.begin(), m_flows.end(), [](const Tasks::Handle &each) { return !each.isFinished(); });
}

void Installer::cancel()
{
    // Only a download can be cancelled; in other phases the call changes nothing and sends
    // nothing.
    if (!m_phase.is<Phase::downloading>())
        return;
    track(Event::cancelled, {{QStringLiteral("step"), Detail::name(name(Step::download))},
                             {QStringLiteral("percent"), Detail::count(percent())}});
    if (m_running)
        m_running->cancel();
    // The copy of the handle in m_flows stays, so the cancelled flow counts as working until it
    // has tidied up.
    m_running.reset();
    m_flow.reset();
    setPhase(Phase::cancelled{});
}

void Installer::reportClosedEarly()
{
    if (m_phase.is<Phase::done>())
        return;
    track(Event::closedEarly, {{QStringLiteral("step"), Detail::name(name(currentStep()))},
                               {QStringLiteral("percent"), Detail::count(percent())}});
}

void Installer::fail(Problem problem)
{
    // Taken before setPhase, while the phase is still that of the step that failed.
    m_failedAt = currentStep();
    setPhase(Phase::failed{problem});
}

void Installer::tellMarks()
{
    // One report can pass several marks: were 25 and 50 among them, a jump from 20 to 60 would
    // send both. m_marksTold keeps a mark from being sent twice, until run() clears it for the
    // next download.
    for (int mark : marks) {
        if (percent() >= mark && !m_marksTold.contains(mark)) {
            m_marksTold.insert(mark);
            track(Event::downloadProgress, {{QStringLiteral("percent"), Detail::count(mark)}});
        }
    }
}

QCoro::Task<> Installer::discard(QUrl file)
{
    auto removing = Tasks::background([path = file.toLocalFile()] { FileOperations::remove(path); });
    co_await removing;
}

void Installer::downloadProgressed(const std::shared_ptr<Flow> &flow, qint64 received, qint64 total)
{
    // A report may arrive after cancel() or a newer press; it must not bring the downloading phase
    // back.
    if (!isCurrent(flow) || !m_phase.is<Phase::downloading>())
        return;
    flow->total = total;
    m_imageSize = total;
    setPhase(Phase::downloading{received, total, false});
    tellMarks();
}

void Installer::downloadReconnecting(const std::shared_ptr<Flow> &flow)
{
    if (!isCurrent(flow))
        return;
    const auto *downloading = m_phase.as<Phase::downloading>();
    if (!downloading)
        return;
    // The counts are carried over, so only the reconnecting flag changes; the next progress report
    // sets it back to false.
    setPhase(Phase::downloading{downloading->received, downloading->total, true});
}

void Installer::installProgressed(const std::shared_ptr<Flow> &flow, double fraction)
{
    if (!isCurrent(flow))
        return;
    const auto *installing = m_phase.as<Phase::installing>();
    if (!installing)
        return;
    // Never backwards; a report that is not a number leaves the fraction as it was.
    const double current = installing->fraction;
    // With 0.4 reached, a report of 0.3 or of NaN keeps 0.4, and 0.5 moves on to 0.5.
    const double next = (std::isnan(fraction) || current > fraction) ? current : fraction;
    setPhase(Phase::installing{next});
}

void Installer::adminAnswered(const std::shared_ptr<Flow> &flow, Placement::Answer answer)
{
    if (!isCurrent(flow))
        return;
    track(Event::adminAsked, {{QStringLiteral("answer"), Detail::name(Placement::rawValue(answer))}});
}

// Takes the steps in order: release, installed check, download, install. Each operation's outcome
// is followed by a stop check, and a stopped flow returns without an event or a phase change,
// since the phase may belong to a newer flow by then. Other endings send an event and set a done
// or failed phase.
QCoro::Task<> Installer::run(std::shared_ptr<Flow> flow)
{
    // The model may go away while the flow waits; the flow then only tidies up.
    const QPointer<Installer> alive(this);
    // The operations' coroutines may refer to their own callable objects, so
    // those stay alive here for as long as the flow awaits them.
    const Work work = m_work;
    const auto stopped = [&] { return !alive || flow->stop.stop_requested(); };
    // A copy, so reading the time does not go through the model.
    const Clock clock = m_clock;
    const auto now = [&] { return clock(); };
    // Milliseconds to whole seconds, rounded down: 2999 gives 2. A clock set back meanwhile gives
    // 0.
    const auto secondsSince = [&](qint64 start) { return std::max<qint64>(0, now() - start) / 1000; };

    if (stopped())
        co_return;

    std::optional<Release> fetched;
    try {
        auto fetching = work.release(flow->stop);
        fetched = co_await fetching;
    } catch (...) {
    }
    // Checked before the empty result, because a request that threw on being stopped would
    // otherwise be reported as offline.
    if (stopped())
        co_return;
    if (!fetched) {
        track(Event::downloadFailed, {{QStringLiteral("reason"), Detail::name(QStringLiteral("no_release"))}});
        fail(Problem::offline);
        co_return;
    }
    const Release release = *fetched;
    m_release = release;

    bool installed = false;
    try {
        auto checking = work.isInstalled(release.latest);
        installed = co_await checking;
    } catch (...) {
        // Not expected to fail; an unanswered check counts as not installed.
    }
    if (stopped())
        co_return;
    if (installed) {
        track(Event::alreadyInstalled, {{QStringLiteral("version"), Detail::name(release.latest)}});
        // True marks a copy that was already there; a finished install sets false.
        setPhase(Phase::done{true});
        co_return;
    }

    const std::optional<QUrl> imageURL = httpsURL(release.url);
    if (!imageURL) {
        track(Event::downloadFailed, {{QStringLiteral("reason"), Detail::name(QStringLiteral("bad_address"))}});
        fail(Problem::download);
        co_return;
    }

    setPhase(Phase::downloading{0, 0, false});
    m_marksTold.clear();
    track(Event::downloadStarted, {{QStringLiteral("version"), Detail::name(release.latest)}});
    const qint64 downloadStart = now();
    flow->total = 0;

    const QPointer<Installer> weak(this);
    // The callback keeps the Flow alive but not the model, so a report after the model is gone
    // does nothing.
    auto progressed = [weak, flow](qint64 received, qint64 total) {
        if (weak)
            weak->downloadProgressed(flow, received, total);
    };
    auto reconnecting = [weak, flow] {
        if (weak)
            weak->downloadReconnecting(flow);
    };
    std::optional<QUrl> file;
    std::exception_ptr downloadError;
    try {
        auto downloading = work.download(*imageURL, progressed, reconnecting, flow->stop);
        file = co_await downloading;
    } catch (...) {
        downloadError = std::current_exception();
    }
    if (downloadError) {
        // A cancelled download may end with an exception too; that is not a failure to report.
        if (stopped() || m_phase.is<Phase::cancelled>())
            co_return;
        track(Event::downloadFailed, {{QStringLiteral("reason"), Detail::name(reason(downloadError))},
                                      {QStringLiteral("percent"), Detail::count(percent())}});
        fail(Problem::download);
        co_return;
    }
    // The download finished although a stop was requested, so its file exists and has no further
    // use.
    if (stopped()) {
        auto discarding = discard(*file);
        co_await discarding;
        co_return;
    }

    // Megabytes are decimal and rounded down: 153900000 bytes give 153.
    track(Event::downloadFinished, {{QStringLiteral("seconds"), Detail::count(secondsSince(downloadStart))},
                                    {QStringLiteral("mb"), Detail::count(flow->total / 1000000)}});
    setPhase(Phase::installing{0});
    track(Event::installStarted);
    const qint64 installStart = now();

    auto installProgressed = [weak, flow](double fraction) {
        if (weak)
            weak->installProgressed(flow, fraction);
    };
    auto answered = [weak, flow](Placement::Answer answer) {
        if (weak)
            weak->adminAnswered(flow, answer);
    };
    std::exception_ptr installError;
    try {
        auto installing = work.install(*file, release, installProgressed, answered, flow->stop);
        co_await installing;
    } catch (...) {
        // Kept for later because a catch block cannot contain co_await, and the handling below
        // awaits the file's removal.
        installError = std::current_exception();
    }
    // Comes before the error check, so an exception caused by the stop is not reported as a failed
    // install.
    if (stopped()) {
        auto discarding = discard(*file);
        co_await discarding;
        co_return;
    }
    if (installError) {
        const Problem failure = problem(installError);
        if (isVerification(failure))
            track(Event::verifyFailed,
                  {{QStringLiteral("reason"),
                    Detail::name(failure == Problem::unverified ? QStringLiteral("checksum") : QStringLiteral("signature"))}});
        else
            track(Event::installFailed, {{QStringLiteral("reason"), Detail::name(reason(installError))}});
        // The phase is set before the removal, so the failure shows without waiting for the disk.
        fail(failure);
        auto discarding = discard(*file);
        co_await discarding;
        co_return;
    }

    track(Event::installFinished, {{QStringLiteral("seconds"), Detail::count(secondsSince(installStart))}});
    setPhase(Phase::done{false});
    auto discarding = discard(*file);
    co_await discarding;
}
