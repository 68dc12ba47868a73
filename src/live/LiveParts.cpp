#include "live/LiveParts.h"

#include "live/LiveWork.h"

#include <QDir>

LiveParts::LiveParts(AppSettings settings) : m_settings(std::move(settings))
{
    std::optional<Defaults> suite = m_settings.defaults ? m_settings.defaults() : std::nullopt;
    UrlSession &session = m_settings.analyticsSession ? m_settings.analyticsSession() : UrlSession::shared();
    m_analytics = std::make_unique<InstallerAnalytics::Client>(std::move(suite), session, m_settings.captureEndpoint,
                                                               m_settings.projectKey);
    std::promise<std::shared_ptr<const RunningInstaller>> marking;
    m_running = marking.get_future().share();
    // The operations wait for the mark alone; the removals go on beside them.
    m_recovery = std::jthread([marking = std::move(marking), applications = m_settings.applications.toLocalFile(),
                               temporary = QDir::tempPath(),
                               hdiutil = m_settings.programs.hdiutil](std::stop_token stop) mutable {
        std::shared_ptr<const RunningInstaller> running;
        try {
            running = std::make_shared<const RunningInstaller>(applications, stop);
        } catch (...) {
            marking.set_exception(std::current_exception());
            return;
        }
        marking.set_value(running);
        running->finish(temporary, hdiutil, stop);
    });
}

// The program is ending: m_recovery is told to stop, which it does at its
// next step, and the leftovers wait for a later start.
LiveParts::~LiveParts() = default;

Installer::Work LiveParts::work(std::function<void()> quit)
{
    return LiveWork::make(m_settings, *m_analytics, std::move(quit), m_running);
}

LiveSource LiveParts::linked(AppSettings settings)
{
    return {{}, [settings = std::move(settings)] { return std::make_unique<LiveParts>(settings); }};
}

extern "C" Live *ombrelMakeLive()
{
    return new LiveParts(AppSettings::deployment());
}
