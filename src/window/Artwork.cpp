#include "window/Artwork.h"

#include "platform/system/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <algorithm>
#include <cmath>

namespace Artwork {

namespace {

QString resourcesFolder()
{
    return QDir(Bundle::main().bundlePath()).filePath(QStringLiteral("Contents/Resources"));
}

// The highest pixel ratio of the screens the window can open on.
double programPixelRatio()
{
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

// The icon's frame in the brand panel, in points.
constexpr int iconPoints = 52;

} // namespace

QImage load(const QString &name, const QString &folder, double pixelRatio)
{
    const QString single = name + QStringLiteral(".png"), twice = name + QStringLiteral("@2x.png");
    const bool doubleFirst = pixelRatio > 1;
    for (const QString &file : {doubleFirst ? twice : single, doubleFirst ? single : twice}) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo(path).isFile())
            continue;
        QImage image(path);
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(file == twice ? 2 : 1);
        return image;
    }
    return {};
}

const QImage &snow()
{
    static const QImage image = load(QStringLiteral("snow"), resourcesFolder(), programPixelRatio());
    return image;
}

QImage loadIcon(const QString &folder, double pixelRatio)
{
    QImage icon = load(QStringLiteral("AppIcon"), folder, pixelRatio);
    if (!icon.isNull())
        return icon;
    const QIcon window = QGuiApplication::windowIcon();
    if (!window.isNull()) {
        // The 52-point frame at the pixel ratio.
        const double ratio = std::max(1.0, pixelRatio);
        const int side = int(std::ceil(iconPoints * ratio));
        QImage fallback = window.pixmap(QSize(side, side)).toImage();
        if (!fallback.isNull()) {
            fallback.setDevicePixelRatio(double(fallback.width()) / iconPoints);
            return fallback;
        }
    }
    return QImage();
}

const QImage &appIcon()
{
    static const QImage image = loadIcon(resourcesFolder(), programPixelRatio());
    return image;
}

} // namespace Artwork
