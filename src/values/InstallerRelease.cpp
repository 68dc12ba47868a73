/*
 * Parses bytes into a JSON object, then reads each field through a helper for required or optional
 * text. Whichever check fails first throws, so a caller never gets a partly filled record.
 */
#include "values/InstallerRelease.h"

#include "values/DecodingError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

QString requiredText(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw DecodingError(DecodingError::Kind::keyNotFound, key);
    // Null is tested before the type, since a null is no string either and would be reported as
    // typeMismatch.
    if (it->isNull())
        throw DecodingError(DecodingError::Kind::valueNotFound, key);
    if (!it->isString())
        throw DecodingError(DecodingError::Kind::typeMismatch, key);
    return it->toString();
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        return std::nullopt;
    // Only a missing or null value is let off: a "sha256" of 5 still throws typeMismatch.
    if (!it->isString())
        throw DecodingError(DecodingError::Kind::typeMismatch, key);
    return it->toString();
}

} // namespace

InstallerRelease InstallerRelease::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Failures here concern the whole text, so the key they carry is empty.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::dataCorrupted, QString());
    if (!document.isObject())
        throw DecodingError(DecodingError::Kind::typeMismatch, QString());
    return decode(document.object());
}

InstallerRelease InstallerRelease::decode(const QJsonObject &object)
{
    InstallerRelease release;
    release.latest = requiredText(object, QStringLiteral("latest"));
    release.minimum = requiredText(object, QStringLiteral("minimum"));
    release.url = requiredText(object, QStringLiteral("url"));
    release.sha256 = optionalText(object, QStringLiteral("sha256"));
    return release;
}
