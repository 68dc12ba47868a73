#pragma once
// The identity a bundle is signed with: detached CMS SignedData (DER) made
// with a PKCS#12 identity through OpenSSL.

#include <QByteArray>
#include <QString>

#include <memory>

// A signing identity: the leaf's private key, the leaf and its chain.
class SigningIdentity {
public:
    // Reads a PKCS#12 file with an empty password. Throws SigningError
    // (cannotSign, with the reason) when it cannot be read or holds no key
    // and certificate.
    static SigningIdentity load(const QString &path);

    // The detached signature over content, DER; empty on failure.
    QByteArray sign(const QByteArray &content) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
