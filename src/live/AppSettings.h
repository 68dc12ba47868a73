#pragma once
// What the application runs against: the release server, the Applications
// folder, the program that opens applications, those an install runs and
// those that put it in place as the administrator, the network sessions and
// retry waits, the installer's own bundle, the defaults suite and the
// analytics endpoint. The program takes them from the deployment settings;
// tests hand in their own.

#include "pipeline/AdminPlacement.h"
#include "pipeline/Download.h"
#include "pipeline/SystemProgram.h"
#include "platform/system/Defaults.h"
#include "platform/net/UrlSession.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct AppSettings {
    // Base of the release server: scheme, host and port, no trailing slash.
    QString server;
    // The Applications folder.
    QUrl applications;
    // The program that opens an application bundle.
    QString openProgram;
    // The programs that put the application in place as the administrator.
    Placement::AdminPrograms administrator;
    // The programs an install runs.
    AppInstall::Programs programs = AppInstall::Programs::deployment();
    // The configuration of the session each release request makes for itself.
    std::function<UrlSession::Configuration()> releaseSession;
    // The one session every image download shares.
    std::function<AppInstall::DownloadSession &()> downloadSession;
    // The pauses before the download's retries.
    std::vector<std::chrono::milliseconds> retryDelays;
    // Where the installer's own bundle is at the moment of asking.
    std::function<QUrl()> ownBundle;
    // The installed application's defaults suite; none when it cannot be opened.
    std::function<std::optional<Defaults>()> defaults;
    // The session analytics requests go through, and where they go.
    std::function<UrlSession &()> analyticsSession;
    QUrl captureEndpoint;
    QString projectKey;

    // The values the installer was built with.
    static AppSettings deployment();
};
