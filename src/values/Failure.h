#pragma once
// The install pipeline's own outcomes: its failure, the administrator
// prompt's answer, and the refusal of that prompt. They carry no message and
// no data; they are told apart by type and case alone. A failure is thrown as
// AppInstall::Error (throw AppInstall::Error(Failure::mount)), so that a catch
// of std::exception names it as it names every other error.

#include "values/RawTexts.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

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

// What the pipeline throws when an install cannot go on: the failure's case,
// which callers branch on, and its raw text as what().
class Error : public std::exception {
public:
    explicit Error(Failure failure) : m_failure(failure), m_what(rawValue(failure).toStdString()) {}

    Failure failure() const noexcept { return m_failure; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Failure m_failure;
    std::string m_what;
};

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
struct NotAllowed : std::exception {
    const char *what() const noexcept override { return "not_allowed"; }
    friend bool operator==(const NotAllowed &, const NotAllowed &) { return true; }
};

} // namespace Placement
