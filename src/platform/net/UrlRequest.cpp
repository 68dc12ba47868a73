/*
 * Scans the response's headers in order, so a repeated name yields its first value.
 */
#include "platform/net/UrlRequest.h"

std::optional<QByteArray> UrlResponse::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}
