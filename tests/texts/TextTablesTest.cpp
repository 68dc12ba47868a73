// Every text of every language, field by field, against the tables the
// translators delivered (fixtures/texts.tsv: language, field, text; {site}
// stands for the product site's origin).

#include "TextFields.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include "deployment/Deployment.h"

#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

namespace {

// Makes the texts findable by field name. The map holds one entry for a name, so the names in
// TextFields::of have to differ from each other.
QMap<QString, QString> fieldsOf(const InstallerStrings::Installer &s)
{
    QMap<QString, QString> fields;
    for (const auto &[name, text] : TextFields::of(s))
        fields.insert(QString::fromLatin1(name), text);
    return fields;
}

TEST(TextTables, EveryLanguageHasEachTextInItsOwnField)
{
    QFile table(QStringLiteral(OMBREL_SOURCE_DIR "/tests/texts/fixtures/texts.tsv"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString site = QString::fromUtf8(Deployment::siteOrigin);
    QMap<QString, int> checked;
    while (!table.atEnd()) {
        // Text mode has turned any line end into a single "\n", which chopped(1) takes off; the
        // table's last line therefore needs its line end too. What remains must split at tabs into
        // exactly language, field and text.
        const QStringList row = QString::fromUtf8(table.readLine()).chopped(1).split('\t');
        ASSERT_EQ(row.size(), 3) << row.join('|').toStdString();
        const auto language = InstallerLanguage::fromRawValue(row[0]);
        ASSERT_TRUE(language) << row[0].toStdString();
        const QMap<QString, QString> fields = fieldsOf(language->strings().installer);
        // Without this check, a misspelt field name in the table would look like an empty text.
        ASSERT_TRUE(fields.contains(row[1])) << row[1].toStdString();
        QString expected = row[2];
        expected.replace("{site}", site);
        EXPECT_EQ(fields.value(row[1]), expected) << row[0].toStdString() << "." << row[1].toStdString();
        // Counts the rows for each language, since the loop alone would not notice rows absent
        // from the table.
        ++checked[row[0]];
    }
    // All 35 texts of all eight languages.
    EXPECT_EQ(checked.size(), 8);
    for (auto it = checked.cbegin(); it != checked.cend(); ++it)
        EXPECT_EQ(it.value(), 35) << it.key().toStdString();
}

} // namespace
