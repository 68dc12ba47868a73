/*
 * Exercises the requirement language in two steps: text is parsed into a requirement, which is
 * then judged against signing facts built by hand, so no bundle or key is needed. The parsing test
 * feeds in texts to accept and to refuse. The other two start from the facts of a developerId()
 * signer; one breaks a single fact per case under a fixed requirement, the other keeps the facts
 * and varies the text.
 */
#include "platform/signing/CodeRequirement.h"

#include <gtest/gtest.h>

namespace {

// Adjacent literals join into one string, so the space that opens each continued piece separates
// words; without it "exists" would run into the "]" before it.
const QString installerRequirement = QStringLiteral(
    "anchor apple generic and identifier \"com.veltrox.ombrel\" and certificate 1[field.1.2.840.113635.100.6.2.6]"
    " exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] ="
    " \"Q7W2M4R9XK\"");

CertificateFacts certificate(QStringList extensions, QList<std::pair<QString, QString>> subject)
{
    CertificateFacts facts;
    for (const QString &oid : extensions)
        facts.extensions.insert(oid);
    for (const auto &[key, value] : subject)
        facts.subject.insert(key, value);
    return facts;
}

// The chain runs from leaf to root: index 0 is the leaf, 1 the intermediate, 2 the root. The leaf
// carries a second extension besides its marker, so a match has to look through the whole set.
SigningFacts developerId()
{
    SigningFacts facts;
    facts.identifier = "com.veltrox.ombrel";
    facts.anchored = true;
    facts.chain = {certificate({"2.5.29.15", "1.2.840.113635.100.6.1.13"}, {{"OU", "Q7W2M4R9XK"}, {"CN", "Leaf"}}),
                   certificate({"1.2.840.113635.100.6.2.6"}, {{"CN", "Developer ID Certification Authority"}}),
                   certificate({}, {{"CN", "Root"}})};
    return facts;
}

TEST(CodeRequirement, ParsesTheLanguageAndRefusesEverythingElse)
{
    const QStringList good{
        installerRequirement,
        "identifier = \"a.b\"",
        "identifier a.b-c",
        "!(anchor apple generic)",
        "cert root[subject.CN] exists or certificate -1[field.1.2] exists",
        "(identifier \"x\" or identifier \"y\") and ! certificate 2[subject.O] = \"quo\\\"ted\"",
    };
    for (const QString &text : good)
        EXPECT_TRUE(CodeRequirement::parse(text).has_value()) << qPrintable(text);

    // The last two texts nest 5000 levels deep. Their short forms are in the language, so what has
    // to be refused here is the depth, before recursion can exhaust the stack.
    const QStringList bad{
        "",
        "   ",
        "anchor apple",
        "anchor",
        "identifier",
        "identifier \"unterminated",
        "certificate leaf[field.1.2]",
        "certificate leaf[field.1.2] = \"x\"",
        "certificate leaf[issuer.CN] exists",
        "certificate leaf[subject.] exists",
        "certificate +1[field.1] exists",
        "certificate leaf field.1 exists",
        "(anchor apple generic",
        "anchor apple generic)",
        "anchor apple generic and",
        "or identifier x",
        "identifier x identifier y",
        "identifier \"x\" ; rm -rf /",
        QString(5000, u'(') + "anchor apple generic" + QString(5000, u')'),
        QString(5000, u'!') + "anchor apple generic",
    };
    for (const QString &text : bad)
        EXPECT_FALSE(CodeRequirement::parse(text).has_value()) << qPrintable(text.left(80));
}

TEST(CodeRequirement, EvaluatesAgainstTheSignersChain)
{
    struct Case {
        const char *name;
        std::function<void(SigningFacts &)> change;
        bool satisfied;
    };
    const std::vector<Case> cases{
        {"the maker's application", [](SigningFacts &) {}, true},
        {"not anchored", [](SigningFacts &f) { f.anchored = false; }, false},
        {"another identifier", [](SigningFacts &f) { f.identifier = "com.veltrox.ombrel2"; }, false},
        {"another team", [](SigningFacts &f) { f.chain[0].subject.replace("OU", "A1B2C3D4E5"); }, false},
        {"no leaf marker", [](SigningFacts &f) { f.chain[0].extensions.remove("1.2.840.113635.100.6.1.13"); }, false},
        {"no intermediate marker",
         [](SigningFacts &f) { f.chain[1].extensions.remove("1.2.840.113635.100.6.2.6"); }, false},
        {"marker on the wrong certificate",
         [](SigningFacts &f) {
             // The marker stays in the chain but moves from index 1 to index 2, so a search
             // through all certificates would wrongly pass; the requirement names certificate 1.
             f.chain[1].extensions.remove("1.2.840.113635.100.6.2.6");
             f.chain[2].extensions.insert("1.2.840.113635.100.6.2.6");
         },
         false},
        {"chain of the leaf alone", [](SigningFacts &f) { f.chain = {f.chain[0]}; }, false},
        {"empty chain", [](SigningFacts &f) { f.chain.clear(); }, false},
    };
    const auto requirement = CodeRequirement::parse(installerRequirement);
    ASSERT_TRUE(requirement);
    for (const Case &c : cases) {
        // Fresh facts for each case keep one change from leaking into the next.
        SigningFacts facts = developerId();
        c.change(facts);
        EXPECT_EQ(requirement->isSatisfiedBy(facts), c.satisfied) << c.name;
    }
}

TEST(CodeRequirement, OperatorsBindAsWritten)
{
    const SigningFacts facts = developerId();
    // With three certificates, 0 to 2 count from the leaf and -1 to -3 from the root, so 3 and -4
    // both fall just outside and give false rather than an error. "anchor" names the root, whose
    // CN is "Root", hence the false for "Leaf".
    const std::vector<std::pair<QString, bool>> cases{
        {"identifier a or identifier com.veltrox.ombrel and anchor apple generic", true},
        {"(identifier a or identifier com.veltrox.ombrel) and ! anchor apple generic", false},
        {"identifier a or identifier b and anchor apple generic", false},
        {"!!anchor apple generic", true},
        {"certificate root[subject.CN] = \"Root\" and certificate -1[subject.CN] = Root", true},
        {"certificate anchor[subject.CN] = \"Leaf\"", false},
        {"certificate 3[subject.CN] exists", false},
        {"certificate -4[subject.CN] exists", false},
        {"certificate leaf[subject.O] exists", false},
    };
    for (const auto &[text, expected] : cases) {
        const auto requirement = CodeRequirement::parse(text);
        ASSERT_TRUE(requirement) << qPrintable(text);
        EXPECT_EQ(requirement->isSatisfiedBy(facts), expected) << qPrintable(text);
    }
}

} // namespace
