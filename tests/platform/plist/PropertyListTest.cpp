// Property lists read and written in either form.

#include "platform/plist/BinaryListCheck.h"
#include "platform/plist/PropertyList.h"
#include "platform/plist/XmlMarkup.h"
#include "support/ChildProcess.h"
#include "support/PlistValues.h"
#include "support/PlistValuesFromElsewhere.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QUrl>
#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include <sys/resource.h>

namespace {

using Outcome = PropertyList::Reading::Outcome;

// The most this process has held resident so far, in bytes (a forked child
// starts from what it holds at the fork).
long long peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

const QVariantMap sampleInfo{
    {"CFBundleIdentifier", QStringLiteral("com.veltrox.ombrel")},
    {"CFBundleShortVersionString", QStringLiteral("2.1.0")},
    {"LSMinimumSystemVersion", qint64(14)},
};

TEST(PropertyList, ReadsXmlAndBinaryAlike)
{
    const QByteArray xml = PropertyList::writeXml(sampleInfo);
    ASSERT_TRUE(xml.startsWith("<?xml"));
    const QByteArray bin = TestFiles::binaryPlist(sampleInfo);
    ASSERT_TRUE(bin.startsWith("bplist00"));
    for (const QByteArray &bytes : {xml, bin}) {
        const auto dict = PropertyList::readDictionary(bytes);
        ASSERT_TRUE(dict);
        EXPECT_EQ(dict->value("CFBundleShortVersionString").toString(), "2.1.0");
        EXPECT_EQ(dict->value("LSMinimumSystemVersion").toLongLong(), 14);
    }
}

TEST(PropertyList, RefusesWhatIsNotADictionary)
{
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    const QByteArray cases[] = {
        "",
        "not a property list",
        "bplist00\x01\x02garbage",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep,
    };
    for (const QByteArray &bytes : cases)
        EXPECT_FALSE(PropertyList::readDictionary(bytes).has_value()) << bytes.left(40).toStdString();
}

// Every kind of value comes back as it went in, from the XML written here
// and from the binary form libplist makes of the values; what XML cannot
// carry is refused by the XML writer, never written raw.
TEST(PropertyList, EveryKindOfValueSurvivesBothForms)
{
    using namespace TestSupport;
    const std::pair<const char *, QByteArray> forms[] = {
        {"XML", PropertyList::writeXml(givenValues(true))},
        {"binary", TestFiles::binaryPlist(givenValues(false))},
    };
    for (const auto &[form, bytes] : forms) {
        SCOPED_TRACE(form);
        const auto read = PropertyList::readDictionary(bytes);
        ASSERT_TRUE(read);
        const bool xml = form == std::string_view("XML");
        EXPECT_EQ(difference(readValues(xml), *read).toStdString(), "");
    }
    for (const PlistValue &row : everyKindOfValue())
        EXPECT_EQ(PropertyList::writeXml(QVariantMap{{row.key, row.given}}).isEmpty(), !row.xmlHolds)
            << row.key.toStdString();
}

// What no property list holds is refused by the writer, not written as
// something else.
TEST(PropertyList, TheXmlWriterRefusesWhatItCannotWrite)
{
    const QVariant cases[] = {
        QStringLiteral("nul \u0000 inside"),
        QStringLiteral("\ufffe"),
        QString(QChar(0xd800)) + "unpaired surrogate",
        QVariant(QPoint(1, 2)),
        QVariant(QUrl("https://example.com")),
        QVariant(QDateTime()),
        QVariant(),
    };
    for (const QVariant &value : cases) {
        EXPECT_TRUE(PropertyList::writeXml(QVariantMap{{"k", value}}).isEmpty()) << value.typeName();
        EXPECT_TRUE(PropertyList::writeXml(QVariantList{value}).isEmpty()) << value.typeName();
    }
}

// A property list never needs an entity: every document that declares one
// (internal, external or parameter, in any encoding) or refers to one is
// declined, before the XML reader expands anything.
TEST(PropertyList, RefusesEveryEntity)
{
    const QByteArray head = "<?xml version=\"1.0\"?>";
    const QByteArray body = "<plist version=\"1.0\"><dict><key>a</key><string>&e;</string></dict></plist>";
    const QByteArray internal = head + "<!DOCTYPE plist [<!ENTITY e \"x\">]>" + body;
    QList<std::pair<const char *, QByteArray>> cases = TestFiles::entityExpansions("a");
    cases += {
        {"internal", internal},
        {"internal, never referred to",
         head + "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist version=\"1.0\"><dict/></plist>"},
        {"external", head + "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + body},
        {"parameter", head + "<!DOCTYPE plist [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]>" + body},
        {"undeclared, under the usual document type",
         head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">" + body},
        {"internal, in ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE plist [<!ENTITY e \"\xe9\">]>" + body},
        {"internal, in UTF-16", QByteArray("\xff\xfe")
                                    + QByteArray(reinterpret_cast<const char *>(QString::fromLatin1(internal).utf16()),
                                                 internal.size() * 2)},
    };
    for (const auto &[name, bytes] : cases)
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << name;

    // The usual document type, and the five predefined references, are fine.
    const auto usual = PropertyList::readDictionary(
        head + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
        + "<plist version=\"1.0\"><dict><key>a</key><string>&amp;&lt;&gt;&quot;&apos;&#x41;</string></dict></plist>");
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->value("a"), QStringLiteral("&<>\"'A"));
    // As is a document in the encoding its declaration names.
    const auto latin1 = PropertyList::readDictionary(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist version=\"1.0\"><dict><key>a</key><string>\xe9</string></dict></plist>");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->value("a"), QStringLiteral("é"));
}

// Malformed XML of kinds a hand-written reader could let through: declined,
// as everything in a list's form that does not read is, never junk.
TEST(PropertyList, DeclinesMalformedXml)
{
    const QByteArray head = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    const QByteArray cases[] = {
        head + "<dict><string>value without key</string></dict></plist>",
        head + "<dict><key>a</key></dict></plist>",
        head + "<dict><key>a</key><string>x</string></dict><dict/></plist>",
        head + "<dict><key>a</key><integer>twelve</integer></dict></plist>",
        head + "<dict><key>a</key><data>not base64!</data></dict></plist>",
        head + "<dict><key>a</key><date>yesterday</date></dict></plist>",
        head + "<dict><key>a</key><string>x<b/></string></dict></plist>",
        head + "<dict><key>a</key><string>a&#0;b</string></dict></plist>",
        head + "<dict><key>a</key><unknown/></dict></plist>",
        head + "<dict><key>a</key><string>x</string></dict>",
        head + "<dict/></plist><dict/>",
        head + "<dict><key>a</key><integer>0x</integer></dict></plist>",
        head + "<dict><key>a</key><integer>1 2</integer></dict></plist>",
        head + "<!ATTLIST plist version CDATA \"1.0\"><dict/></plist>",
        head + "<dict><key>a</key><string>a & b</string></dict></plist>",
        head + "<dict><key>a</key><string>a < b</string></dict></plist>",
        head + "<dict><key>a</key><string><![CDATA[never closed</string></dict></plist>",
        "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><plist version=\"1.0\"><string>\xe9</string></plist>",
    };
    for (const QByteArray &bytes : cases)
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << bytes.mid(head.size()).toStdString();
}

// Only what begins as neither form is no property list; whatever begins as
// one, in any encoding, is at most declined.
TEST(PropertyList, OnlyBytesInNeitherFormAreNoPropertyList)
{
    for (const auto &[name, bytes] : TestSupport::junkFiles())
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::notPropertyList) << name;
    for (const auto &[name, bytes] : TestSupport::notListsInAListsForm())
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << name;
}

// An input past the size limit is declined unread, whatever it holds.
TEST(PropertyList, AnInputPastTheLimitIsDeclinedUnread)
{
    const qsizetype size = PropertyList::maximumFileSize + 1;
    QByteArray list = TestSupport::xmlDictionary("a", "<string>x</string>");
    list += QByteArray(size - list.size(), ' ');
    const QByteArray junk(size, 'x');
    for (const QByteArray &bytes : {list, junk})
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined);
    list.chop(1);
    EXPECT_EQ(PropertyList::read(list).outcome, Outcome::valid);
}

// The markup gate: a reference in plist's version is declined; a '>' in a
// comment, or a '[' in a quoted identifier, is no markup.
TEST(PropertyList, TheMarkupGateSkipsWhatCommentsAndLiteralsHold)
{
    const std::pair<const char *, XmlMarkup::Verdict> cases[] = {
        {"<plist version=\"&e;\"><dict/></plist>", XmlMarkup::Verdict::declined},
        {"<plist version='1.0&amp;'><dict/></plist>", XmlMarkup::Verdict::declined},
        {"<!-- a > b &e; --><plist version=\"1.0\"><dict/></plist>", XmlMarkup::Verdict::plain},
        {"<!DOCTYPE plist SYSTEM \"a[1].dtd\"><plist version=\"1.0\"><dict/></plist>", XmlMarkup::Verdict::plain},
        {"<!DOCTYPE plist PUBLIC '-//x//' \"a[\" [<!ENTITY e \"x\">]><plist/>", XmlMarkup::Verdict::declined},
    };
    for (const auto &[text, verdict] : cases)
        EXPECT_EQ(XmlMarkup::check(QString::fromLatin1(text)), verdict) << text;
}

// A dictionary that can be read but not written back as stored: every
// other value read, the one it cannot hold left out, and no write made.
TEST(PropertyList, AListReadOnlyGivesEveryValueItHoldsAsStored)
{
    for (const auto &list : TestSupport::readOnlyLists({{"a", "kept"}, {"language", "ru"}})) {
        SCOPED_TRACE(list.name);
        const auto reading = PropertyList::read(list.bytes);
        ASSERT_EQ(reading.outcome, Outcome::readOnly);
        EXPECT_EQ(TestSupport::difference(list.values, reading.value).toStdString(), "");
        EXPECT_FALSE(PropertyList::readDictionary(list.bytes));
        const PropertyList::DictionaryFile file{PropertyList::DictionaryFile::readOnly, reading.value.toMap(), list.bytes};
        EXPECT_FALSE(PropertyList::withText(file, "b", "x"));
    }
}

// Lists that cost the most the bound lets through are read within it: no
// more memory than the bound (a multiple of the file plus an allowance),
// and time linear in their objects.
TEST(PropertyList, CostlyListsAreReadWithinTheirBound)
{
    for (const auto &[name, bytes] : TestSupport::costlyLists("a")) {
        SCOPED_TRACE(name);
        const long long bound =
            (long long)(BinaryListCheck::costPerFileByte * quint64(bytes.size()) + BinaryListCheck::costAllowance);
        const int status = TestSupport::inChildProcess([&bytes, bound] {
            const rlimit cpu{2, 2};
            if (!TestSupport::limitAddressSpaceGrowth(bound) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
                return 10;
            return PropertyList::read(bytes).outcome == Outcome::valid ? 0 : 11;
        });
        EXPECT_EQ(status, 0) << "125: out of memory, -1: out of CPU time";
    }
}

// What lists written elsewhere hold is read, and a write of one more key
// keeps every value exactly as read, in the list's own form.
TEST(PropertyList, ReadsWhatListsHoldAndWritesItBackExactly)
{
    for (const auto &list : TestSupport::listsFromElsewhere("a")) {
        SCOPED_TRACE(list.name);
        const auto reading = PropertyList::read(list.bytes);
        ASSERT_EQ(reading.outcome, Outcome::valid);
        const QVariantMap values = reading.value.toMap();
        EXPECT_EQ(TestSupport::difference(QVariantMap{{"a", list.value}}, values).toStdString(), "");

        const auto written =
            PropertyList::withText({PropertyList::DictionaryFile::dictionary, values, list.bytes}, "b", "x");
        ASSERT_TRUE(written);
        EXPECT_EQ(written->startsWith("bplist00"), list.bytes.startsWith("bplist00"));
        QVariantMap expected = values;
        expected.insert("b", QStringLiteral("x"));
        const auto again = PropertyList::readDictionary(*written);
        ASSERT_TRUE(again);
        EXPECT_EQ(TestSupport::difference(expected, *again).toStdString(), "");
    }
    // The finer date is written with every digit it was read with; a UID
    // has no XML form.
    const QDateTime seconds(QDate(2024, 5, 1), QTime(9, 30, 5), Qt::UTC);
    const auto precise = PropertyList::writeXml(QVariant::fromValue(PropertyList::PreciseDate{seconds, "123456"}));
    EXPECT_TRUE(precise.contains("<date>2024-05-01T09:30:05.123456Z</date>")) << precise.toStdString();
    EXPECT_TRUE(PropertyList::writeXml(QVariant::fromValue(PropertyList::Uid{1})).isEmpty());
}

TEST(PropertyList, DeclinesWhatItWillNotTake)
{
    for (const auto &[name, bytes] : TestSupport::declinedLists("a"))
        EXPECT_EQ(PropertyList::read(bytes).outcome, Outcome::declined) << name;
}

// Documents that took the XML reader or libplist minutes and gigabytes are
// declined by a process that may use neither, before anything is built of
// them: what it holds grows by no more than the bound's allowance (a read
// that ran into the memory limit and gave up would be declined too).
TEST(PropertyList, HostileListsAreDeclinedWithinBoundedMemoryAndTime)
{
    for (const auto &[name, bytes] : TestSupport::hostileLists("a")) {
        SCOPED_TRACE(name);
        const int status = TestSupport::inChildProcess([&bytes] {
            const rlimit cpu{5, 5};
            const long long before = peakResident();
            if (before < 0 || !TestSupport::limitAddressSpaceGrowth(128LL << 20) || ::setrlimit(RLIMIT_CPU, &cpu) != 0)
                return 10;
            if (PropertyList::read(bytes).outcome != Outcome::declined)
                return 11;
            return peakResident() - before < (long long)BinaryListCheck::costAllowance ? 0 : 12;
        });
        EXPECT_EQ(status, 0) << "125: out of memory, -1: out of CPU time, 12: grew past the allowance";
    }
}

} // namespace
