#pragma once
// The installer's eight interface languages, the program-wide current
// language, the language suggested at start, and keeping the user's choice
// for the installed application.

#include "values/RawTexts.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

struct InstallerStrings;

class InstallerLanguage {
public:
    enum Code { en, ja, es, de, fr, ko, ru, pt };

    constexpr InstallerLanguage(Code code) : m_code(code) {}
    constexpr Code code() const { return m_code; }

    static constexpr auto codes = rawTexts<Code>({
        {en, "en"},
        {ja, "ja"},
        {es, "es"},
        {de, "de"},
        {fr, "fr"},
        {ko, "ko"},
        {ru, "ru"},
        {pt, "pt"},
    });
    static constexpr auto allCases = codes.cases();

    // The two-letter code, which is also the language's identity in lists.
    QString rawValue() const { return codes.rawValue(m_code); }
    QString id() const { return rawValue(); }
    // The language whose code is exactly text (case-sensitive, nothing trimmed).
    static std::optional<InstallerLanguage> fromRawValue(const QString &text);

    // This language's texts.
    const InstallerStrings &strings() const;

    // Where the first language came from, and which it is.
    struct Suggestion;

    // The program-wide current language; its first reading sets it to the
    // suggested language. Main thread only.
    static InstallerLanguage current();
    // Written only by the language picker.
    static void setCurrent(InstallerLanguage language);

    // The suggestion, computed once per run on first reading.
    static const Suggestion &suggested();

    // The suggestion from its three sources, tried in order: the installer's
    // own bundle name, the choice kept in the application's defaults, the
    // system's preferred languages. Each source is read only if needed.
    static Suggestion suggest(const QUrl &bundleURL,
                              const std::function<std::optional<QString>()> &keptChoice,
                              const std::function<QStringList()> &preferredLanguages);

    // The language whose window title begins the bundle's name (English never).
    static std::optional<InstallerLanguage> fromBundleName(const QUrl &bundleURL);
    // The language of the system's first preferred language; English otherwise.
    static InstallerLanguage fromSystem();
    static InstallerLanguage fromPreferred(const QStringList &preferredLanguages);

    // Stores the language's code under "language" in the application's
    // defaults suite; does nothing when the suite cannot be opened.
    static void keep(InstallerLanguage language);

    friend constexpr bool operator==(InstallerLanguage a, InstallerLanguage b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};

struct InstallerLanguage::Suggestion {
    InstallerLanguage language;
    QString from; // "site", "app" or "mac"
    friend bool operator==(const Suggestion &, const Suggestion &) = default;
};

