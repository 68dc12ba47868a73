#include "pipeline/Leftovers.h"

#include "pipeline/SystemProgram.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileOperations.h"
#include "platform/files/RunFolder.h"
#include "platform/plist/PropertyList.h"
#include "runtime/Tasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Leftovers {

namespace {

// The names the install gives its items, each with the fresh upper-case
// UUID it draws.
const QString uuid = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
const QRegularExpression incoming(QStringLiteral("^\\.Ombrel-incoming-%1\\.app$").arg(uuid));
const QRegularExpression outgoing(QStringLiteral("^\\.Ombrel-outgoing-(%1)\\.app$").arg(uuid));
const QRegularExpression removing(QStringLiteral("^\\.Ombrel-removing-%1\\.app$").arg(uuid));
const QRegularExpression runFolder(QStringLiteral("^%1%2$").arg(QLatin1String(RunFolder::prefix), uuid));
const QRegularExpression mountPoint(QStringLiteral("^Ombrel-mount-%1$").arg(uuid));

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

// The first 48 bits of an outgoing copy's UUID: the order in which the
// copies were moved aside.
quint64 sequenceOf(const QString &name)
{
    const QString digits = outgoing.match(name).captured(1).remove(u'-').left(12);
    return digits.toULongLong(nullptr, 16);
}

// A copy to bring back: a real bundle folder whose property list names a
// program that is there.
bool isWholeCopy(const QString &path)
{
    if (!isFolder(path))
        return false;
    const auto plist = statusOf(path + QStringLiteral("/Contents/Info.plist"));
    if (!plist || !S_ISREG(plist->st_mode))
        return false;
    const auto info = PropertyList::readDictionaryFile(path + QStringLiteral("/Contents/Info.plist"));
    if (!info)
        return false;
    const QVariant executable = info->value(QStringLiteral("CFBundleExecutable"));
    if (executable.typeId() != QMetaType::QString || executable.toString().isEmpty()
        || executable.toString().contains(u'/'))
        return false;
    const auto program = statusOf(path + QStringLiteral("/Contents/MacOS/") + executable.toString());
    return program && S_ISREG(program->st_mode);
}

// A name that is never brought back, beside the copy.
QString removingPath(const QString &folder)
{
    return folder + u'/' + FileOperations::uniqueName(QStringLiteral(".Ombrel-removing-"), QStringLiteral(".app"));
}

} // namespace

QStringList setAside(const QString &folder)
{
    const QString target = folder + QStringLiteral("/Ombrel.app");
    QStringList names = entries(folder);
    if (!FileOperations::exists(target)) {
        // The most recent move aside first: that copy was the installed one.
        std::vector<QString> copies;
        for (const QString &name : names)
            if (matches(outgoing, name) && isWholeCopy(folder + u'/' + name))
                copies.push_back(name);
        std::sort(copies.begin(), copies.end(),
                  [](const QString &a, const QString &b) { return sequenceOf(a) > sequenceOf(b); });
        for (const QString &copy : copies)
            if (FileOperations::move(folder + u'/' + copy, target)) {
                names.removeOne(copy);
                break;
            }
    }
    QStringList aside;
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        if (matches(removing, name)) {
            aside.append(path);
        } else if ((matches(incoming, name) || matches(outgoing, name)) && isFolder(path)) {
            const QString renamed = removingPath(folder);
            if (FileOperations::move(path, renamed))
                aside.append(renamed);
        }
    }
    return aside;
}

void removeAll(const QStringList &paths, const std::stop_token &stop)
{
    for (const QString &path : paths)
        if (!FileOperations::remove(path, stop))
            if (stop.stop_requested())
                return;
}

void finishApplications(const QString &folder, const std::stop_token &stop)
{
    removeAll(setAside(folder), stop);
}

void finishTemporary(const QString &folder, const QString &hdiutil, const std::stop_token &stop)
{
    for (const QString &name : entries(folder)) {
        if (stop.stop_requested())
            return;
        if (!matches(runFolder, name))
            continue;
        const QString path = folder + u'/' + name;
        const FileDescriptor run(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        // Only the user's own, and only of a run that is over: a living run
        // holds its folder locked for as long as it lives.
        if (!run.isOpen() || ::fstat(run.get(), &status) != 0 || status.st_uid != ::geteuid()
            || ::flock(run.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        try {
            for (const QString &inner : entries(path)) {
                const QString item = path + u'/' + inner;
                if (matches(mountPoint, inner) && isFolder(item))
                    AppInstall::run(hdiutil,
                                    {QStringLiteral("detach"), item, QStringLiteral("-quiet"), QStringLiteral("-force")},
                                    stop);
            }
        } catch (const CancellationError &) {
            return;
        }
        // A volume still attached is another device: the removal leaves it,
        // and the folder that holds it, as they are.
        FileOperations::remove(path, stop);
    }
}

void discard(const QString &copy, const std::stop_token &stop)
{
    if (copy.isEmpty())
        return;
    const QString aside = removingPath(QFileInfo(copy).path());
    if (FileOperations::move(copy, aside))
        FileOperations::remove(aside, stop);
}

QString outgoingName(const QString &folder)
{
    // A sequence ahead of every copy already aside and of the clock, in the
    // UUID's first 48 bits (the rest stays random), so that the order of the
    // moves aside is read from the names, not from times a chmod changes.
    quint64 sequence = quint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    for (const QString &name : entries(folder))
        if (matches(outgoing, name))
            sequence = std::max(sequence, sequenceOf(name) + 1);
    sequence &= 0xFFFFFFFFFFFFull;
    QString text = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString digits = QStringLiteral("%1").arg(sequence, 12, 16, QLatin1Char('0')).toUpper();
    text.replace(0, 8, digits.left(8));
    text.replace(9, 4, digits.mid(8, 4));
    return QStringLiteral(".Ombrel-outgoing-") + text + QStringLiteral(".app");
}

} // namespace Leftovers
