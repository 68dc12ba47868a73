#include "window/Artwork.h"

#include "platform/system/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <optional>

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

// Both pictures as read by prepare()'s job, when it was started.
struct Pictures {
    QImage snow, icon;
};
QFuture<Pictures> &prepared()
{
    static QFuture<Pictures> future;
    return future;
}

// The prepared pictures, once; empty when nothing was prepared.
const std::optional<Pictures> &preparedPictures()
{
    static const std::optional<Pictures> pictures =
        prepared().isValid() ? std::optional(prepared().result()) : std::nullopt;
    return pictures;
}

// The application's window icon at the icon's frame; GUI thread only.
QImage windowIconFallback(double pixelRatio)
{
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

} // namespace

QImage load(const QString &name, const QString &folder, double pixelRatio)
{
    const QString single = name + QStringLiteral(".png"), twice = name + QStringLiteral("@2x.png");
    const bool doubleFirst = pixelRatio > 1;
    for (const QString &file : {doubleFirst ? twice : single, doubleFirst ? single : twice}) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo(path).isFile())
            continue;
        // Read as the PNG it is: a reader left to guess the format would load
        // every image plugin to ask it first.
        QImageReader reader(path, QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (image.isNull())
            continue;
        image.setDevicePixelRatio(file == twice ? 2 : 1);
        return image;
    }
    return {};
}

void prepare(QThreadPool *pool)
{
    if (prepared().isValid())
        return;
    // The folder and the ratio are read here, on the GUI thread.
    const QString folder = resourcesFolder();
    const double ratio = programPixelRatio();
    prepared() = QtConcurrent::run(pool, [folder, ratio] {
        return Pictures{load(QStringLiteral("snow"), folder, ratio), load(QStringLiteral("AppIcon"), folder, ratio)};
    });
}

void waitForPrepared()
{
    prepared().waitForFinished();
}

const QImage &snow()
{
    static const QImage image = preparedPictures() ? preparedPictures()->snow
                                                   : load(QStringLiteral("snow"), resourcesFolder(), programPixelRatio());
    return image;
}

QImage loadIcon(const QString &folder, double pixelRatio)
{
    QImage icon = load(QStringLiteral("AppIcon"), folder, pixelRatio);
    return icon.isNull() ? windowIconFallback(pixelRatio) : icon;
}

const QImage &appIcon()
{
    static const QImage image = [] {
        if (!preparedPictures())
            return loadIcon(resourcesFolder(), programPixelRatio());
        const QImage &icon = preparedPictures()->icon;
        return icon.isNull() ? windowIconFallback(programPixelRatio()) : icon;
    }();
    return image;
}

} // namespace Artwork
