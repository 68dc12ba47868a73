/*
 * Holds a fixed table of property list values and compares what was read with what was expected.
 * The table is built once, and givenValues and readValues each turn one of its columns into a map
 * by way of the same filter, so their keys match for the same xmlOnly. difference then walks two
 * such values side by side and names the path to the first mismatch.
 */
#include "PlistValues.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <limits>

namespace TestSupport {

// Keys must stay unique: values() inserts the rows into a map, where a second row with the same
// key would replace the first.
const QList<PlistValue> &everyKindOfValue()
{
    using Limits = std::numeric_limits<qint64>;
    const auto utc = [](int year, int month, int day, int hour, int minute, int second, int ms) {
        return QVariant(QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC));
    };
    static const QList<PlistValue> rows = [&] {
        QList<PlistValue> all{
            {"text", QStringLiteral("a & b <c> \"d\" 'e' ü 日本 \t tab"), {}, true},
            {"empty text", QString(), {}, true},
            {"key with <&>", true, {}, true},
            {"no", false, {}, true},
            {"number", qint64(-42), {}, true},
            {"int", int(7), qint64(7), true},
            {"largest", Limits::max(), {}, true},
            {"smallest", Limits::min(), {}, true},
            {"largest unsigned", std::numeric_limits<quint64>::max(), {}, true},
            {"just past the signed", quint64(Limits::max()) + 1, {}, true},
            {"real", 0.1, {}, true},
            {"negative zero", -0.0, {}, true},
            {"tiniest", std::numeric_limits<double>::denorm_min(), {}, true},
            {"hugest", std::numeric_limits<double>::max(), {}, true},
            {"infinity", std::numeric_limits<double>::infinity(), {}, true},
            {"minus infinity", -std::numeric_limits<double>::infinity(), {}, true},
            {"not a number", std::numeric_limits<double>::quiet_NaN(), {}, true},
            {"data", QByteArray("\x00\x01\xff binary", 10), {}, true},
            {"empty data", QByteArray(), {}, true},
            {"date", utc(2024, 5, 1, 9, 30, 0, 0), {}, true},
            {"date with milliseconds", utc(2024, 5, 1, 9, 30, 0, 123), {}, true},
            {"just before 2001", utc(2000, 12, 31, 23, 59, 58, 750), {}, true},
            {"before 1970", utc(1960, 1, 1, 0, 0, 0, 500), {}, true},
            {"CR LF and a lone CR", QStringLiteral("line\r\nnext\rlast\n"), {}, true},
            {"spaces around", QStringLiteral("  padded \n"), {}, true},
            {"end of a CDATA section", QStringLiteral("a]]>b"), {}, true},
            {"DEL and NEL", QStringLiteral("\u007f\u0085"), {}, true},
            {"beyond the first plane", QStringLiteral("😀"), {}, true},
            {"vertical tab", QStringLiteral("a\u000bb"), {}, false},
            {"escape", QStringLiteral("\u001b[0m"), {}, false},
            {"key with an escape \u001b", QStringLiteral("x"), {}, false},
            {"list", QVariantList{QStringLiteral("x"), qint64(1), QVariantList{}, QVariantMap{}}, {}, true},
            {"text list", QStringList{"a", "b"}, QVariantList{QStringLiteral("a"), QStringLiteral("b")}, true},
            {"nested", QVariantMap{{"inner", QVariantMap{{"deeper", QStringLiteral("y")}}}}, {}, true},
            {"nested hash", QVariantHash{{"inner", QVariantHash{{"n", 1}}}},
             QVariantMap{{"inner", QVariantMap{{"n", qint64(1)}}}}, true},
        };
        // A row that leaves read empty expects its given value back unchanged. Rows whose type
        // changes spell it out: int 7 comes back as qint64 7, a QStringList as a QVariantList.
        for (PlistValue &row : all)
            if (!row.read.isValid())
                row.read = row.given;
        return all;
    }();
    return rows;
}

namespace {

// which selects the column, given or read, through a pointer to member.
QVariantMap values(bool xmlOnly, QVariant PlistValue::*which)
{
    QVariantMap map;
    for (const PlistValue &row : everyKindOfValue())
        if (row.xmlHolds || !xmlOnly)
            map.insert(row.key, row.*which);
    return map;
}

} // namespace

QVariantMap givenValues(bool xmlOnly)
{
    return values(xmlOnly, &PlistValue::given);
}

QVariantMap readValues(bool xmlOnly)
{
    return values(xmlOnly, &PlistValue::read);
}

// Recurses into lists and maps, each level putting its index or key in front: {a: [1, 2]} against
// {a: [1, 3]}, in qint64, gives "a: [1]: expected qlonglong 2, read qlonglong 3".
QString difference(const QVariant &expected, const QVariant &actual)
{
    const auto shown = [](const QVariant &value) {
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(value.typeName()), value.toString());
    };
    // QVariant's own == converts between number types, so int 7 would equal qint64 7; checking the
    // type first keeps them apart.
    if (expected.typeId() != actual.typeId())
        return QStringLiteral("expected %1, read %2").arg(shown(expected), shown(actual));
    switch (expected.typeId()) {
    case QMetaType::Double: {
        const double x = expected.toDouble();
        const double y = actual.toDouble();
        // Plain == calls NaN unequal to itself and -0.0 equal to 0.0, hence the two extra tests.
        if ((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y)))
            return {};
        // 17 significant digits tell any two different doubles apart, so the message does not show
        // the same number twice.
        return QStringLiteral("expected %1, read %2").arg(x, 0, 'g', 17).arg(y, 0, 'g', 17);
    }
    case QMetaType::QVariantList: {
        const QVariantList x = expected.toList();
        const QVariantList y = actual.toList();
        if (x.size() != y.size())
            return QStringLiteral("expected %1 items, read %2").arg(x.size()).arg(y.size());
        for (qsizetype i = 0; i < x.size(); ++i)
            if (const QString inner = difference(x[i], y[i]); !inner.isEmpty())
                return QStringLiteral("[%1]: %2").arg(i).arg(inner);
        return {};
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = expected.toMap();
        const QVariantMap y = actual.toMap();
        // QVariantMap keeps its keys sorted, so equal key lists mean equal key sets, and the
        // lookups by key below find an entry.
        if (x.keys() != y.keys())
            return QStringLiteral("expected keys %1, read %2").arg(x.keys().join(", "), y.keys().join(", "));
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (const QString inner = difference(it.value(), y.value(it.key())); !inner.isEmpty())
                return QStringLiteral("%1: %2").arg(it.key(), inner);
        return {};
    }
    default:
        // Strings, dates, byte arrays and integers end here, and so would a QStringList or
        // QVariantHash, compared by plain equality without a path inside.
        return expected == actual ? QString() : QStringLiteral("expected %1, read %2").arg(shown(expected), shown(actual));
    }
}

} // namespace TestSupport
