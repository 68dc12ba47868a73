/*
 * Makes keys and X.509 certificates with OpenSSL and hands them to Qt as PEM. identity() does the
 * whole job: an authority, then a server certificate signed by it or by its own key, then the
 * conversion. The public makers differ only in the names, validity and signer they pass to it. A
 * failed step that is checked throws std::runtime_error, so a test does not go on with half an
 * identity.
 */
#include "TestCertificates.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace TestSupport {
namespace {

// Takes the free function as a template argument, so the pointers below need no deleter passed
// when they are made.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void require(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(what);
}

Key makeKey()
{
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// The context names both certificates because values such as "hash" and "keyid:always" are worked
// out from them: the subject's key must be set before, and the issuer must already carry its key
// identifier.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    // X509_add_ext adds a copy, at the end for -1, so the extension made here is still ours to
    // free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

constexpr long day = 24 * 3600;

// When a certificate's validity begins and ends, in seconds from now.
struct Validity {
    // Begins an hour back, so the certificate is already valid to a clock that runs a little
    // behind.
    long from = -3600;
    long until = 7 * day;
};

// Makes one of three kinds. Without issuer or names it is an authority signed by its own key; with
// an issuer, a server certificate; with names but no issuer, a self-signed server certificate.
// Empty names still count as given: "" makes a server certificate without alternative names.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                     const char *alternativeNames = nullptr, Validity validity = {})
{
    Cert cert(X509_new());
    // The field counts from zero, so 2 means version 3, the one that may have extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Ombrel Tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1,
                               -1, 0);
    // A certificate without an issuer names itself, which is why its subject is filled in before
    // the issuer is copied from it.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!issuer && !alternativeNames) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        if (issuer)
            addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (alternativeNames && *alternativeNames)
            addExtension(cert.get(), signer, NID_subject_alt_name, alternativeNames);
    }
    // Signing comes last because the signature covers everything set above. The result is the
    // signature's size, 0 on failure.
    require(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

QByteArray pem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // data points into the BIO's own memory, so the bytes are copied out before it is freed.
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

QByteArray pem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and Qt can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray out(data, size);
    BIO_free(bio);
    return out;
}

// The authority is made even for a self-signed server, which then has no tie to it. The serials 1
// and 2 differ because one issuer must not use a number twice.
TestCertificates identity(const char *serverNames, const char *commonName, Validity validity, bool selfSigned)
{
    Key authorityKey = makeKey();
    Cert authority = makeCertificate(authorityKey.get(), "Ombrel Test Authority", nullptr, nullptr, 1);
    Key serverKey = makeKey();
    Cert server = selfSigned
        ? makeCertificate(serverKey.get(), commonName, nullptr, nullptr, 2, serverNames, validity)
        : makeCertificate(serverKey.get(), commonName, authority.get(), authorityKey.get(), 2, serverNames, validity);

    TestCertificates made;
    made.authority = QSslCertificate(pem(authority.get()), QSsl::Pem);
    made.server = QSslCertificate(pem(server.get()), QSsl::Pem);
    made.serverKey = QSslKey(pem(serverKey.get()), QSsl::Ec, QSsl::Pem);
    // Qt's classes do not throw on PEM they cannot read but become null, so that is checked here.
    require(!made.authority.isNull() && !made.server.isNull() && !made.serverKey.isNull(), "conversion");
    return made;
}

} // namespace

TestCertificates TestCertificates::make(const char *serverNames, const char *commonName)
{
    return identity(serverNames, commonName, {}, false);
}

TestCertificates TestCertificates::expired()
{
    // Valid from 30 days ago until one day ago. The authority keeps the usual validity, so the
    // server's certificate alone has run out.
    return identity("IP:127.0.0.1,DNS:localhost", "127.0.0.1", {-30 * day, -day}, false);
}

TestCertificates TestCertificates::selfSigned()
{
    return identity("IP:127.0.0.1,DNS:localhost", "127.0.0.1", {}, true);
}

bool TestCertificates::writeAuthority(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(authority.toPem()) > 0;
}

} // namespace TestSupport
