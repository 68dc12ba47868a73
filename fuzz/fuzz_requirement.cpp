// Requirement texts, parsed and evaluated against a Developer ID chain.
#include "platform/signing/CodeRequirement.h"

#include <cstddef>
#include <cstdint>

// Each input is read as one requirement text. The target compares no results: it passes when
// parsing, and evaluation of a text that parses, both return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built on the first call and kept for later ones, so that each input meets the same chain,
    // ordered leaf, intermediate, root.
    static const SigningFacts facts = [] {
        SigningFacts f;
        f.identifier = QStringLiteral("com.veltrox.ombrel");
        f.anchored = true;
        CertificateFacts leaf, intermediate, root;
        leaf.extensions.insert(QStringLiteral("1.2.840.113635.100.6.1.13"));
        leaf.subject.insert(QStringLiteral("OU"), QStringLiteral("Q7W2M4R9XK"));
        intermediate.extensions.insert(QStringLiteral("1.2.840.113635.100.6.2.6"));
        root.subject.insert(QStringLiteral("CN"), QStringLiteral("Root"));
        f.chain = {leaf, intermediate, root};
        return f;
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto requirement = CodeRequirement::parse(text))
        (void)requirement->isSatisfiedBy(facts);
    return 0;
}
