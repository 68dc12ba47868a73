#pragma once
// The analytics client: each event becomes one HTTPS POST of one JSON object
// to the capture endpoint, under an anonymous identifier kept in the
// installed application's defaults. Nothing is queued, retried or stored;
// answers are ignored. Requests in flight are counted so that quitting can
// give the last events a moment to leave.

#include "analytics/Event.h"
#include "platform/system/Defaults.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class UrlSession;

namespace InstallerAnalytics {

// The capture endpoint: the capture host's "/i/v0/e/". Built once.
const QUrl &endpoint();
// The project key sent as "api_key".
QString projectKey();

// The identifier stored under "analyticsID" in the suite, created and stored
// first when missing. A stored text is used as it is, even when empty.
QString analyticsID(Defaults &defaults);

// The JSON object of one event: "api_key", "event", "distinct_id",
// "properties" and "timestamp".
QJsonObject body(Event event, const Details &details, const QString &id);

// The machine's model name, read once per run; "Mac" when unknown.
QString macModel();
// The model name in the bytes the system hands out: the text before the first
// zero byte; "Mac" when there is none, no zero byte, or the text is empty.
QString macModel(const std::optional<QByteArray> &hardwareModel);

// The running system's version as major.minor.patch.
QString osVersion();

class Client : public QObject {
public:
    // id from the suite, or none (analytics off) when there is no suite.
    // Without a session, the shared one.
    explicit Client(std::optional<Defaults> defaults);
    Client(std::optional<Defaults> defaults, UrlSession &session, QUrl endpoint = InstallerAnalytics::endpoint(),
           QString projectKey = InstallerAnalytics::projectKey());

    const std::optional<QString> &id() const { return m_id; }
    UrlSession &session() const { return m_session; }
    // Requests handed to the session whose completion has not yet been
    // counted back on the GUI thread.
    qint64 inFlight() const { return m_inFlight; }

    // Sends the event and returns at once. GUI thread only.
    void track(Event event, const Details &details = {});

private:
    std::optional<QString> m_id;
    UrlSession &m_session;
    qint64 m_inFlight = 0;
    QUrl m_endpoint;
    QString m_projectKey;
};

} // namespace InstallerAnalytics
