/*
 * Loads a private key, its certificate and the accompanying chain from a PKCS#12 file and makes
 * detached CMS signatures with them. load() fills the shared State that sign() later uses without
 * checking it, so sign() needs an identity that came from load(). Copies of an identity share that
 * State. Loading reports failure by throwing, signing by an empty array.
 */
#include "platform/signer/SigningIdentity.h"

#include "platform/signing/OpenSslHandles.h"
#include "platform/signing/SigningError.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace {

using namespace OpenSslHandles;

[[noreturn]] void refuse(const QString &reason)
{
    // OpenSSL keeps its errors in a queue per thread; emptied here, they cannot be mistaken for
    // those of a later call.
    ERR_clear_error();
    throw SigningError(SigningError::cannotSign, reason);
}

} // namespace

struct SigningIdentity::State {
    KeyPtr key;
    X509Ptr certificate;
    CertificatesPtr chain;
};

SigningIdentity SigningIdentity::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(QStringLiteral("cannot read the identity %1").arg(path));
    }
    const QByteArray bytes = file.readAll();
    BioPtr bio = memoryBio(bytes);
    PKCS12 *p12 = d2i_PKCS12_bio(bio.get(), nullptr);
    if (!p12) {
        refuse(QStringLiteral("%1 is not a PKCS#12 identity").arg(path));
    }
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    const int parsed = PKCS12_parse(p12, "", &key, &certificate, &chain);
    PKCS12_free(p12);
    auto state = std::make_shared<State>();
    // The handles take ownership before the result is checked, so whatever was parsed is released
    // when refuse() throws.
    state->key.reset(key);
    state->certificate.reset(certificate);
    state->chain.reset(chain);
    if (parsed != 1 || !key || !certificate) {
        refuse(QStringLiteral("%1 holds no usable key and certificate").arg(path));
    }
    SigningIdentity identity;
    identity.m_state = std::move(state);
    return identity;
}

QByteArray SigningIdentity::sign(const QByteArray &content) const
{
    BioPtr input = memoryBio(content);
    // CMS_DETACHED leaves the content out of the result, and CMS_BINARY keeps OpenSSL from
    // translating line ends, so the exact bytes are signed.
    CmsPtr cms(CMS_sign(m_state->certificate.get(), m_state->key.get(), m_state->chain.get(), input.get(),
                        CMS_DETACHED | CMS_BINARY));
    if (!cms) {
        ERR_clear_error();
        return {};
    }
    BioPtr output(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(output.get(), cms.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    char *data = nullptr;
    // The memory still belongs to output; the QByteArray returned below copies it before the
    // handle frees it.
    const long length = BIO_get_mem_data(output.get(), &data);
    return QByteArray(data, length);
}
