/*
 * Decides whether a status code is a redirect and resolves where it leads, judging the finished
 * absolute address rather than the raw header text.
 */
#include "platform/net/Redirect.h"

#include "platform/net/URLError.h"

namespace {

constexpr int appTransportSecurityRequiresSecureConnection = -1022;

bool isSecure(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isWeb(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

} // namespace

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QUrl redirectTarget(const QUrl &from, const QByteArray &location)
{
    const QUrl next = from.resolved(QUrl::fromEncoded(location.trimmed()));
    if (!next.isValid() || !isWeb(next))
        throw URLError(URLError::unsupportedURL);
    if (isSecure(from) && !isSecure(next))
        throw URLError(appTransportSecurityRequiresSecureConnection);
    return next;
}
