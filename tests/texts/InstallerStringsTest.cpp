/*
 * Checks the installer's texts in all languages at once: rules on characters, a few texts word for
 * word, the formatter of download progress, and the links in the agreement. Each test takes a
 * language's record through texts() and either walks its fields with TextFields::of or compares
 * single ones. Nothing here changes the current language, so the tests can run in any order.
 */
#include "TextFields.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include "deployment/Deployment.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using Language = InstallerLanguage;

const InstallerStrings::Installer &texts(Language language) { return language.strings().installer; }

TEST(InstallerStrings, EveryTextKeepsTheCharacterRules)
{
    for (Language::Code code : Language::allCases) {
        const Language language(code);
        const auto fields = TextFields::of(texts(language));
        // The count catches a list in TextFields.h that has grown or shrunk without this test;
        // TextTablesTest.cpp expects the same number.
        ASSERT_EQ(fields.size(), 35u);
        for (const auto &[field, text] : fields) {
            // Names a failing text by language and field, for example "de.quit".
            const std::string where = language.rawValue().toStdString() + "." + field;
            EXPECT_FALSE(text.isEmpty()) << where;
            EXPECT_EQ(text, text.trimmed()) << where;
            EXPECT_FALSE(text.contains("  ")) << where;
            EXPECT_FALSE(text.contains('\n')) << where;
            // Only the straight apostrophe is allowed, as in the French "Programme
            // d'installation"; the two typographic single quotes are not.
            EXPECT_FALSE(text.contains(QChar(0x2019)) || text.contains(QChar(0x2018))) << where;
            EXPECT_FALSE(text.contains("...")) << where;
            // The placeholder for the site's origin must already be filled in when a text is
            // looked up.
            EXPECT_FALSE(text.contains("{site}")) << where;
            // Russian texts quote with «», as in stepCopy, so straight and curly double quotes are
            // refused.
            if (code == Language::ru) {
                EXPECT_FALSE(text.contains('"') || text.contains(QChar(0x201C))) << where;
            }
            // Japanese texts quote with 「」 and use their own punctuation. A full stop is refused
            // only before a blank, so one inside a name or number may stay.
            if (code == Language::ja) {
                EXPECT_FALSE(text.contains('"') || text.contains(',') || text.contains(". ")) << where;
            }
        }
    }
}

TEST(InstallerStrings, ReconnectingEndsInOneEllipsisWithABlankOnlyInGerman)
{
    const std::pair<Language::Code, QString> expected[] = {
        {Language::en, "Reconnecting…"}, {Language::ja, "再接続中…"}, {Language::es, "Reconectando…"},
        {Language::de, "Neu verbinden …"}, {Language::fr, "Reconnexion…"}, {Language::ko, "다시 연결하는 중…"},
        {Language::ru, "Переподключаемся…"}, {Language::pt, "A voltar a ligar…"},
    };
    for (const auto &[code, text] : expected) {
        const QString reconnecting = texts(code).reconnecting;
        EXPECT_EQ(reconnecting, text);
        EXPECT_TRUE(reconnecting.endsWith(QChar(0x2026)));
        // Compares two truth values, so it fails both when German lacks the blank before the
        // ellipsis and when another language has one.
        EXPECT_EQ(reconnecting.endsWith(QStringLiteral(" \u2026")), code == Language::de);
    }
}

TEST(InstallerStrings, WindowTitlesAndQuotationMarks)
{
    const std::pair<Language::Code, QString> titles[] = {
        {Language::en, "Ombrel Installer"}, {Language::ja, "Ombrelインストーラ"},
        {Language::es, "Instalador de Ombrel"}, {Language::de, "Ombrel-Installer"},
        {Language::fr, "Programme d'installation de Ombrel"}, {Language::ko, "Ombrel 설치 프로그램"},
        {Language::ru, "Установщик Ombrel"}, {Language::pt, "Instalador do Ombrel"},
    };
    for (const auto &[code, title] : titles)
        EXPECT_EQ(texts(code).windowTitle, title);
    EXPECT_EQ(texts(Language::ja).quit, QStringLiteral("Ombrelインストーラを終了"));
    EXPECT_EQ(texts(Language::ja).stepCopy, QStringLiteral("「アプリケーション」に入れる"));
    EXPECT_EQ(texts(Language::ru).stepCopy, QStringLiteral("Положить в папку «Программы»"));
    EXPECT_EQ(texts(Language::fr).moveToTrash, QStringLiteral("Mettre le programme d'installation à la corbeille"));
    EXPECT_EQ(texts(Language::en).adminPrompt,
              QStringLiteral("Ombrel Installer needs an administrator to put Ombrel in Applications."));
    EXPECT_EQ(texts(Language::pt).tagline, QStringLiteral("Neve e chuva na secretária do teu Mac"));
}

TEST(InstallerStrings, DownloadedFormatters)
{
    // The numbers reach the formatter as finished texts, and it adds only the words between them
    // and the unit: "12" and "48" become "12 sur 48 Mo" in French. "0" of "0" must pass like any
    // other pair.
    const struct {
        Language::Code code;
        QString twelveOf48;
        QString zeroOfZero;
    } cases[] = {
        {Language::en, "12 of 48 MB", "0 of 0 MB"},   {Language::ja, "12 / 48 MB", "0 / 0 MB"},
        {Language::es, "12 de 48 MB", "0 de 0 MB"},   {Language::de, "12 von 48 MB", "0 von 0 MB"},
        {Language::fr, "12 sur 48 Mo", "0 sur 0 Mo"}, {Language::ko, "12 / 48 MB", "0 / 0 MB"},
        {Language::ru, "12 из 48 МБ", "0 из 0 МБ"},   {Language::pt, "12 de 48 MB", "0 de 0 MB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(texts(c.code).downloaded("12", "48"), c.twelveOf48);
        EXPECT_EQ(texts(c.code).downloaded("0", "0"), c.zeroOfZero);
    }
    // The Russian unit is Cyrillic, not Latin look-alikes.
    EXPECT_TRUE(texts(Language::ru).downloaded("1", "2").endsWith(QString(QChar(0x041C)) + QChar(0x0411)));
    // These three lines compare the formatters themselves, not what they return: languages with
    // the same pattern share one formatter.
    EXPECT_EQ(texts(Language::ja).downloaded, texts(Language::ko).downloaded);
    EXPECT_EQ(texts(Language::es).downloaded, texts(Language::pt).downloaded);
    EXPECT_NE(texts(Language::en).downloaded, texts(Language::ja).downloaded);
}

TEST(InstallerStrings, AgreementHasTermsThenPrivacyLinksOnTheSite)
{
    // Matches a Markdown link: group 1 is the label, group 2 the target, which ends at a closing
    // bracket or a blank.
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\(([^)\s]+)\))"));
    const QString site = QString::fromUtf8(Deployment::siteOrigin);
    for (Language::Code code : Language::allCases) {
        const Language language(code);
        // English pages lie at the root of the site and the others under their code, so German
        // expects the origin followed by "/de/terms" and then "/de/privacy".
        const QString segment = code == Language::en ? QString() : "/" + language.rawValue();
        QStringList targets;
        for (auto it = link.globalMatch(texts(language).agreement); it.hasNext();)
            targets << it.next().captured(2);
        // Comparing whole lists checks the number of links and their order as well as the targets.
        EXPECT_EQ(targets, QStringList({site + segment + "/terms", site + segment + "/privacy"}))
            << language.rawValue().toStdString();
    }
}

TEST(InstallerStrings, LookupIsPure)
{
    // Compares addresses, not contents: both ways of looking up a language must lead to the same
    // record, not to equal copies.
    for (Language::Code code : Language::allCases)
        EXPECT_EQ(&Language(code).strings(), &InstallerStrings::of(code));
}

} // namespace
