/*
 * Holds the rules that requests follow on their way out: which proxy is used, how the server's
 * certificate is verified and its faults reported, and where a redirect may lead. The proxy comes
 * from the environment, and is passed over for hosts the environment excludes. Certificate rules
 * exist for both Qt's TLS types and plain OpenSSL ones, and both sides share the same name flags
 * and fault codes so that they judge alike. A setting or redirect that cannot be accepted is
 * thrown as URLError.
 */
#include "platform/net/NetworkPolicy.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <openssl/x509v3.h>

#include <memory>

namespace NetworkPolicy {

namespace {

// Names are checked against the subject's alternative names only, never its
// common name, as browsers do.
constexpr unsigned int nameCheckFlags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

// What the platform tells apart in a refused certificate: its dates have
// codes of their own, every other fault makes it untrusted.
enum class CertificateFault { none, expired, notYetValid, other };

// With no fault in the certificate, the failure lies elsewhere in the handshake, so none still
// gives an error code, the general one.
int codeOf(CertificateFault fault)
{
    switch (fault) {
    case CertificateFault::expired:
        return URLError::serverCertificateHasBadDate;
    case CertificateFault::notYetValid:
        return URLError::serverCertificateNotYetValid;
    case CertificateFault::other:
        return URLError::serverCertificateUntrusted;
    case CertificateFault::none:
        break;
    }
    return URLError::secureConnectionFailed;
}

// The lower-case variable when it is set (even to nothing), else the
// upper-case one, as curl reads them.
QByteArray environment(const char *lower, const char *upper)
{
    return qEnvironmentVariableIsSet(lower) ? qgetenv(lower) : qgetenv(upper);
}

// An IPv6 literal loses its URL brackets, "[::1]" becoming "::1", because QHostAddress and
// OpenSSL's address checks take it bare.
QString withoutBrackets(QString host)
{
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

Proxy parseProxy(const QByteArray &setting)
{
    QString text = QString::fromUtf8(setting.trimmed());
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme < 0)
        text.prepend(QLatin1String("http://"));
    else if (text.left(scheme).compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        throw URLError(URLError::cannotConnectToHost);
    const QUrl url(text, QUrl::StrictMode);
    const int port = url.port(defaultProxyPort);
    if (!url.isValid() || url.host().isEmpty() || port <= 0)
        throw URLError(URLError::cannotConnectToHost);
    return {url.host(QUrl::FullyEncoded), quint16(port)};
}

} // namespace

bool isSecure(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isWeb(const QUrl &url)
{
    return isSecure(url) || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

// True when host is to be reached without the proxy. The list is split at commas and white space.
// A host that is an address is compared with address and subnet entries only, a host that is a
// name with names only; the first match decides.
bool excludes(const QByteArray &noProxy, const QString &host)
{
    // "*" only when it is the whole setting: " * " or "a.test,*" name no host.
    if (noProxy == "*")
        return true;
    const QByteArray list = noProxy.trimmed();
    if (list.isEmpty())
        return false;
    const QString name = withoutBrackets(host).toLower();
    const QHostAddress address(name);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : QString::fromUtf8(list).split(separators, Qt::SkipEmptyParts)) {
        entry = withoutBrackets(entry).toLower();
        if (!address.isNull()) {
            if (entry.contains(u'/')) {
                // A prefix of no bits names its address alone, not every address.
                const auto subnet = QHostAddress::parseSubnet(entry);
                if (subnet.second > 0 ? address.isInSubnet(subnet)
                                      : subnet.second == 0 && QHostAddress(entry.section(u'/', 0, 0)) == address)
                    return true;
            } else if (QHostAddress(entry) == address) {
                return true;
            }
            continue;
        }
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (entry.endsWith(u'.'))
            entry.chop(1);
        QString bare = name;
        if (bare.endsWith(u'.'))
            bare.chop(1);
        if (!entry.isEmpty() && (bare == entry || bare.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

std::optional<Proxy> proxyFor(const QUrl &url)
{
    // Plain http always goes direct; the proxy variables are read for https alone.
    if (!isSecure(url))
        return std::nullopt;
    const QByteArray setting = environment("https_proxy", "HTTPS_PROXY");
    if (setting.trimmed().isEmpty() || excludes(environment("no_proxy", "NO_PROXY"), url.host()))
        return std::nullopt;
    return parseProxy(setting);
}

// For connections made through Qt. The system's authorities are read once, on the first call with
// extra ones, and kept for later calls.
QSslConfiguration tlsConfiguration(const QList<QSslCertificate> &extraAuthorities)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraAuthorities.isEmpty()) {
        // Listing authorities replaces the system's, so they are listed too.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        tls.setCaCertificates(system + extraAuthorities);
    }
    return tls;
}

// The OpenSSL counterpart of tlsConfiguration: the same lowest protocol version and peer
// verification, with the extra authorities added to the default ones in the context's store.
void setUpTls(SSL_CTX *context, const QList<QSslCertificate> &extraAuthorities)
{
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    X509_STORE_set_default_paths(store);
    for (const QSslCertificate &authority : extraAuthorities) {
        const QByteArray der = authority.toDer();
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        // Parsing moves bytes forward, so der keeps the buffer's start. The store takes its own
        // reference, which is why ours is freed here; an authority that does not parse is skipped.
        if (X509 *certificate = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
}

// Checks a certificate already at hand. OpenSSL gives 1 for a match, 0 for none and negative
// values for errors, so only 1 counts.
bool namesHost(const QSslCertificate &certificate, const QString &host)
{
    const QByteArray der = certificate.toDer();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const std::unique_ptr<X509, void (*)(X509 *)> x509(d2i_X509(nullptr, &bytes, der.size()), X509_free);
    if (!x509)
        return false;
    const QByteArray name = withoutBrackets(host).toUtf8();
    if (!QHostAddress(QString::fromUtf8(name)).isNull())
        return X509_check_ip_asc(x509.get(), name.constData(), nameCheckFlags) == 1;
    return X509_check_host(x509.get(), name.constData(), std::size_t(name.size()), nameCheckFlags, nullptr) == 1;
}

// Must run before SSL_connect: the name set here is verified as part of the handshake, and a
// mismatch then fails it. False means the check could not be set up, and the caller must not go
// on.
bool checkNameInHandshake(SSL *ssl, const QByteArray &host)
{
    SSL_set_hostflags(ssl, nameCheckFlags);
    const QByteArray name = withoutBrackets(QString::fromUtf8(host)).toUtf8();
    if (!QHostAddress(QString::fromUtf8(name)).isNull())
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.constData()) == 1;
    // The first call tells the server which name is wanted, so that it can choose its certificate;
    // the second makes OpenSSL verify that name. Addresses skip the first, as server name
    // indication carries host names only.
    return SSL_set_tlsext_host_name(ssl, name.constData()) == 1 && SSL_set1_host(ssl, name.constData()) == 1;
}

// The first real error decides, even if a later one is about dates.
int certificateCode(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::NoError:
            continue;
        case QSslError::CertificateExpired:
            return codeOf(CertificateFault::expired);
        case QSslError::CertificateNotYetValid:
            return codeOf(CertificateFault::notYetValid);
        default:
            return codeOf(CertificateFault::other);
        }
    }
    return codeOf(CertificateFault::none);
}

// X509_V_OK after a failed handshake means the certificate was not the reason, which gives
// secureConnectionFailed.
int certificateCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_OK:
        return codeOf(CertificateFault::none);
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return codeOf(CertificateFault::expired);
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return codeOf(CertificateFault::notYetValid);
    default:
        return codeOf(CertificateFault::other);
    }
}

bool isRedirect(int status)
{
    // Other 3xx answers, such as 304, are ordinary responses here, not redirects.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl redirectTarget(const QUrl &from, const QByteArray &location)
{
    // Resolved, an empty Location would name the same address again: a
    // broken answer, not a redirect to follow until the limit.
    if (location.trimmed().isEmpty())
        throw URLError(URLError::badServerResponse);
    const QUrl next = from.resolved(QUrl::fromEncoded(location.trimmed()));
    if (!next.isValid() || !isWeb(next))
        throw URLError(URLError::unsupportedURL);
    // Going from http up to https is allowed, going down is not. Other schemes were refused above,
    // so this code means plain http only.
    if (isSecure(from) && !isSecure(next))
        throw URLError(URLError::appTransportSecurityRequiresSecureConnection);
    return next;
}

} // namespace NetworkPolicy
