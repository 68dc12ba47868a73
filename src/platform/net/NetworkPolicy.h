#pragma once
// How the session reaches an address, decided in this one place for both of
// its ways to the network, Qt Network (small requests) and the download
// stream: through which proxy, with which TLS settings, and which redirects
// are followed. Each way asks here and does what it is told.
//
// Proxy: the environment, read as curl reads it. https_proxy (when unset,
// HTTPS_PROXY) names an HTTP proxy, "host:port" or "http://host:port", port
// 1080 when none is given; https addresses go through it in a CONNECT
// tunnel, with TLS to the origin, its name checked, through the tunnel.
// no_proxy (when unset, NO_PROXY) lists the hosts reached directly, split by
// commas or spaces: a name matches itself and every name below it (a
// leading dot changes nothing), an address matches itself, an address with
// a prefix length ("10.0.0.0/8") every address in that network (with a
// length of 0, the address alone), and "*" as the whole setting matches
// every host. Plain http addresses go directly. Credentials
// in the proxy's address are neither sent nor shown: a proxy that asks for
// them fails the request.
//
// TLS: for https addresses alone; 1.2 or later; the server verified against
// the system's authorities and the session's extra ones; named by the
// certificate's alternative names (its address or its host name, never its
// common name). A refused certificate gives the same code on either way.
//
// Redirects: to web addresses only, never from https down to http, at most
// maximumRedirects.

#include "platform/net/URLError.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <openssl/ssl.h>

#include <optional>

namespace NetworkPolicy {

struct Proxy {
    QString host;
    quint16 port = 0;
    friend bool operator==(const Proxy &, const Proxy &) = default;
};

// The port of a proxy named without one.
constexpr quint16 defaultProxyPort = 1080;

// The proxy to reach url through; none to connect to it directly. Throws
// URLError cannotConnectToHost when the setting names no proxy that can be
// used (another scheme than http, no host, a port that is no port).
std::optional<Proxy> proxyFor(const QUrl &url);

// Whether a no_proxy list names host (a name or an address, without brackets).
bool excludes(const QByteArray &noProxy, const QString &host);

// Whether url is an address on the web (http or https).
bool isWeb(const QUrl &url);
// Whether url is reached over TLS.
bool isSecure(const QUrl &url);

// The TLS settings of a transfer through Qt Network.
QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraAuthorities);
// Gives the download stream's context the same settings: its lowest
// version, and the server verified against the same authorities.
void setUpTls(SSL_CTX *context, const QList<QSslCertificate> &extraAuthorities);
// Whether the certificate names host (an address or a name).
bool namesHost(const QSslCertificate &certificate, const QString &host);
// Makes the stream's handshake check that the server's certificate names
// host, and sends host (when it is a name) as the server's name. False when
// host cannot be checked.
bool checkNameInHandshake(SSL *ssl, const QByteArray &host);

// The URLError code of a failed handshake, from the certificate faults Qt
// found, or from the stream's verification result (X509_V_…): the fault's
// code, or secureConnectionFailed when the certificate was not at fault.
int certificateCode(const QList<QSslError> &errors);
int certificateCode(long verifyResult);

// Redirects followed before a request fails with httpTooManyRedirects.
constexpr int maximumRedirects = 50;

bool isRedirect(int status);

// The address a redirect from `from` to `location` leads to. Throws URLError:
// badServerResponse for an empty location, unsupportedURL for an address
// that is not on the web, and
// appTransportSecurityRequiresSecureConnection for a secure address sending
// to an insecure one.
QUrl redirectTarget(const QUrl &from, const QByteArray &location);

} // namespace NetworkPolicy
