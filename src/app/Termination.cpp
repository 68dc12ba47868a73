#include "app/Termination.h"

#include "platform/system/Defaults.h"
#include "runtime/ContinuousClock.h"
#include "runtime/Tasks.h"

namespace {

qint64 inFlight(const InstallerAnalytics::Client *analytics)
{
    return analytics ? analytics->inFlight() : 0;
}

} // namespace

Termination::Termination(Analytics analytics, std::function<void()> end, QObject *parent)
    : QObject(parent), m_analytics(std::move(analytics)), m_end(std::move(end))
{
}

Termination::Reply Termination::shouldTerminate()
{
    if (m_quitting)
        return Reply::now;
    m_quitting = true;
    if (m_installer) {
        m_installer->reportClosedEarly();
        // Nothing of a running install is left behind: it gives up and
        // tidies up within the wait.
        m_installer->stopWork();
    }
    const InstallerAnalytics::Client *analytics = m_analytics();
    if ((!analytics || !analytics->id()) && !busy())
        return Reply::now;
    // Nobody keeps this task: it ends the program when it is done.
    waitForAnalytics();
    return Reply::later;
}

void Termination::terminate()
{
    if (shouldTerminate() == Reply::now)
        end();
}

QCoro::Task<> Termination::waitForAnalytics()
{
    const QPointer<Termination> alive(this);
    // Starts on a later turn, so the request that began it is answered first.
    auto nextTurn = Tasks::sleep(std::chrono::milliseconds(0), std::stop_token());
    co_await nextTurn;
    if (!alive)
        co_return;
    const qint64 deadline = ContinuousClock::nowMilliseconds() + grace.count();
    // Settings still being written and a stopped flow still tidying up are
    // waited for like requests in flight.
    while (alive && busy() && ContinuousClock::nowMilliseconds() < deadline) {
        try {
            auto pause = Tasks::sleep(poll, std::stop_token());
            co_await pause;
        } catch (...) {
            // A pause that fails does not end the wait; the deadline still bounds it.
        }
    }
    if (alive)
        end();
}

bool Termination::busy() const
{
    return inFlight(m_analytics()) > 0 || Defaults::pendingWrites() > 0 || (m_installer && m_installer->working());
}

void Termination::end()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_end)
        m_end();
}
