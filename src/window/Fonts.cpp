#include "window/Fonts.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace Fonts {

namespace {

QFont::Weight qtWeight(Weight weight)
{
    switch (weight) {
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    case Weight::heavy: return QFont::ExtraBold;
    }
    return QFont::Normal;
}

} // namespace

double logicalDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

QString family()
{
    return QStringLiteral("Inter");
}

QString digitsFamily()
{
    return QStringLiteral("Noto Sans");
}

QStringList fallbacks()
{
    // Japanese before Korean: the shared Han characters then take the
    // Japanese forms, and Hangul is only in the Korean face anyway.
    return {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Color Emoji")};
}

QStringList allFamilies()
{
    return QStringList{family()} + fallbacks() + QStringList{digitsFamily()};
}

QFont monospacedDigits(double size)
{
    QFont font = system(size);
    QStringList families = font.families();
    families.front() = digitsFamily();
    font.setFamilies(families);
    return font;
}

QFont system(double size, Weight weight)
{
    return system(size, weight, logicalDpi());
}

QFont system(double size, Weight weight, double dpi)
{
    QFont font;
    font.setFamilies(QStringList{family()} + fallbacks());
    font.setStyleHint(QFont::SansSerif);
    // Qt sizes fonts in typographic points at the screen's logical dpi; the
    // design's points are device-independent pixels, so convert here.
    font.setPointSizeF(size * 72.0 / dpi);
    font.setWeight(qtWeight(weight));
    // Outlines as designed, not snapped to the pixel grid: the same shapes at
    // scale 1 and 2.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

} // namespace Fonts
