#include "platform/net/ResponseHead.h"

#include "platform/net/URLError.h"

#include <QList>

std::optional<ResponseHead> parseResponseHead(const QByteArray &bytes)
{
    qsizetype end = bytes.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    if (end < 0) {
        end = bytes.indexOf("\n\n");
        separator = 2;
    }
    if (bytes.size() >= 5 && !bytes.startsWith("HTTP/"))
        throw URLError(URLError::badServerResponse);
    if (end < 0) {
        if (bytes.size() > responseHeadLimit)
            throw URLError(URLError::badServerResponse);
        return std::nullopt;
    }
    ResponseHead head;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool ok = false;
    head.status = status.value(1).toInt(&ok);
    if (!ok || status.value(1).size() != 3)
        throw URLError(URLError::badServerResponse);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            throw URLError(URLError::badServerResponse);
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    head.rest = bytes.mid(end + separator);
    return head;
}

BodyFraming bodyFraming(const UrlResponse &response)
{
    if (response.statusCode == 204 || response.statusCode == 304)
        return {false, 0};
    if (const auto encoding = response.header("Transfer-Encoding");
        encoding && encoding->toLower().contains("chunked"))
        return {true, std::nullopt};
    std::optional<qint64> length;
    for (const auto &[key, value] : response.headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 n = value.trimmed().toLongLong(&ok);
        if (!ok || n < 0 || (length && *length != n))
            throw URLError(URLError::badServerResponse);
        length = n;
    }
    return {false, length};
}
