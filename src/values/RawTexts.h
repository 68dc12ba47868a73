#pragma once
// The raw texts of an enumeration, written once as a table of its cases in
// order. The text of a case, the case of a text (exact and case-sensitive)
// and the list of all cases are read from that one table:
//
//   inline constexpr auto answerTexts = rawTexts<Answer>({{Answer::allowed, "allowed"}, ...});
//   answerTexts.rawValue(Answer::allowed) == "allowed"

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

template <typename Enum, std::size_t N>
class RawTexts {
public:
    constexpr explicit RawTexts(const std::pair<Enum, const char *> (&cases)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            m_cases[i] = cases[i];
    }

    constexpr std::array<Enum, N> cases() const
    {
        std::array<Enum, N> all{};
        for (std::size_t i = 0; i < N; ++i)
            all[i] = m_cases[i].first;
        return all;
    }

    QString rawValue(Enum value) const
    {
        for (const auto &[each, text] : m_cases)
            if (each == value)
                return QString::fromLatin1(text);
        return {};
    }

    std::optional<Enum> fromRawValue(const QString &text) const
    {
        for (const auto &[each, raw] : m_cases)
            if (text == QLatin1String(raw))
                return each;
        return std::nullopt;
    }

private:
    std::array<std::pair<Enum, const char *>, N> m_cases{};
};

template <typename Enum, std::size_t N>
constexpr RawTexts<Enum, N> rawTexts(const std::pair<Enum, const char *> (&cases)[N])
{
    return RawTexts<Enum, N>(cases);
}
