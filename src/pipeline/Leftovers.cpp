#include "pipeline/Leftovers.h"

#include "pipeline/DiskImage.h"
#include "platform/files/FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Leftovers {

namespace {

// The names the install gives its items, each with the fresh upper-case
// UUID it draws.
const QString uuid = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
const QRegularExpression incoming(QStringLiteral("^\\.Ombrel-incoming-%1\\.app$").arg(uuid));
const QRegularExpression outgoing(QStringLiteral("^\\.Ombrel-outgoing-%1\\.app$").arg(uuid));
const QRegularExpression removing(QStringLiteral("^\\.Ombrel-removing-%1\\.app$").arg(uuid));
const QRegularExpression mountPoint(QStringLiteral("^Ombrel-mount-%1$").arg(uuid));
const QRegularExpression staging(QStringLiteral("^Ombrel-staged-%1$").arg(uuid));
const QRegularExpression image(QStringLiteral("^Ombrel-%1\\.dmg$").arg(uuid));
const QRegularExpression partialDownload(QStringLiteral("^ombrel-download-%1\\.part$").arg(uuid));

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool matches(const QRegularExpression &pattern, const QString &name)
{
    return pattern.match(name).hasMatch();
}

std::optional<struct stat> statusOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

bool isFolder(const QString &path)
{
    const auto status = statusOf(path);
    return status && S_ISDIR(status->st_mode);
}

// A copy to bring back: a real bundle folder with its property list.
bool isWholeCopy(const QString &path)
{
    const auto plist = statusOf(path + QStringLiteral("/Contents/Info.plist"));
    return isFolder(path) && plist && S_ISREG(plist->st_mode);
}

// Of the user's own, and of the kind the install makes there.
bool isOwn(const QString &path, bool folder)
{
    const auto status = statusOf(path);
    return status && status->st_uid == ::geteuid() && (folder ? S_ISDIR(status->st_mode) : S_ISREG(status->st_mode));
}

} // namespace

void finishApplications(const QString &folder)
{
    const QString target = folder + QStringLiteral("/Ombrel.app");
    QStringList names = entries(folder);
    if (!FileOperations::exists(target)) {
        // The most recent move aside first: that copy was the installed one.
        std::vector<QFileInfo> copies;
        for (const QString &name : names)
            if (matches(outgoing, name) && isWholeCopy(folder + u'/' + name))
                copies.emplace_back(folder + u'/' + name);
        std::sort(copies.begin(), copies.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return a.metadataChangeTime() > b.metadataChangeTime();
        });
        for (const QFileInfo &copy : copies)
            if (FileOperations::move(copy.filePath(), target)) {
                names.removeOne(copy.fileName());
                break;
            }
    }
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        if (matches(removing, name))
            FileOperations::remove(path);
        else if ((matches(incoming, name) || matches(outgoing, name)) && isFolder(path))
            discard(path);
    }
}

void finishTemporary(const QString &folder, const QString &hdiutil)
{
    for (const QString &name : entries(folder)) {
        const QString path = folder + u'/' + name;
        if (matches(mountPoint, name) && isOwn(path, true))
            AppInstall::detach(QUrl::fromLocalFile(path), hdiutil);
        else if (matches(staging, name) && isOwn(path, true))
            FileOperations::remove(path);
        else if ((matches(image, name) || matches(partialDownload, name)) && isOwn(path, false))
            FileOperations::remove(path);
    }
}

void discard(const QString &copy, const std::stop_token &stop)
{
    if (copy.isEmpty())
        return;
    const QString aside = QFileInfo(copy).path() + u'/'
                          + FileOperations::uniqueName(QStringLiteral(".Ombrel-removing-"), QStringLiteral(".app"));
    if (FileOperations::move(copy, aside))
        FileOperations::remove(aside, stop);
}

} // namespace Leftovers
