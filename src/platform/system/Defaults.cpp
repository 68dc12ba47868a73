#include "platform/system/Defaults.h"

#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QSaveFile>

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
    QVariantMap values = load();
    values.insert(key, text);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(PropertyList::writeXml(values));
    return file.commit();
}
