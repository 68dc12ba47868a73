/*
 * Works out which bundle folder an executable belongs to and answers lookups against that folder.
 * The path is fixed when a Bundle is built and Info.plist is parsed once at that point, so later
 * edits to it go unseen by that object. Resources and string tables are instead looked up on disk
 * at each call.
 */
#include "platform/system/Bundle.h"

#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString enclosingBundlePath(const QString &executablePath)
{
    // Only folder names are compared: /opt/X.app/Contents/MacOS/x gives /opt/X.app, while
    // /usr/bin/x fails the first test and gives /usr/bin.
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
    // Built once, on the first call, so the QCoreApplication must exist by then for its path to be
    // known.
    static const Bundle bundle(enclosingBundlePath(QCoreApplication::applicationFilePath()));
    return bundle;
}

QUrl Bundle::currentMainURL()
{
    // The kernel keeps this link pointing at the executable across renames
    // of any folder above it; Qt's own application path is read only once.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // An unreadable link gives an empty target; the path fixed by main() then stands in.
    if (executable.isEmpty())
        return main().bundleURL();
    return QUrl::fromLocalFile(enclosingBundlePath(executable));
}

Bundle Bundle::at(const QString &path)
{
    // Made absolute so that a later change of working directory does not redirect the lookups.
    return Bundle(QFileInfo(path).absoluteFilePath());
}

std::optional<QString> Bundle::infoString(const QString &key) const
{
    if (!m_info)
        return std::nullopt;
    const auto it = m_info->constFind(key);
    // Numbers and booleans are not converted to text: they count as absent.
    if (it == m_info->cend() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QString> Bundle::resourcePath(const QString &name, const QString &extension) const
{
    // An empty extension adds no dot either, so the name is used as it stands.
    const QString path = m_path + QLatin1String("/Contents/Resources/") + name
        + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

std::optional<QString> Bundle::localizedString(const QString &key) const
{
    for (const QString &name : {QStringLiteral("Localizable"), QStringLiteral("en.lproj/Localizable"),
                                QStringLiteral("Base.lproj/Localizable")}) {
        const auto path = resourcePath(name, QStringLiteral("strings"));
        if (!path)
            continue;
        QFile file(*path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A backslash takes the next character with it, so \" does not end a key or value.
        static const QRegularExpression entry(QStringLiteral(R"re("((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;)re"));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = entry.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            // The key is compared as written in the table, escapes included; in the value only \"
            // is unescaped, so \n stays two characters.
            if (m.captured(1) == key)
                return m.captured(2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        }
    }
    return std::nullopt;
}
