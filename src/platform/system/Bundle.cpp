#include "platform/system/Bundle.h"

#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString enclosingBundlePath(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    QDir macos = exe.absoluteDir();
    if (macos.dirName() == QLatin1String("MacOS")) {
        QDir contents = macos;
        if (contents.cdUp() && contents.dirName() == QLatin1String("Contents")) {
            QDir app = contents;
            if (app.cdUp() && app.dirName().endsWith(QLatin1String(".app")))
                return app.absolutePath();
        }
    }
    return exe.absolutePath();
}

} // namespace

Bundle::Bundle(QString path)
    : m_path(std::move(path))
{
    m_info = PropertyList::readDictionaryFile(m_path + QLatin1String("/Contents/Info.plist"));
}

const Bundle &Bundle::main()
{
    static const Bundle bundle(enclosingBundlePath(QCoreApplication::applicationFilePath()));
    return bundle;
}

Bundle Bundle::at(const QString &path)
{
    return Bundle(QFileInfo(path).absoluteFilePath());
}

std::optional<QString> Bundle::infoString(const QString &key) const
{
    if (!m_info)
        return std::nullopt;
    const auto it = m_info->constFind(key);
    if (it == m_info->cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QString> Bundle::resourcePath(const QString &name, const QString &extension) const
{
    const QString path = m_path + QLatin1String("/Contents/Resources/") + name
        + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}
