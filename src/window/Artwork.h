#pragma once
// The window's two pictures, each loaded once from the installer's bundle:
// the brand panel's "snow" and the icon "AppIcon". A missing picture is an
// empty image (the icon first falls back to the application's window icon).

#include <QImage>

namespace Artwork {

const QImage &snow();
const QImage &appIcon();

// The loading rules themselves, for a given resources folder.
QImage load(const QString &name, const QString &resourcesFolder);

} // namespace Artwork
