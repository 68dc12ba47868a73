#pragma once
// An application bundle on disk: its location, its Info.plist and its resources.

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

class Bundle {
public:
    // The bundle the running program belongs to: the enclosing X.app when the
    // executable lies in X.app/Contents/MacOS/, else the executable's folder.
    static const Bundle &main();

    // Where the running program's bundle is now. Unlike main(), which is
    // fixed at its first use, this follows the bundle when it has been moved
    // or renamed while the program runs.
    static QUrl currentMainURL();

    // The bundle at a folder (normally an X.app).
    static Bundle at(const QString &path);

    QUrl bundleURL() const { return QUrl::fromLocalFile(m_path); }
    QString bundlePath() const { return m_path; }

    // The parsed Contents/Info.plist; none when it is missing, unreadable or
    // not a dictionary.
    const std::optional<QVariantMap> &infoDictionary() const { return m_info; }

    // A text value of the info dictionary; none when absent or not a text.
    std::optional<QString> infoString(const QString &key) const;
    std::optional<QString> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

    // Contents/Resources/<name>.<extension>, when that file exists.
    std::optional<QString> resourcePath(const QString &name, const QString &extension) const;

    // The value of key in the bundle's default string table ("key" = "value";
    // lines of Localizable.strings, at the top of the resources, in en.lproj or
    // in Base.lproj, the first that holds it); none when no table has it.
    std::optional<QString> localizedString(const QString &key) const;

private:
    explicit Bundle(QString path);
    QString m_path;
    std::optional<QVariantMap> m_info;
};
