#include "window/Artwork.h"

#include "platform/system/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>

namespace Artwork {

namespace {

QString resourcesFolder()
{
    return QDir(Bundle::main().bundlePath()).filePath(QStringLiteral("Contents/Resources"));
}

} // namespace

QImage load(const QString &name, const QString &folder)
{
    // The pictures are drawn at twice their point size; "@2x" says so.
    for (const QString &file : {name + QStringLiteral("@2x.png"), name + QStringLiteral(".png")}) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo(path).isFile())
            continue;
        QImage image(path);
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(file.contains(QStringLiteral("@2x")) ? 2 : 1);
        return image;
    }
    return {};
}

const QImage &snow()
{
    static const QImage image = load(QStringLiteral("snow"), resourcesFolder());
    return image;
}

QImage loadIcon(const QString &folder)
{
    QImage icon = load(QStringLiteral("AppIcon"), folder);
    if (!icon.isNull())
        return icon;
    const QIcon window = QGuiApplication::windowIcon();
    if (!window.isNull()) {
        // Twice the 52-point frame, for scale 2.
        QImage fallback = window.pixmap(QSize(104, 104)).toImage();
        if (!fallback.isNull()) {
            fallback.setDevicePixelRatio(2);
            return fallback;
        }
    }
    return QImage();
}

const QImage &appIcon()
{
    static const QImage image = loadIcon(resourcesFolder());
    return image;
}

} // namespace Artwork
