#include "live/LiveParts.h"

#include "live/LiveWork.h"

#include <QDir>

LiveParts::LiveParts(AppSettings settings) : m_settings(std::move(settings))
{
    std::optional<Defaults> suite = m_settings.defaults ? m_settings.defaults() : std::nullopt;
    UrlSession &session = m_settings.analyticsSession ? m_settings.analyticsSession() : UrlSession::shared();
    m_analytics = std::make_unique<InstallerAnalytics::Client>(std::move(suite), session, m_settings.captureEndpoint,
                                                               m_settings.projectKey);
    m_running = std::async(std::launch::async, [applications = m_settings.applications.toLocalFile(),
                                                temporary = QDir::tempPath(), hdiutil = m_settings.programs.hdiutil] {
                    return std::make_shared<const RunningInstaller>(applications, temporary, hdiutil);
                }).share();
}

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
