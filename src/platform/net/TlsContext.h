#pragma once
// The OpenSSL context of a request's connections: the network policy's TLS
// settings, and the buffers tuned for large bodies.

#include <QByteArray>
#include <QList>

#include <openssl/ssl.h>

#include <memory>

struct FreeTlsContext {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, FreeTlsContext>;

// Throws URLError secureConnectionFailed when OpenSSL cannot make one.
TlsContext makeTlsContext(const QList<QByteArray> &extraAuthorities);
// The one context of the program for these authorities, made on first use:
// reading the system's authorities costs more than a small request's whole
// exchange, so it is done once. Safe from any thread.
TlsContext sharedTlsContext(const QList<QByteArray> &extraAuthorities);
