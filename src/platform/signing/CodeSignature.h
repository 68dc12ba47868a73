#pragma once
// This platform's bundle signature. A bundle is sealed by
// Contents/_CodeSignature/CodeResources (see CodeResources.h) and signed by
// Contents/_CodeSignature/CodeSignature, a detached DER CMS SignedData over
// the exact bytes of CodeResources carrying the signer's chain.
//
// Valid means: the CMS signature verifies, the chain ends at a trust anchor
// of the deployment, every sealed item matches; with strict validation
// nothing unsealed is present and no link leaves the bundle; with nested-code
// checking every bundle nested inside Contents is itself valid.

#include "platform/signing/CodeRequirement.h"
#include "platform/signing/SigningError.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace CodeSignature {

// Validation flags, with the values the installer passes.
enum Flag : std::uint32_t {
    checkAllArchitectures = 0x1, // one architecture here: nothing more to check
    checkNestedCode = 0x8,
    strictValidate = 0x10,
    enforceRevocationChecks = 0x40000000, // revocation lists beside the anchors are enforced
};

// The deployment's PEM file of trust anchors.
QString defaultAnchors();

// A bundle on disk whose signature can be checked.
class StaticCode {
public:
    // None when the path is not an existing folder.
    static std::optional<StaticCode> at(const QString &path);
    const QString &path() const { return m_path; }

private:
    explicit StaticCode(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

// Returns when the code is valid under the flags and satisfies the
// requirement (when one is given); otherwise throws SigningError:
// requirementNotSatisfied only when everything else holds. Throws
// CancellationError when stop is requested before it is done.
void checkValidity(const StaticCode &code, std::uint32_t flags, const CodeRequirement *requirement,
                   const QString &anchors = defaultAnchors(), const std::stop_token &stop = {});

// The execution assessment: valid (strictly, nested code included), chained
// to an anchor, with the Developer ID markers on the intermediate and the
// leaf. Returns when accepted; otherwise throws SigningError (rejected when
// only the Developer ID markers are missing).
void assessExecution(const QString &bundle, const QString &anchors = defaultAnchors());

} // namespace CodeSignature
