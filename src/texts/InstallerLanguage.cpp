/*
 * Chooses the interface language at start and holds it for the rest of the run. suggest() tries
 * the bundle's name, then the stored choice, then the system's list; suggested() caches the
 * answer, and current() fills the storage from it on first reading. setCurrent() changes that
 * storage alone and keep() writes to the defaults suite alone, so a choice that must do both needs
 * both calls. Matching the bundle's name reads the window titles of the language table, so editing
 * a title also changes which names are recognised.
 */
#include "texts/InstallerLanguage.h"

#include "deployment/Deployment.h"
#include "platform/system/Bundle.h"
#include "platform/system/Defaults.h"
#include "platform/system/SystemLanguages.h"
#include "texts/InstallerStrings.h"

#include <QFileInfo>

namespace {

const QString keptLanguageKey = QStringLiteral("language");

QString appSuite() { return QString::fromUtf8(Deployment::appBundleIdentifier); }

std::optional<InstallerLanguage> &currentStorage()
{
    static std::optional<InstallerLanguage> value;
    return value;
}

// A name given to the bundle by the file system may be stored decomposed; the
// comparison is made under canonical equivalence.
bool beginsWith(const QString &name, const QString &prefix)
{
    return name.normalized(QString::NormalizationForm_C)
        .startsWith(prefix.normalized(QString::NormalizationForm_C), Qt::CaseSensitive);
}

QString bundleName(const QUrl &bundleURL)
{
    QString path = bundleURL.path();
    // A bundle URL may end in a slash, which would leave the last section empty. A lone "/" is
    // kept and yields an empty name, which matches no title.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "Ombrel-Installer 1.2.app" becomes "Ombrel-Installer 1.2". A
    // dot in first place does not count as one.
    if (dot > 0)
        last.truncate(dot);
    return last;
}

} // namespace

std::optional<InstallerLanguage> InstallerLanguage::fromRawValue(const QString &text)
{
    if (const std::optional<Code> code = codes.fromRawValue(text))
        return InstallerLanguage(*code);
    return std::nullopt;
}

const InstallerStrings &InstallerLanguage::strings() const
{
    return InstallerStrings::of(*this);
}

InstallerLanguage InstallerLanguage::current()
{
    auto &value = currentStorage();
    if (!value)
        value = suggested().language;
    return *value;
}

void InstallerLanguage::setCurrent(InstallerLanguage language)
{
    // This also fixes suggested(), so a choice kept afterwards cannot pass for the source of the
    // first language.
    current(); // the one-time initialisation happens first
    currentStorage() = language;
}

const InstallerLanguage::Suggestion &InstallerLanguage::suggested()
{
    static const Suggestion suggestion = suggest(
        Bundle::main().bundleURL(),
        []() -> std::optional<QString> {
            const auto suite = Defaults::suite(appSuite());
            if (!suite)
                return std::nullopt;
            return suite->string(keptLanguageKey);
        },
        [] { return SystemLanguages::preferred(); });
    return suggestion;
}

InstallerLanguage::Suggestion InstallerLanguage::suggest(const QUrl &bundleURL,
                                                         const std::function<std::optional<QString>()> &keptChoice,
                                                         const std::function<QStringList()> &preferredLanguages)
{
    if (const auto fromName = fromBundleName(bundleURL))
        return {*fromName, QStringLiteral("site")};
    if (const auto kept = keptChoice()) {
        // A stored text that is not one of the codes falls through to the system's languages.
        if (const auto language = fromRawValue(*kept))
            return {*language, QStringLiteral("app")};
    }
    return {fromPreferred(preferredLanguages()), QStringLiteral("mac")};
}

std::optional<InstallerLanguage> InstallerLanguage::fromBundleName(const QUrl &bundleURL)
{
    const QString name = bundleName(bundleURL);
    for (Code code : allCases) {
        if (code == en)
            continue; // "Ombrel Installer" says nothing about the language
        const InstallerLanguage language(code);
        // A prefix is enough, so a copy named "Ombrel-Installer (1)" is still German.
        if (beginsWith(name, language.strings().installer.windowTitle))
            return language;
    }
    return std::nullopt;
}

InstallerLanguage InstallerLanguage::fromSystem()
{
    return fromPreferred(SystemLanguages::preferred());
}

InstallerLanguage InstallerLanguage::fromPreferred(const QStringList &preferredLanguages)
{
    // Only the first entry counts: "pt-BR" gives Portuguese, but "zh-Hans" followed by "fr" gives
    // English, not French.
    const QString first = preferredLanguages.isEmpty() ? QStringLiteral("en") : preferredLanguages.first();
    for (Code code : allCases) {
        const InstallerLanguage language(code);
        if (first.startsWith(language.rawValue(), Qt::CaseSensitive))
            return language;
    }
    return en;
}

void InstallerLanguage::keep(InstallerLanguage language)
{
    auto suite = Defaults::suite(appSuite());
    if (!suite)
        return;
    suite->set(keptLanguageKey, language.rawValue());
}
