#pragma once
// The events the installer reports and the values of their properties.

#include "values/RawTexts.h"

#include <QHash>
#include <QString>
#include <optional>
#include <variant>

namespace InstallerAnalytics {

enum class Event {
    opened,
    languagePicked,
    alreadyInstalled,
    downloadStarted,
    downloadProgress,
    downloadFinished,
    downloadFailed,
    cancelled,
    verifyFailed,
    installStarted,
    installFinished,
    installFailed,
    adminAsked,
    appOpened,
    installerTrashed,
    closedEarly,
};

// The event's text on the wire (after the prefix "ombrel-installer: ").
inline constexpr auto eventTexts = rawTexts<Event>({
    {Event::opened, "opened"},
    {Event::languagePicked, "language_picked"},
    {Event::alreadyInstalled, "already_installed"},
    {Event::downloadStarted, "download_started"},
    {Event::downloadProgress, "download_progress"},
    {Event::downloadFinished, "download_finished"},
    {Event::downloadFailed, "download_failed"},
    {Event::cancelled, "cancelled"},
    {Event::verifyFailed, "verify_failed"},
    {Event::installStarted, "install_started"},
    {Event::installFinished, "install_finished"},
    {Event::installFailed, "install_failed"},
    {Event::adminAsked, "admin_asked"},
    {Event::appOpened, "app_opened"},
    {Event::installerTrashed, "installer_trashed"},
    {Event::closedEarly, "closed_early"},
});

inline constexpr auto allEvents = eventTexts.cases();

inline QString rawValue(Event event) { return eventTexts.rawValue(event); }
inline std::optional<Event> eventFromRawValue(const QString &text) { return eventTexts.fromRawValue(text); }

// One property value of an event: a text (name) or a 64-bit integer (count).
class Detail {
public:
    static Detail name(QString text) { return Detail(std::move(text)); }
    static Detail count(qint64 value) { return Detail(value); }

    bool isName() const { return std::holds_alternative<QString>(m_value); }
    bool isCount() const { return std::holds_alternative<qint64>(m_value); }
    QString nameValue() const { return isName() ? std::get<QString>(m_value) : QString(); }
    qint64 countValue() const { return isCount() ? std::get<qint64>(m_value) : 0; }

    friend bool operator==(const Detail &, const Detail &) = default;

private:
    explicit Detail(QString text) : m_value(std::move(text)) {}
    explicit Detail(qint64 value) : m_value(value) {}
    std::variant<QString, qint64> m_value;
};

// The details of one event, keyed by property name; unordered.
using Details = QHash<QString, Detail>;

} // namespace InstallerAnalytics
