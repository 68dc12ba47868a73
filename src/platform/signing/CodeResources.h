#pragma once
// The seal of a bundle: Contents/_CodeSignature/CodeResources, an XML
// property list naming the signed identifier and, for every file and
// symbolic link of the bundle outside _CodeSignature, its SHA-256 or its
// link target, keyed by the path relative to the bundle.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

struct CodeResources {
    QString identifier;
    QMap<QString, QByteArray> files; // relative path -> SHA-256 (32 bytes)
    QMap<QString, QString> symlinks; // relative path -> link target

    friend bool operator==(const CodeResources &, const CodeResources &) = default;

    // None unless the bytes are a property list of exactly this shape with
    // every path relative, clean ("a/b", no "." or ".." or empty part) and
    // outside the signature folder.
    static std::optional<CodeResources> parse(const QByteArray &bytes);
    QByteArray serialize() const;

    static bool isCleanRelativePath(const QString &path);
};
