/*
 * Fills the settings from the deployment values, with functions in place of the sessions, the
 * bundle address and the defaults suite, so those are fetched only when asked for.
 */
#include "live/AppSettings.h"

#include "analytics/InstallerAnalytics.h"
#include "deployment/Deployment.h"
#include "pipeline/InstallSequence.h"
#include "platform/system/Bundle.h"

AppSettings AppSettings::deployment()
{
    // programs is not assigned below and keeps the default from its declaration.
    AppSettings settings;
    // A value ending in two slashes loses both; an empty one passes through.
    QString server = QString::fromUtf8(Deployment::siteOrigin);
    while (server.endsWith(u'/'))
        server.chop(1);
    settings.server = server;
    settings.applications = Placement::applications();
    settings.openProgram = QString::fromUtf8(Deployment::openProgram);
    settings.administrator = Placement::AdminPrograms::deployment();
    settings.releaseSession = &UrlSession::Configuration::ephemeral;
    settings.downloadSession = &AppInstall::session;
    settings.retryDelays = AppInstall::retryDelays;
    settings.ownBundle = &Bundle::currentMainURL;
    settings.defaults = [] { return Defaults::suite(QString::fromUtf8(Deployment::appBundleIdentifier)); };
    settings.analyticsSession = &UrlSession::shared;
    settings.captureEndpoint = InstallerAnalytics::endpoint();
    settings.projectKey = InstallerAnalytics::projectKey();
    return settings;
}
