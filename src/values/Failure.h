#pragma once
// The install pipeline's own outcomes: its failure, the administrator
// prompt's answer, and the refusal of that prompt. They carry no message and
// no data; they are told apart by type and case alone, and are thrown as
// plain values (throw AppInstall::Failure::mount).

#include <QHash>
#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace AppInstall {

enum class Failure { download, unverified, mount, notOurs, older, replace };

inline constexpr std::array<Failure, 6> allFailures{
    Failure::download, Failure::unverified, Failure::mount,
    Failure::notOurs,  Failure::older,      Failure::replace};

inline QString rawValue(Failure failure)
{
    switch (failure) {
    case Failure::download: return QStringLiteral("download");
    case Failure::unverified: return QStringLiteral("unverified");
    case Failure::mount: return QStringLiteral("mount");
    case Failure::notOurs: return QStringLiteral("not_ours");
    case Failure::older: return QStringLiteral("older");
    case Failure::replace: return QStringLiteral("replace");
    }
    return {};
}

inline std::optional<Failure> failureFromRawValue(const QString &text)
{
    for (Failure failure : allFailures)
        if (rawValue(failure) == text)
            return failure;
    return std::nullopt;
}

inline size_t qHash(Failure failure, size_t seed = 0) { return ::qHash(rawValue(failure), seed); }

} // namespace AppInstall

namespace Placement {

enum class Answer { allowed, declined, failed };

inline constexpr std::array<Answer, 3> allAnswers{Answer::allowed, Answer::declined, Answer::failed};

inline QString rawValue(Answer answer)
{
    switch (answer) {
    case Answer::allowed: return QStringLiteral("allowed");
    case Answer::declined: return QStringLiteral("declined");
    case Answer::failed: return QStringLiteral("failed");
    }
    return {};
}

inline std::optional<Answer> answerFromRawValue(const QString &text)
{
    for (Answer answer : allAnswers)
        if (rawValue(answer) == text)
            return answer;
    return std::nullopt;
}

inline size_t qHash(Answer answer, size_t seed = 0) { return ::qHash(rawValue(answer), seed); }

// The administrator declined the prompt.
struct NotAllowed {
    friend bool operator==(NotAllowed, NotAllowed) { return true; }
};

inline size_t qHash(NotAllowed, size_t seed = 0) { return seed; }

} // namespace Placement

template <>
struct std::hash<AppInstall::Failure> {
    size_t operator()(AppInstall::Failure f) const noexcept { return std::hash<QString>()(AppInstall::rawValue(f)); }
};

template <>
struct std::hash<Placement::Answer> {
    size_t operator()(Placement::Answer a) const noexcept { return std::hash<QString>()(Placement::rawValue(a)); }
};

template <>
struct std::hash<Placement::NotAllowed> {
    size_t operator()(Placement::NotAllowed) const noexcept { return 0; }
};
