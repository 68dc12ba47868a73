#pragma once
// Detached CMS SignedData (DER) over a byte string, made with a PKCS#12
// identity and verified against PEM trust anchors with OpenSSL.

#include "platform/signing/CodeRequirement.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace SignedData {

// A signing identity: the leaf's private key, the leaf and its chain.
class Identity {
public:
    // Reads a PKCS#12 file with an empty password. None (and a reason in
    // error) when it cannot be read or holds no key and certificate.
    static std::optional<Identity> load(const QString &path, QString *error = nullptr);

    // The detached signature over content, DER; empty on failure.
    QByteArray sign(const QByteArray &content) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Verifies the signature over content and the signer's chain up to one of
// the anchors in the PEM file (strict X.509 checks; with checkRevocation,
// the CRLs in that file are enforced too). Gives the chain, leaf first and
// anchor last, or none with the reason in error.
std::optional<QList<CertificateFacts>> verify(const QByteArray &signature, const QByteArray &content,
                                              const QString &anchorsPath, bool checkRevocation,
                                              QString *error = nullptr);

} // namespace SignedData
