/*
 * Builds one JSON object for an event and posts it through a UrlSession. The client settles its
 * identifier at construction, and without one track returns before it builds or sends anything.
 * Otherwise body joins the event's details with facts about the installer and the machine, and
 * track adds the client's own key. A count of open requests rises at the send and falls on a later
 * turn of the application's thread.
 */
#include "analytics/InstallerAnalytics.h"

#include "deployment/Deployment.h"
#include "platform/net/UrlSession.h"
#include "platform/system/Bundle.h"
#include "platform/system/MachineInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>

namespace InstallerAnalytics {

const QUrl &endpoint()
{
    static const QUrl url(QString::fromUtf8(Deployment::captureHost) + QStringLiteral("/i/v0/e/"), QUrl::StrictMode);
    return url;
}

QString projectKey()
{
    return QString::fromUtf8(Deployment::analyticsKey);
}

QString analyticsID(Defaults &defaults)
{
    if (const auto stored = defaults.string(QStringLiteral("analyticsID")))
        return *stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Stored before it is returned, so that later calls on the same suite find this identifier
    // instead of making another.
    defaults.set(QStringLiteral("analyticsID"), made);
    return made;
}

QString macModel(const std::optional<QByteArray> &hardwareModel)
{
    if (!hardwareModel)
        return QStringLiteral("Mac");
    // For the bytes "Mac14,2" and a zero, end is 7 and the text is "Mac14,2". A zero at index 0
    // leaves an empty text, which becomes "Mac".
    const qsizetype end = hardwareModel->indexOf('\0');
    if (end < 0)
        return QStringLiteral("Mac");
    const QString text = QString::fromUtf8(hardwareModel->left(end));
    return text.isEmpty() ? QStringLiteral("Mac") : text;
}

QString macModel()
{
    static const QString model = macModel(MachineInfo::hardwareModel());
    return model;
}

QString osVersion()
{
    const MachineInfo::OperatingSystemVersion version = MachineInfo::operatingSystemVersion();
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

QJsonObject body(Event event, const Details &details, const QString &id)
{
    QJsonObject properties;
    for (auto it = details.cbegin(); it != details.cend(); ++it) {
        if (it->isName())
            properties.insert(it.key(), it->nameValue());
        else
            properties.insert(it.key(), it->countValue());
    }
    // These go in after the details because insert replaces an existing key: a detail named "app"
    // cannot displace the installer's own value.
    properties.insert(QStringLiteral("app"), QStringLiteral("ombrel-installer"));
    properties.insert(QStringLiteral("$lib"), QStringLiteral("ombrel-installer"));
    properties.insert(QStringLiteral("installer_version"),
                      Bundle::main().infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?")));
    properties.insert(QStringLiteral("os_version"), osVersion());
    properties.insert(QStringLiteral("mac_model"), macModel());
    properties.insert(QStringLiteral("$process_person_profile"), false);

    return QJsonObject{
        {QStringLiteral("api_key"), projectKey()},
        {QStringLiteral("event"), QStringLiteral("ombrel-installer: ") + rawValue(event)},
        {QStringLiteral("distinct_id"), id},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
}

Client::Client(std::optional<Defaults> defaults) : Client(std::move(defaults), UrlSession::shared()) {}

Client::Client(std::optional<Defaults> defaults, UrlSession &session, QUrl endpoint, QString projectKey)
    : m_session(session), m_endpoint(std::move(endpoint)), m_projectKey(std::move(projectKey))
{
    if (defaults)
        m_id = analyticsID(*defaults);
}

void Client::track(Event event, const Details &details)
{
    if (!m_id)
        return;
    QJsonObject object = body(event, details, *m_id);
    // Replaces the key that body put in, since the constructor may have been given a different
    // one.
    object.insert(QStringLiteral("api_key"), m_projectKey);

    UrlRequest request;
    request.url = m_endpoint;
    request.timeout = std::chrono::seconds(10);
    // The answer is dropped: one that drips must not hold the request open.
    request.timeoutInAll = request.timeout;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(object).toJson(QJsonDocument::Compact);

    ++m_inFlight;
    // Becomes null when the client is destroyed, so a completion that comes later finds no counter
    // to change. It is tested inside the queued call, on the thread where the client is used.
    QPointer<Client> self(this);
    m_session.send(std::move(request), [self] {
        // Counted back on a later turn of the GUI thread, whatever the outcome.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    --self->m_inFlight;
            },
            Qt::QueuedConnection);
    });
}

} // namespace InstallerAnalytics
