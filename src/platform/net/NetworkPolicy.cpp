#include "platform/net/NetworkPolicy.h"

#include <QRegularExpression>

#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>

namespace NetworkPolicy {

namespace {

// Names are checked against the subject's alternative names only, never its
// common name, as browsers do.
constexpr unsigned int nameCheckFlags = X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

// What the platform tells apart in a refused certificate: its dates have
// codes of their own, every other fault makes it untrusted.
enum class CertificateFault { none, expired, notYetValid, other };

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

QString withoutBrackets(QString host)
{
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    return host;
}

// An address written as text (without brackets): its family and its bytes.
struct Address {
    int family = 0;
    std::array<unsigned char, 16> bytes{};
    int bits() const { return family == AF_INET ? 32 : 128; }
    friend bool operator==(const Address &, const Address &) = default;
};

std::optional<Address> parseAddress(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    Address address;
    if (inet_pton(AF_INET, latin.constData(), address.bytes.data()) == 1)
        address.family = AF_INET;
    else if (inet_pton(AF_INET6, latin.constData(), address.bytes.data()) == 1)
        address.family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

// Whether the first bits of both are the same.
bool samePrefix(const Address &a, const Address &b, int bits)
{
    if (a.family != b.family)
        return false;
    const int whole = bits / 8, rest = bits % 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), std::size_t(whole)) != 0)
        return false;
    const unsigned char mask = static_cast<unsigned char>(0xff00 >> rest);
    return rest == 0 || (a.bytes[std::size_t(whole)] & mask) == (b.bytes[std::size_t(whole)] & mask);
}

// "address/length": the network of that prefix.
std::optional<std::pair<Address, int>> parseNetwork(const QString &text)
{
    const qsizetype slash = text.indexOf(u'/');
    const auto address = parseAddress(text.left(slash));
    const QString length = text.mid(slash + 1);
    if (!address || length.isEmpty() || length.size() > 3
        || !std::all_of(length.begin(), length.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int bits = length.toInt();
    if (bits > address->bits())
        return std::nullopt;
    return std::pair{*address, bits};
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

bool excludes(const QByteArray &noProxy, const QString &host)
{
    // "*" only when it is the whole setting: " * " or "a.test,*" name no host.
    if (noProxy == "*")
        return true;
    const QByteArray list = noProxy.trimmed();
    if (list.isEmpty())
        return false;
    const QString name = withoutBrackets(host).toLower();
    const std::optional<Address> address = parseAddress(name);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (QString entry : QString::fromUtf8(list).split(separators, Qt::SkipEmptyParts)) {
        entry = withoutBrackets(entry).toLower();
        if (address) {
            if (entry.contains(u'/')) {
                // A prefix of no bits names its address alone, not every address.
                const auto network = parseNetwork(entry);
                if (network
                    && (network->second > 0 ? samePrefix(network->first, *address, network->second)
                                            : network->first == *address))
                    return true;
            } else if (parseAddress(entry) == address) {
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
    if (!isSecure(url))
        return std::nullopt;
    const QByteArray setting = environment("https_proxy", "HTTPS_PROXY");
    if (setting.trimmed().isEmpty() || excludes(environment("no_proxy", "NO_PROXY"), url.host()))
        return std::nullopt;
    return parseProxy(setting);
}

void setUpTls(SSL_CTX *context, const QList<QByteArray> &extraAuthorities)
{
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    X509_STORE_set_default_paths(store);
    for (const QByteArray &der : extraAuthorities) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *certificate = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
}

bool checkNameInHandshake(SSL *ssl, const QByteArray &host)
{
    SSL_set_hostflags(ssl, nameCheckFlags);
    const QByteArray name = withoutBrackets(QString::fromUtf8(host)).toUtf8();
    if (parseAddress(QString::fromUtf8(name)))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.constData()) == 1;
    return SSL_set_tlsext_host_name(ssl, name.constData()) == 1 && SSL_set1_host(ssl, name.constData()) == 1;
}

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
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl redirectTarget(const QUrl &from, const QByteArray &location)
{
    // Not "here again": that would only loop until the limit.
    if (location.trimmed().isEmpty())
        throw URLError(URLError::badServerResponse);
    const QUrl next = from.resolved(QUrl::fromEncoded(location.trimmed()));
    if (!next.isValid() || !isWeb(next))
        throw URLError(URLError::unsupportedURL);
    if (isSecure(from) && !isSecure(next))
        throw URLError(URLError::appTransportSecurityRequiresSecureConnection);
    return next;
}

UrlRequest redirected(UrlRequest request, int status, const QUrl &to)
{
    auto drop = [&request](auto &&unwanted) {
        request.headers.removeIf([&](const auto &header) { return unwanted(header.first); });
    };
    auto named = [](const QByteArray &name, const char *other) {
        return name.compare(other, Qt::CaseInsensitive) == 0;
    };
    auto origin = [](const QUrl &url) {
        const bool secure = isSecure(url);
        return std::tuple{secure, url.host(QUrl::FullyEncoded).toLower(), url.port(secure ? 443 : 80)};
    };
    if (origin(request.url) != origin(to)) {
        drop([&](const QByteArray &name) {
            return named(name, "Authorization") || named(name, "Cookie") || named(name, "Proxy-Authorization");
        });
    }
    // As browsers do.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
        drop([](const QByteArray &name) { return name.toLower().startsWith("content-"); });
    }
    request.url = to;
    return request;
}

} // namespace NetworkPolicy
