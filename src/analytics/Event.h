#pragma once
// The events the installer reports and the values of their properties.

#include <QHash>
#include <QString>
#include <array>
#include <functional>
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

inline constexpr std::array<Event, 16> allEvents{
    Event::opened,          Event::languagePicked,   Event::alreadyInstalled, Event::downloadStarted,
    Event::downloadProgress, Event::downloadFinished, Event::downloadFailed,   Event::cancelled,
    Event::verifyFailed,    Event::installStarted,   Event::installFinished,  Event::installFailed,
    Event::adminAsked,      Event::appOpened,        Event::installerTrashed, Event::closedEarly};

// The event's text on the wire (after the prefix "ombrel-installer: ").
QString rawValue(Event event);
std::optional<Event> eventFromRawValue(const QString &text);

inline size_t qHash(Event event, size_t seed = 0) { return ::qHash(rawValue(event), seed); }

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

template <>
struct std::hash<InstallerAnalytics::Event> {
    size_t operator()(InstallerAnalytics::Event e) const noexcept
    {
        return std::hash<QString>()(InstallerAnalytics::rawValue(e));
    }
};
