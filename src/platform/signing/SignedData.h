#pragma once
// Detached CMS SignedData (DER) over a byte string, verified against PEM
// trust anchors with OpenSSL (platform/signer makes it).

#include "platform/signing/CodeRequirement.h"

#include <QByteArray>
#include <QList>
#include <QString>


namespace SignedData {

// Verifies the signature over content and the signer's chain up to one of
// the anchors in the PEM file (strict X.509 checks; with checkRevocation,
// the CRLs in that file are enforced too). Gives the chain, leaf first and
// anchor last; throws SigningError (invalid, with the reason) when the
// signature, its chain or the anchors do not hold.
QList<CertificateFacts> verify(const QByteArray &signature, const QByteArray &content, const QString &anchorsPath,
                               bool checkRevocation);

} // namespace SignedData
