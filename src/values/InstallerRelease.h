#pragma once
// The release description served by the product's server. Known to the model
// as Installer::Release.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

struct InstallerRelease {
    QString latest;                // version of the newest release
    QString minimum;               // lowest version the install accepts from the image
    QString url;                   // address of the disk image
    std::optional<QString> sha256; // hexadecimal digest of the disk image

    friend bool operator==(const InstallerRelease &, const InstallerRelease &) = default;

    // Decodes one JSON object through its keys "latest", "minimum", "url" and
    // "sha256", in that order, stopping at the first failure. Other keys are
    // ignored; a missing or null "sha256" gives no digest. Throws DecodingError.
    static InstallerRelease decode(const QByteArray &json);
    static InstallerRelease decode(const QJsonObject &object);
};
