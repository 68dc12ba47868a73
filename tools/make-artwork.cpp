// Draws the installer's two pictures at the sizes the window shows them:
// "snow", a calm snowy night for the brand panel (300 × 470 points), and
// "AppIcon", the weather app's snowflake icon (52 × 52 points beside the
// product's name). Each is written for scale 2 ("@2x") and scale 1, so the
// window never scales them. Deterministic: the same program always draws
// the same pixels.
//
//   make-artwork <resources folder>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace {

constexpr double scale = 2;

QColor rgb(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// A soft ridge line across the picture: a sum of a few waves.
QPainterPath ridge(double width, double height, double base, double amplitude, double phase, double wobble)
{
    QPainterPath path;
    path.moveTo(0, height);
    for (int x = 0; x <= int(width); x += 2) {
        const double t = x / width;
        const double y = base + amplitude * std::sin(t * 2.1 * std::numbers::pi + phase) +
                         amplitude * 0.45 * std::sin(t * 5.3 * std::numbers::pi + phase * 1.7) +
                         wobble * std::sin(t * 13.0 * std::numbers::pi + phase * 3.1);
        path.lineTo(x, y);
    }
    path.lineTo(width, height);
    path.closeSubpath();
    return path;
}

void pine(QPainter &p, double x, double baseY, double h, const QColor &body, const QColor &snow)
{
    // Three stacked tiers, each with a cap of snow on its upper edge.
    const double w = h * 0.46;
    for (int tier = 0; tier < 3; ++tier) {
        const double top = baseY - h + tier * h * 0.26;
        const double bottom = top + h * 0.46;
        const double half = w * (0.55 + 0.22 * tier) / 2;
        QPainterPath t;
        t.moveTo(x, top);
        t.lineTo(x + half, bottom);
        t.lineTo(x - half, bottom);
        t.closeSubpath();
        p.fillPath(t, body);
        QPainterPath cap;
        cap.moveTo(x, top);
        cap.lineTo(x + half * 0.55, top + (bottom - top) * 0.55);
        cap.quadTo(x, top + (bottom - top) * 0.42, x - half * 0.55, top + (bottom - top) * 0.55);
        cap.closeSubpath();
        p.fillPath(cap, snow);
    }
    p.fillRect(QRectF(x - h * 0.03, baseY - h * 0.1, h * 0.06, h * 0.1), body.darker(130));
}

QImage snow()
{
    const double W = 300, H = 470;
    QImage image(int(W * scale), int(H * scale), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);

    // Sky: the window's blues, a little deeper at the top.
    QLinearGradient sky(0, 0, 0, H);
    sky.setColorAt(0, rgb(0.04, 0.07, 0.17));
    sky.setColorAt(0.45, rgb(0.09, 0.16, 0.32));
    sky.setColorAt(0.7, rgb(0.17, 0.27, 0.47));
    sky.setColorAt(1, rgb(0.10, 0.17, 0.33));
    p.fillRect(QRectF(0, 0, W, H), sky);

    QRandomGenerator random(20261217);

    // Stars, sparse and faint, only in the upper sky.
    for (int i = 0; i < 90; ++i) {
        const double x = random.bounded(W), y = random.bounded(H * 0.45);
        const double r = 0.3 + random.bounded(0.7);
        p.setPen(Qt::NoPen);
        p.setBrush(rgb(0.85, 0.92, 1.0, 0.25 + random.bounded(0.5) * (1 - y / (H * 0.45))));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // The moon with a wide, soft glow.
    const QPointF moon(212, 108);
    QRadialGradient glow(moon, 120);
    glow.setColorAt(0, rgb(0.75, 0.85, 1.0, 0.30));
    glow.setColorAt(0.25, rgb(0.55, 0.70, 1.0, 0.12));
    glow.setColorAt(1, rgb(0.55, 0.70, 1.0, 0));
    p.fillRect(QRectF(0, 0, W, H), glow);
    QRadialGradient disc(moon - QPointF(4, 4), 24);
    disc.setColorAt(0, rgb(1.0, 0.99, 0.95));
    disc.setColorAt(1, rgb(0.88, 0.92, 1.0));
    p.setBrush(disc);
    p.drawEllipse(moon, 19, 19);

    // Far mountains, then rolling snowfields, lighter as they come closer.
    p.fillPath(ridge(W, H, 250, 24, 0.8, 1.5), rgb(0.16, 0.25, 0.44));
    QLinearGradient farSnow(0, 220, 0, 300);
    farSnow.setColorAt(0, rgb(0.55, 0.66, 0.84));
    farSnow.setColorAt(1, rgb(0.30, 0.40, 0.60));
    p.fillPath(ridge(W, H, 292, 14, 2.4, 1.0), farSnow);

    for (int i = 0; i < 14; ++i) {
        const double x = 8 + i * 22 + random.bounded(10.0);
        const double base = 300 + 6 * std::sin(i * 1.3);
        pine(p, x, base, 26 + random.bounded(14.0), rgb(0.10, 0.17, 0.31), rgb(0.62, 0.72, 0.88));
    }

    QLinearGradient midSnow(0, 310, 0, 400);
    midSnow.setColorAt(0, rgb(0.72, 0.81, 0.94));
    midSnow.setColorAt(1, rgb(0.42, 0.53, 0.74));
    p.fillPath(ridge(W, H, 342, 12, 4.0, 0.8), midSnow);

    pine(p, 36, 362, 78, rgb(0.07, 0.13, 0.25), rgb(0.80, 0.87, 0.97));
    pine(p, 66, 352, 56, rgb(0.08, 0.14, 0.27), rgb(0.78, 0.85, 0.96));
    pine(p, 262, 358, 66, rgb(0.07, 0.13, 0.25), rgb(0.80, 0.87, 0.97));

    QLinearGradient nearSnow(0, 360, 0, H);
    nearSnow.setColorAt(0, rgb(0.86, 0.91, 0.99));
    nearSnow.setColorAt(1, rgb(0.50, 0.60, 0.80));
    p.fillPath(ridge(W, H, 396, 10, 5.5, 0.6), nearSnow);

    // Falling snow: small soft flakes, a few larger and closer.
    for (int i = 0; i < 220; ++i) {
        const double x = random.bounded(W), y = random.bounded(H);
        const double r = (i % 9 == 0) ? 1.4 + random.bounded(1.0) : 0.5 + random.bounded(0.8);
        QRadialGradient flake(QPointF(x, y), r * 1.6);
        flake.setColorAt(0, rgb(1, 1, 1, 0.75));
        flake.setColorAt(1, rgb(1, 1, 1, 0));
        p.setBrush(flake);
        p.drawEllipse(QPointF(x, y), r * 1.6, r * 1.6);
    }
    p.end();
    // The sky covers every pixel: stored without an alpha channel, which is
    // smaller and quicker to read.
    image = image.convertToFormat(QImage::Format_RGB32);
    image.setDotsPerMeterX(int(3780 * scale));
    image.setDotsPerMeterY(int(3780 * scale));
    return image;
}

// A six-armed snowflake centred on the origin, arm length 1, stroked.
QPainterPath snowflake()
{
    QPainterPath arm;
    arm.moveTo(0, 0);
    arm.lineTo(0, -1);
    for (double at : {0.42, 0.7}) {
        const double len = at < 0.5 ? 0.30 : 0.22;
        arm.moveTo(0, -at);
        arm.lineTo(len * std::sin(std::numbers::pi / 3.4), -at - len * std::cos(std::numbers::pi / 3.4));
        arm.moveTo(0, -at);
        arm.lineTo(-len * std::sin(std::numbers::pi / 3.4), -at - len * std::cos(std::numbers::pi / 3.4));
    }
    QPainterPath flake;
    for (int i = 0; i < 6; ++i)
        flake.addPath(QTransform().rotate(60 * i).map(arm));
    return flake;
}

// The rounded square of an icon, with continuous (superellipse) corners.
QPainterPath squircle(const QRectF &r)
{
    QPainterPath path;
    const int steps = 240;
    const double n = 5;
    for (int i = 0; i <= steps; ++i) {
        const double t = 2 * std::numbers::pi * i / steps;
        const double c = std::cos(t), s = std::sin(t);
        const double x = std::copysign(std::pow(std::abs(c), 2 / n), c);
        const double y = std::copysign(std::pow(std::abs(s), 2 / n), s);
        const QPointF point = r.center() + QPointF(x * r.width() / 2, y * r.height() / 2);
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

// The icon's master, 256 points drawn at 512 pixels.
QImage appIconMaster()
{
    const double side = 256;
    QImage image(int(side * scale), int(side * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);

    const QRectF body(8, 8, side - 16, side - 16);
    const QPainterPath shape = squircle(body);
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, rgb(0.36, 0.66, 0.98));
    fill.setColorAt(1, rgb(0.09, 0.30, 0.70));
    p.fillPath(shape, fill);
    // A soft light from the top.
    QRadialGradient light(QPointF(side * 0.5, side * 0.15), side * 0.8);
    light.setColorAt(0, rgb(1, 1, 1, 0.22));
    light.setColorAt(1, rgb(1, 1, 1, 0));
    p.fillPath(shape, light);

    const QPointF centre = body.center();
    QPen pen(Qt::white, 0.115);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.save();
    p.translate(centre + QPointF(0, 3));
    p.scale(side * 0.30, side * 0.30);
    pen.setColor(rgb(0.03, 0.12, 0.35, 0.30));
    p.setPen(pen);
    p.drawPath(snowflake());
    p.restore();
    p.save();
    p.translate(centre);
    p.scale(side * 0.30, side * 0.30);
    pen.setColor(Qt::white);
    p.setPen(pen);
    p.drawPath(snowflake());
    p.restore();
    p.end();
    return image;
}

// The icon at the size the brand panel shows it (52 points) for one scale:
// the master reduced with a smooth transform, as the panel once did on every
// paint, so it looks the same.
QImage appIcon(double pictureScale)
{
    static const QImage master = appIconMaster();
    const int side = int(52 * pictureScale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, side, side), master);
    p.end();
    image.setDotsPerMeterX(int(3780 * pictureScale));
    image.setDotsPerMeterY(int(3780 * pictureScale));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-artwork <resources folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists()) {
        std::fprintf(stderr, "make-artwork: no such folder: %s\n", argv[1]);
        return 1;
    }
    const QImage picture = snow();
    // Scale 1 is the double-size picture halved: each pixel the mean of
    // four, what the window showed when it scaled the picture itself.
    QImage single = picture.scaled(picture.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    single.setDotsPerMeterX(3780);
    single.setDotsPerMeterY(3780);
    const std::pair<QString, QImage> pictures[] = {{QStringLiteral("snow@2x.png"), picture},
                                                   {QStringLiteral("snow.png"), single},
                                                   {QStringLiteral("AppIcon@2x.png"), appIcon(2)},
                                                   {QStringLiteral("AppIcon.png"), appIcon(1)}};
    for (const auto &[file, image] : pictures) {
        if (!image.save(folder.filePath(file))) {
            std::fprintf(stderr, "make-artwork: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
