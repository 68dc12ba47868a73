#pragma once
// The code-signing requirement language, parsed and evaluated against what a
// verified signature proves: the signed identifier and the signer's chain.
//
//   anchor apple generic            the chain ends at a deployment trust anchor
//   identifier "ID"  (or = "ID")    the signed identifier
//   certificate N|leaf|root|anchor[field.OID] exists
//   certificate N|leaf|root|anchor[subject.KEY] exists | = "TEXT"
//   ... and ..., ... or ..., !..., ( ... )
//
// "cert" may stand for "certificate"; N counts from the leaf (0), a negative
// N from the root (-1). "and" binds tighter than "or".

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// What the requirement can ask of one certificate.
struct CertificateFacts {
    QSet<QString> extensions;              // dotted OIDs of its extensions
    QMultiHash<QString, QString> subject;  // by short name (OU, CN, ...) and by dotted OID
};

// What a verified signature proves.
struct SigningFacts {
    QString identifier;
    QList<CertificateFacts> chain; // leaf first, anchor last
    bool anchored = false;         // the chain ends at a trust anchor
};

class CodeRequirement {
public:
    // None when the text is not a well-formed requirement.
    static std::optional<CodeRequirement> parse(const QString &text);

    bool isSatisfiedBy(const SigningFacts &facts) const;

    struct Node;

private:
    explicit CodeRequirement(std::shared_ptr<const Node> root) : m_root(std::move(root)) {}
    std::shared_ptr<const Node> m_root;
};
