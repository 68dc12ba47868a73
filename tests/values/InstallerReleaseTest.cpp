// Decoding the release description: its keys, exactly and in order, and the
// kinds of failure kept apart.

#include "values/DecodingError.h"
#include "values/InstallerRelease.h"

#include <gtest/gtest.h>

namespace {

using Release = InstallerRelease;
using Kind = DecodingError::Kind;

TEST(InstallerRelease, DecodesTheFourKeysAndIgnoresOthers)
{
    struct Case {
        const char *json;
        // Holds nothing both when the key is absent and when it is null.
        std::optional<QString> sha256;
    };
    // The last row shuffles the keys, adds an array under an unknown key and a number under
    // Sha256. Names match by case, so that 5 is ignored and does not become a type mismatch.
    const Case cases[] = {
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://x/i.dmg","sha256":"AB12"})", QStringLiteral("AB12")},
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://x/i.dmg"})", std::nullopt},
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":"https://x/i.dmg","sha256":null})", std::nullopt},
        {R"({"notes":[1,2],"url":"https://x/i.dmg","minimum":"2.0.0","latest":"2.1.0","Sha256":5})", std::nullopt},
    };
    for (const auto &c : cases) {
        const Release release = Release::decode(QByteArray(c.json));
        EXPECT_EQ(release, (Release{"2.1.0", "2.0.0", "https://x/i.dmg", c.sha256})) << c.json;
    }
}

TEST(InstallerRelease, FailsAtTheFirstKeyInOrderWithItsOwnKind)
{
    struct Case {
        const char *json;
        Kind kind;
        const char *key;
    };
    // When two keys are wrong, the earlier of latest, minimum, url and sha256 is reported: with
    // minimum an array and url 5, the error names minimum. A number such as 2.1 is not turned into
    // text, and sha256, though it may be missing, still fails when it is a number or false.
    const Case cases[] = {
        {R"({"minimum":"2.0.0","url":"https://x/i.dmg"})", Kind::keyNotFound, "latest"},
        {R"({"Latest":"2.1.0","minimum":"2.0.0","url":"u"})", Kind::keyNotFound, "latest"},
        {R"({"latest":null,"minimum":"2.0.0","url":"u"})", Kind::valueNotFound, "latest"},
        {R"({"latest":2.1,"minimum":"2.0.0","url":"u"})", Kind::typeMismatch, "latest"},
        {R"({"latest":"2.1.0","url":"https://x/i.dmg"})", Kind::keyNotFound, "minimum"},
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":5})", Kind::typeMismatch, "url"},
        {R"({"latest":"2.1.0","minimum":["2"],"url":5})", Kind::typeMismatch, "minimum"},
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":"u","sha256":12})", Kind::typeMismatch, "sha256"},
        {R"({"latest":"2.1.0","minimum":"2.0.0","url":"u","sha256":false})", Kind::typeMismatch, "sha256"},
    };
    for (const auto &c : cases) {
        try {
            Release::decode(QByteArray(c.json));
            // Reached only when decode returns; without it, a text that wrongly decodes would pass
            // unnoticed.
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
            EXPECT_EQ(error.key(), c.key) << c.json;
        }
    }
}

TEST(InstallerRelease, TextThatIsNotAnObjectFails)
{
    // Broken JSON, JSON cut short and valid JSON whose top level is no object all throw the same
    // type.
    for (const char *json : {"", "not json", "{\"latest\":", "[1,2]", "\"2.1.0\"", "null"})
        EXPECT_THROW(Release::decode(QByteArray(json)), DecodingError) << json;
}

TEST(InstallerRelease, TwoMissingDigestsAreEqual)
{
    EXPECT_EQ((Release{"1", "1", "u", std::nullopt}), (Release{"1", "1", "u", std::nullopt}));
    // An empty QString is still a digest that is present, so it differs from having none.
    EXPECT_NE((Release{"1", "1", "u", std::nullopt}), (Release{"1", "1", "u", QString()}));
    EXPECT_NE((Release{"1", "1", "u", "a"}), (Release{"1", "1", "u", "A"}));
}

} // namespace
