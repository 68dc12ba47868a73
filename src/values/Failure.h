#pragma once
// The install pipeline's own outcomes: its failure, the administrator
// prompt's answer, and the refusal of that prompt. They carry no message and
// no data; they are told apart by type and case alone, and are thrown as
// plain values (throw AppInstall::Failure::mount).

#include "values/RawTexts.h"

#include <QString>
#include <optional>

namespace AppInstall {

enum class Failure { download, unverified, mount, notOurs, older, replace };

inline constexpr auto failureTexts = rawTexts<Failure>({
    {Failure::download, "download"},
    {Failure::unverified, "unverified"},
    {Failure::mount, "mount"},
    {Failure::notOurs, "not_ours"},
    {Failure::older, "older"},
    {Failure::replace, "replace"},
});

inline constexpr auto allFailures = failureTexts.cases();

inline QString rawValue(Failure failure) { return failureTexts.rawValue(failure); }
inline std::optional<Failure> failureFromRawValue(const QString &text) { return failureTexts.fromRawValue(text); }

} // namespace AppInstall

namespace Placement {

enum class Answer { allowed, declined, failed };

inline constexpr auto answerTexts = rawTexts<Answer>({
    {Answer::allowed, "allowed"},
    {Answer::declined, "declined"},
    {Answer::failed, "failed"},
});

inline constexpr auto allAnswers = answerTexts.cases();

inline QString rawValue(Answer answer) { return answerTexts.rawValue(answer); }
inline std::optional<Answer> answerFromRawValue(const QString &text) { return answerTexts.fromRawValue(text); }

// The administrator declined the prompt.
struct NotAllowed {
    friend bool operator==(NotAllowed, NotAllowed) { return true; }
};

} // namespace Placement
