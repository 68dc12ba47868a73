#pragma once
// The OpenSSL context of a download's connections, made to the network
// policy: its lowest TLS version, the server verified against the system's
// authorities and the session's extra ones.

#include <QList>
#include <QSslCertificate>

#include <openssl/ssl.h>

#include <memory>

struct FreeTlsContext {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, FreeTlsContext>;

// Throws URLError secureConnectionFailed when OpenSSL cannot make one.
TlsContext makeTlsContext(const QList<QSslCertificate> &extraAuthorities);

// The URLError code for a failed verification (X509_V_ERR_…).
int certificateCode(long verifyResult);
