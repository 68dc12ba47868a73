#include "window/Fonts.h"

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

QString family()
{
    return QStringLiteral("Inter");
}

QString digitsFamily()
{
    return QStringLiteral("Noto Sans");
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
    QFont font;
    // Japanese before Korean: the shared Han characters then take the
    // Japanese forms, and Hangul is only in the Korean face anyway.
    font.setFamilies({family(), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans CJK KR"),
                      QStringLiteral("Noto Color Emoji")});
    font.setStyleHint(QFont::SansSerif);
    // Qt measures point sizes at 72 per inch of a 96 dpi logical screen;
    // the design's points are pixels, so convert once here.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(qtWeight(weight));
    // Outlines as designed, not snapped to the pixel grid: the same shapes at
    // scale 1 and 2.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

} // namespace Fonts
