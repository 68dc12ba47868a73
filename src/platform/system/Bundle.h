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

private:
    explicit Bundle(QString path);
    QString m_path;
    std::optional<QVariantMap> m_info;
};
