#pragma once
// Sealing and signing a bundle (see platform/signing/CodeSignature.h for what
// a signature is). Only the development tools sign: the installer itself
// checks signatures and never holds a signer.

#include "platform/signer/SigningIdentity.h"
#include "platform/signing/SigningError.h"

#include <QString>

namespace CodeSigner {

// Seals and signs the bundle with the identity; with deep, nested bundles
// are signed first. An existing signature is replaced only with force.
// Throws SigningError when the bundle cannot be signed.
void sign(const QString &bundle, const SigningIdentity &identity, bool force, bool deep);

} // namespace CodeSigner
