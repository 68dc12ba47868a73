#include "platform/net/TlsContext.h"

#include "platform/net/NetworkPolicy.h"
#include "platform/net/URLError.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace {

constexpr std::size_t readAhead = 128 * 1024;

} // namespace

int certificateCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return URLError::serverCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return URLError::serverCertificateNotYetValid;
    default:
        return URLError::serverCertificateUntrusted;
    }
}

TlsContext makeTlsContext(const QList<QSslCertificate> &extraAuthorities)
{
    TlsContext context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        throw URLError(URLError::secureConnectionFailed);
    SSL_CTX_set_min_proto_version(context.get(), NetworkPolicy::minimumTlsVersion);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // No SSL_OP_IGNORE_UNEXPECTED_EOF: a body that ends with the connection
    // ends only with TLS's closing message, so a cut on the way is a lost
    // connection and never the end of the body.
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    // Several records per read from the socket, rather than two reads per
    // record (its header, then the rest).
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), readAhead);
    X509_STORE *store = SSL_CTX_get_cert_store(context.get());
    X509_STORE_set_default_paths(store);
    for (const QSslCertificate &authority : extraAuthorities) {
        const QByteArray der = authority.toDer();
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *certificate = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    ERR_clear_error();
    return context;
}
