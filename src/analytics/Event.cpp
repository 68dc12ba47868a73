/*
 * Turns an event into the text sent for it, and such a text back into its event. The way back has
 * no table of its own: it tries the forward mapping on the members of allEvents until one gives
 * the text.
 */
#include "analytics/Event.h"

namespace InstallerAnalytics {

QString rawValue(Event event)
{
    switch (event) {
    case Event::opened: return QStringLiteral("opened");
    case Event::languagePicked: return QStringLiteral("language_picked");
    case Event::alreadyInstalled: return QStringLiteral("already_installed");
    case Event::downloadStarted: return QStringLiteral("download_started");
    case Event::downloadProgress: return QStringLiteral("download_progress");
    case Event::downloadFinished: return QStringLiteral("download_finished");
    case Event::downloadFailed: return QStringLiteral("download_failed");
    case Event::cancelled: return QStringLiteral("cancelled");
    case Event::verifyFailed: return QStringLiteral("verify_failed");
    case Event::installStarted: return QStringLiteral("install_started");
    case Event::installFinished: return QStringLiteral("install_finished");
    case Event::installFailed: return QStringLiteral("install_failed");
    case Event::adminAsked: return QStringLiteral("admin_asked");
    case Event::appOpened: return QStringLiteral("app_opened");
    case Event::installerTrashed: return QStringLiteral("installer_trashed");
    case Event::closedEarly: return QStringLiteral("closed_early");
    }
    // Reached by a value that is none of the cases above, such as one cast from an integer; the
    // result is then a null QString.
    return {};
}

std::optional<Event> eventFromRawValue(const QString &text)
{
    // The comparison is exact, case included: "app_opened" gives Event::appOpened, while
    // "App_Opened" matches nothing and gives nullopt.
    for (Event event : allEvents)
        if (rawValue(event) == text)
            return event;
    return std::nullopt;
}

} // namespace InstallerAnalytics
