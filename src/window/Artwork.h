#pragma once
// The window's two pictures, each loaded once from the installer's bundle:
// the brand panel's "snow" and the icon "AppIcon". A missing picture is an
// empty image (the icon first falls back to the application's window icon).
//
// The bundle holds each picture at the size it is drawn, for scale 1
// ("name.png") and scale 2 ("name@2x.png"); the one matching the program's
// pixel ratio is read, so the window need not scale it.

#include <QImage>

class QThreadPool;

namespace Artwork {

// Starts reading both pictures on the pool, so that snow() and appIcon()
// find them read (waiting for the job if it is still running). GUI thread.
void prepare(QThreadPool *pool);
// Waits for the job prepare() started, if any.
void waitForPrepared();

const QImage &snow();
const QImage &appIcon();

// The loading rules themselves, for a given resources folder and pixel
// ratio: above 1 the double-size picture first, else the single-size one,
// each falling back to the other.
QImage load(const QString &name, const QString &resourcesFolder, double pixelRatio);
// The icon from a resources folder, else the application's window icon, else empty.
QImage loadIcon(const QString &resourcesFolder, double pixelRatio);

} // namespace Artwork
