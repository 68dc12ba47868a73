/*
 * Paints a brand panel of fixed size: a picture that fills it, a dark gradient, the icon on a
 * blurred shadow, the product name and the tagline. setPictures keeps the sources and drops the
 * scaled copies, which drawnAt rebuilds when a paint asks for a scale it does not hold. The layout
 * runs from the bottom up: the wrapped tagline's height fixes its top, and the icon and name stand
 * above it, so a longer tagline pushes them higher.
 */
#include "window/BrandPanel.h"

#include "platform/system/Bundle.h"
#include "window/Artwork.h"
#include "window/Fonts.h"
#include "window/LineBreaking.h"
#include "window/Palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

QFont nameFont() { return Fonts::system(30, Fonts::Weight::bold); }
QFont taglineFont() { return Fonts::system(14.5, Fonts::Weight::medium); }

constexpr double captionWidth = BrandPanel::width - 2 * BrandPanel::captionPadding;
constexpr double wordmarkGap = 12;
constexpr double taglineTop = 12;
// In points; the blur's standard deviation is half of this.
constexpr double shadowBlur = 9;
constexpr double shadowDrop = 8;
constexpr double shadowOpacity = 0.45;

// Three box blurs in each direction come close to a Gaussian of the given
// standard deviation.
void boxBlurAlpha(std::vector<float> &alpha, int w, int h, double sigma)
{
    // Three boxes of width n have a joint variance of (n² - 1) / 4, so n = sqrt(4 * sigma² + 1),
    // and the radius is half of n, rounded. For sigma 4.5, n is 9.06 and the radius 5.
    const int radius = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    std::vector<float> line;
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w, length = horizontal ? w : h;
        line.resize(length);
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> float & { return horizontal ? alpha[l * w + i] : alpha[i * w + l]; };
            // The pass writes its result over alpha, so it reads from a copy: a pixel already
            // overwritten is needed again when it leaves the window.
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            // A running sum over the window, so the cost per pixel does not grow with the radius.
            // Pixels beyond the ends count as zero.
            double sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            for (int i = 0; i < length; ++i) {
                at(i) = float(sum / (2 * radius + 1));
                // With radius 5, the step from pixel 0 to pixel 1 takes in pixel 6 and would drop
                // pixel -5, which lies outside and counts as nothing.
                const int out = i - radius, in = i + radius + 1;
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// The icon's own shape, blurred, in black, for an icon already at its drawn
// size in pixels.
QImage shadowOf(const QImage &icon, double scale)
{
    if (icon.isNull())
        return {};
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Room for the blur to fade out. At scale 1 the margin is 18 pixels, while three passes of
    // radius 5 reach 15, so the shadow is not cut off at the edge.
    const int margin = int(std::ceil(shadowBlur * 2 * scale));
    const int w = source.width() + 2 * margin, h = source.height() + 2 * margin;
    std::vector<float> alpha(size_t(w) * h, 0.0f);
    for (int y = 0; y < source.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        float *out = &alpha[size_t(y + margin) * w + margin];
        for (int x = 0; x < source.width(); ++x)
            out[x] = qAlpha(line[x]) / 255.0f;
    }
    boxBlurAlpha(alpha, w, h, shadowBlur / 2 * scale);
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shadow.scanLine(y));
        const float *in = &alpha[size_t(y) * w];
        // Premultiplied black has zero colour channels at any opacity, so only the alpha varies.
        for (int x = 0; x < w; ++x)
            line[x] = qRgba(0, 0, 0, int(std::lround(in[x] * shadowOpacity * 255)));
    }
    // Makes the size read in points, which paintEvent uses to centre the shadow.
    shadow.setDevicePixelRatio(scale);
    return shadow;
}

// A picture at the given size in points, in pixels of the given scale, in the
// format the window's surface takes without converting.
QImage atScale(const QImage &picture, const QSizeF &points, double scale)
{
    const QSize pixels = (points * scale).toSize();
    if (picture.isNull() || pixels.isEmpty())
        return {};
    // A picture that already has the right pixel size is not resampled, which keeps it sharp.
    QImage image = picture.size() == pixels
                       ? picture
                       : picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

BrandPanel::BrandPanel(QWidget *parent) : QWidget(parent)
{
    setFixedSize(width, height);
    // The first use of these pictures waits for the job Artwork::prepare() started, or reads them
    // here if there was none.
    setPictures(Artwork::snow(), Artwork::appIcon());
}

void BrandPanel::setTagline(const QString &tagline)
{
    if (tagline == m_tagline)
        return;
    m_tagline = tagline;
    // The name and tagline are painted rather than held in child widgets, so assistive tools get
    // them from here.
    setAccessibleName(productName() + QStringLiteral(". ") + tagline);
    update();
}

void BrandPanel::setPictures(const QImage &snow, const QImage &icon)
{
    m_snow = snow;
    m_icon = icon;
    // Without this, the next paint at the same scale would still draw the old pictures.
    m_drawn = {};
    update();
}

// Holds copies for one scale at a time; a window that moves to a screen with another pixel ratio
// has them all made again.
const BrandPanel::Drawn &BrandPanel::drawnAt(double scale) const
{
    if (m_drawn.scale != scale) {
        m_drawn.scale = scale;
        const QRectF picture = pictureRect(m_snow.deviceIndependentSize());
        m_drawn.snowOrigin = picture.topLeft();
        m_drawn.snow = atScale(m_snow, picture.size(), scale);
        m_drawn.icon = atScale(m_icon, QSizeF(iconSize, iconSize), scale);
        // Must follow the line above: the shadow is taken from the icon already scaled to pixels.
        m_drawn.iconShadow = shadowOf(m_drawn.icon, scale);
    }
    return m_drawn;
}

QString BrandPanel::productName()
{
    // The table is read once, like the bundle's own string cache.
    static const QString name = [] {
        const QString key = QStringLiteral("Ombrel");
        return Bundle::main().localizedString(key).value_or(key);
    }();
    return name;
}

// Scales the source by the larger ratio so that it covers the panel in both directions. Extra
// width is cut off on the right, extra height equally at top and bottom: a source as wide as the
// panel but 100 points taller keeps its size and starts at y = -50.
QRectF BrandPanel::pictureRect(const QSizeF &source)
{
    if (source.isEmpty())
        return {};
    const double scale = std::max(width / source.width(), height / source.height());
    const QSizeF drawn = source * scale;
    return QRectF(QPointF(0, (height - drawn.height()) / 2), drawn);
}

QRectF BrandPanel::taglineRect() const
{
    const double needed = TextLines(m_tagline, taglineFont(), captionWidth).height();
    const double bottom = height - captionPadding;
    return QRectF(captionPadding, bottom - needed, captionWidth, needed);
}

// The row is as tall as the icon or the name, whichever is taller, with the icon centred in it. If
// the tagline starts at y = 500 and a 52-point icon is the taller, the row starts at 500 - 12 - 52
// = 436.
QRectF BrandPanel::iconRect() const
{
    const double nameHeight = QFontMetricsF(nameFont()).height();
    const double wordmarkHeight = std::max<double>(iconSize, nameHeight);
    const double wordmarkTop = taglineRect().top() - taglineTop - wordmarkHeight;
    return QRectF(captionPadding, wordmarkTop + (wordmarkHeight - iconSize) / 2, iconSize, iconSize);
}

void BrandPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame(0, 0, width, height);
    painter.setClipRect(frame);

    // The pictures come scaled for this surface once, and are drawn as they are.
    const double scale = std::hypot(painter.deviceTransform().m11(), painter.deviceTransform().m12());
    // onPixels divides by this scale, so it must not be zero.
    const Drawn &drawn = drawnAt(scale > 0 ? scale : 1);
    if (!drawn.snow.isNull())
        painter.drawImage(drawn.snowOrigin, drawn.snow);

    // Clear at 22% of the height and darkest at the bottom, behind the text.
    QLinearGradient shade(0, 0, 0, height);
    shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.35f));
    shade.setColorAt(0.22, QColor::fromRgbF(0, 0, 0, 0));
    shade.setColorAt(0.45, QColor::fromRgbF(0, 0, 0, 0.1f));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.75f));
    painter.fillRect(frame, shade);

    const QRectF icon = iconRect();
    // The icon and its shadow stand on whole pixels of the surface, so the
    // pictures are copied as they are rather than resampled.
    auto onPixels = [&](QPointF point) {
        // At scale 1.5, x = 10.4 is pixel 15.6, which rounds to 16 and gives back 10.67 points.
        return QPointF(std::round(point.x() * drawn.scale), std::round(point.y() * drawn.scale)) / drawn.scale;
    };
    if (!drawn.iconShadow.isNull()) {
        const QSizeF shadowSize = drawn.iconShadow.deviceIndependentSize();
        // The shadow image is larger than the icon by its margins, so the two are matched by their
        // centres before the drop.
        const QPointF origin = icon.center() - QPointF(shadowSize.width() / 2, shadowSize.height() / 2) +
                               QPointF(0, shadowDrop);
        painter.drawImage(onPixels(origin), drawn.iconShadow);
    }
    if (!drawn.icon.isNull())
        painter.drawImage(onPixels(icon.topLeft()), drawn.icon);

    painter.setPen(Palette::text());
    painter.setFont(nameFont());
    // A box 60 points high around the icon's middle, so the centred name lines up with the icon
    // whatever its font height.
    const QRectF name(icon.right() + wordmarkGap, icon.center().y() - 30, captionWidth, 60);
    painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, productName());

    painter.setPen(Palette::white(0.85));
    // The font and width must match those in taglineRect, or the text would not fit the height
    // measured there.
    TextLines(m_tagline, taglineFont(), captionWidth).draw(painter, taglineRect().topLeft());
}
