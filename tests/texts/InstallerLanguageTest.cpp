/*
 * Checks how the installer picks its language and how it remembers and changes it. The suggestion
 * tests hand suggest() a bundle address and two functions standing for the kept choice and the
 * system's languages, so nothing is read from the machine. The KeptLanguage tests do go through
 * the real defaults suite, inside a temporary configuration folder. The last test changes the
 * language current for the whole process, and puts it back at its end.
 */
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include "platform/system/Defaults.h"
#include "support/ScopedVariable.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Language = InstallerLanguage;

// Wraps a fixed kept choice in the callable that suggest() expects; std::nullopt stands for
// nothing kept. The value is captured by copy, so the function may outlive the argument.
std::function<std::optional<QString>()> kept(std::optional<QString> value)
{
    return [value] { return value; };
}

std::function<QStringList()> preferred(QStringList languages)
{
    return [languages] { return languages; };
}

QUrl bundle(const QString &name) { return QUrl::fromLocalFile("/Volumes/Ombrel/" + name); }

TEST(InstallerLanguage, CodesRoundTripExactly)
{
    // The code must come back as an equal language; the ASSERT leaves the test at the first one
    // that does not.
    for (Language::Code code : Language::allCases) {
        const Language language(code);
        ASSERT_EQ(Language::fromRawValue(language.rawValue()), language);
        EXPECT_EQ(language.rawValue().size(), 2);
    }
    // Parsing is exact: no case folding, no cutting of a region such as "-BR", no trimming of
    // blanks.
    for (const char *text : {"EN", "pt-BR", "zh", "", " en", "en "})
        EXPECT_FALSE(Language::fromRawValue(text).has_value()) << text;
}

// One row of the suggestion table: the three sources as they are found, then the expected language
// and the name of the source that gave it.
struct SuggestionCase {
    const char *what;
    QString bundleName;
    std::optional<QString> keptChoice;
    QStringList preferred;
    Language language;
    // "site" for the bundle's name, "app" for the kept choice, "mac" for the system's languages;
    // "mac" is also expected when nothing matched and English is the fallback.
    const char *from;
};

TEST(InstallerLanguage, SuggestionTakesTheFirstSourceThatNamesALanguage)
{
    // The same title with its Hangul syllables split into single letters, as a file system may
    // hand it back. The ASSERT below makes sure that it really differs from the composed form, or
    // the row would prove nothing.
    const QString decomposedKorean = QStringLiteral("Ombrel 설치 프로그램.app").normalized(QString::NormalizationForm_D);
    ASSERT_NE(decomposedKorean, QStringLiteral("Ombrel 설치 프로그램.app"));
    // For example, in the second row the English title names no language, so the kept "ja" wins
    // over the system's "fr-CA" and the source is "app". With "zh-Hans" before "de" the answer is
    // English: only the first system language counts, and a later one is not tried.
    const SuggestionCase cases[] = {
        {"hyphenated name beats kept choice", "Ombrel-Installer.app", "ja", {"fr-CA"}, Language::de, "site"},
        {"english name falls through to kept", "Ombrel Installer.app", "ja", {"fr-CA"}, Language::ja, "app"},
        {"nothing kept: system", "Ombrel Installer.app", std::nullopt, {"fr-CA"}, Language::fr, "mac"},
        {"copy suffix still matches", "Instalador de Ombrel (2).app", std::nullopt, {}, Language::es, "site"},
        {"prefix test is case-sensitive", "instalador de ombrel.app", std::nullopt, {}, Language::en, "mac"},
        {"decomposed hangul matches", decomposedKorean, std::nullopt, {}, Language::ko, "site"},
        {"portuguese title", "Instalador do Ombrel.app", std::nullopt, {}, Language::pt, "site"},
        {"french title with ASCII apostrophe", "Programme d'installation de Ombrel.app", std::nullopt, {}, Language::fr, "site"},
        {"typographic apostrophe does not match", "Programme d\u2019installation de Ombrel.app", std::nullopt, {"ru-RU"}, Language::ru, "mac"},
        {"kept regional code is ignored", "Ombrel Installer.app", "pt-BR", {"de-DE"}, Language::de, "mac"},
        {"kept upper case is ignored", "Ombrel Installer.app", "EN", {"ja-JP"}, Language::ja, "mac"},
        {"system pt-BR", "Ombrel Installer.app", std::nullopt, {"pt-BR", "en"}, Language::pt, "mac"},
        {"system chinese falls back", "Ombrel Installer.app", std::nullopt, {"zh-Hans", "de"}, Language::en, "mac"},
        {"no system languages", "Ombrel Installer.app", std::nullopt, {}, Language::en, "mac"},
        {"system en-GB", "Ombrel Installer.app", std::nullopt, {"en-GB"}, Language::en, "mac"},
    };
    for (const auto &c : cases) {
        const auto suggestion = Language::suggest(bundle(c.bundleName), kept(c.keptChoice), preferred(c.preferred));
        EXPECT_EQ(suggestion.language, c.language) << c.what;
        EXPECT_EQ(suggestion.from, QString::fromLatin1(c.from)) << c.what;
    }
}

TEST(InstallerLanguage, LaterSourcesAreNotReadOnceOneAnswers)
{
    // The counters show that the sources are asked lazily: the Russian title answers, so neither
    // function may run.
    int keptReads = 0, systemReads = 0;
    const auto suggestion = Language::suggest(
        bundle("Установщик Ombrel.app"),
        [&]() -> std::optional<QString> { ++keptReads; return QStringLiteral("ja"); },
        [&] { ++systemReads; return QStringList{"fr"}; });
    EXPECT_EQ(suggestion.language, Language::ru);
    EXPECT_EQ(keptReads, 0);
    EXPECT_EQ(systemReads, 0);
}

TEST(InstallerLanguage, EnglishTitleIsNeverTested)
{
    // The English title gives no answer instead of English, which leaves the decision to the kept
    // choice and the system.
    EXPECT_FALSE(Language::fromBundleName(bundle("Ombrel Installer.app")).has_value());
    EXPECT_EQ(Language::fromBundleName(bundle("Ombrelインストーラ 2.app")), Language::ja);
    // The slash that ends a folder's address must not hide the name before it.
    EXPECT_EQ(Language::fromBundleName(QUrl::fromLocalFile("/Applications/Ombrel-Installer.app/")), Language::de);
}

// Gives each test an empty configuration folder of its own. dir is declared before config because
// config is initialised from its path, and members are made in the order of their declaration.
class KeptLanguage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    TestSupport::ScopedVariable config{"XDG_CONFIG_HOME", dir.path()};
};

TEST_F(KeptLanguage, KeepStoresTheCodeAndKeepsOtherValues)
{
    auto suite = Defaults::suite("com.veltrox.ombrel");
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->write("analyticsID", "ABC"));
    Language::keep(Language::ko);
    // Keeping the same code again must change nothing; the later keep(pt) shows that a different
    // one does replace it.
    Language::keep(Language::ko);
    EXPECT_EQ(suite->string("language"), QStringLiteral("ko"));
    EXPECT_EQ(suite->string("analyticsID"), QStringLiteral("ABC"));
    Language::keep(Language::pt);
    EXPECT_EQ(suite->string("language"), QStringLiteral("pt"));
}

TEST_F(KeptLanguage, KeepWithoutASuiteStoresNothingAndDoesNotFail)
{
    // A configuration "folder" that is a file cannot hold the suite.
    const QString blocker = dir.path() + "/not-a-folder";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    config.set(blocker);
    EXPECT_FALSE(Defaults::suite("com.veltrox.ombrel").has_value());
    Language::keep(Language::de);
    // Still empty: the attempt to keep a language wrote nothing into the blocking file either.
    EXPECT_EQ(QFileInfo(blocker).size(), 0);
}

TEST(InstallerLanguage, CurrentChangesOnlyWhenSetAndSuggestionStays)
{
    const auto first = Language::suggested();
    EXPECT_EQ(Language::current(), first.language);
    // Taken while the suggested language is current, and held by reference across both changes for
    // the comparison further down.
    const InstallerStrings &before = InstallerStrings::current();
    Language::setCurrent(Language::de);
    EXPECT_EQ(InstallerStrings::current().installer.windowTitle, QStringLiteral("Ombrel-Installer"));
    Language::setCurrent(Language::ko);
    EXPECT_EQ(Language::current(), Language::ko);
    EXPECT_EQ(InstallerStrings::current().installer.windowTitle, QStringLiteral("Ombrel 설치 프로그램"));
    EXPECT_EQ(Language::suggested(), first);
    // A record looked up before the change keeps its own texts.
    EXPECT_EQ(before.installer.windowTitle, first.language.strings().installer.windowTitle);
    // The current language is shared by the whole process, so it is put back for the tests that
    // run after this one.
    Language::setCurrent(first.language);
}

} // namespace
