#include "platform/system/Defaults.h"

#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>

namespace {

QString configurationFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return {};
    return home + QLatin1String("/.config");
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

std::optional<Defaults> Defaults::suite(const QString &name)
{
    if (!isPlainName(name))
        return std::nullopt;
    const QString folder = configurationFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return std::nullopt;
    return Defaults(folder + QLatin1Char('/') + name + QLatin1String(".plist"));
}

QVariantMap Defaults::load() const
{
    return PropertyList::readDictionaryFile(m_path).value_or(QVariantMap());
}

namespace {

// Writes the bytes beside path and renames them over it: the rename replaces
// a link put there meanwhile instead of writing through it.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    QTemporaryFile file(path + QLatin1String(".XXXXXX"));
    if (bytes.isEmpty() || !file.open())
        return false;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        ::fchmod(file.handle(), info.st_mode & 07777);
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return false;
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

} // namespace

std::optional<QVariant> Defaults::value(const QString &key) const
{
    const QVariantMap values = load();
    const auto it = values.constFind(key);
    if (it == values.cend())
        return std::nullopt;
    return *it;
}

std::optional<QString> Defaults::string(const QString &key) const
{
    const auto stored = value(key);
    if (!stored || stored->typeId() != QMetaType::QString)
        return std::nullopt;
    return stored->toString();
}

bool Defaults::set(const QString &key, const QString &text)
{
    QLockFile lock(m_path + QLatin1String(".lock"));
    if (!lock.tryLock(5000))
        return false;
    PropertyList::DictionaryFile file = PropertyList::inspectDictionaryFile(m_path);
    if (file.state == PropertyList::DictionaryFile::unreadable)
        return false;
    file.values.insert(key, text);
    return replaceFile(m_path, PropertyList::writeXml(file.values));
}
