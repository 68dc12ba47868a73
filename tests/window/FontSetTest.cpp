/*
 * Compares a fontconfig configuration cut down to given families with the desktop's full one. One
 * helper lists the families each holds; another asks each for a face and boils the answer down to
 * a string, so that a plain equality covers the file and its rendering settings. A cut that cannot
 * be made comes back as an empty configuration, which tests as false.
 */
#include "window/FontSet.h"

#include "window/Fonts.h"

#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>

namespace {

QStringList familiesOf(FcPattern *face)
{
    QStringList families;
    FcChar8 *name = nullptr;
    // A face can carry several family names, so the index runs on until there is no further match.
    for (int i = 0; FcPatternGetString(face, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        families << QString::fromUtf8(reinterpret_cast<const char *>(name));
    return families;
}

std::vector<QStringList> faces(FcConfig *config)
{
    // An empty pattern matches every font. As only the family is asked for, fontconfig returns
    // each distinct set of names once, so the result counts those and not font files.
    FcPattern *all = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *set = FcFontList(config, all, objects);
    std::vector<QStringList> listed;
    for (int i = 0; set && i < set->nfont; ++i)
        listed.push_back(familiesOf(set->fonts[i]));
    // Destroying the set frees its patterns and the names in them; familiesOf has already copied
    // those into QStrings.
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(all);
    return listed;
}

// What the configuration answers Qt for a family and weight: the face and
// the settings it is rasterised with.
std::string matched(FcConfig *config, const QString &family, int weight)
{
    const QByteArray name = family.toUtf8();
    FcPattern *asked = FcPatternCreate();
    FcPatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcPatternAddInteger(asked, FC_WEIGHT, weight);
    // The order matters: the configuration's rules apply first, then defaults fill what is still
    // unset, and matching expects both to be done.
    FcConfigSubstitute(config, asked, FcMatchPattern);
    FcDefaultSubstitute(asked);
    FcResult result;
    // The face comes back already merged with the request and the configuration's font rules,
    // which is why the rendering settings can be read from it.
    FcPattern *face = FcFontMatch(config, asked, &result);
    std::string answer = "none";
    if (face) {
        FcChar8 *file = nullptr;
        // A setting the face does not carry stays -1, so two configurations agree on it only if
        // both lack it.
        int index = -1, hintStyle = -1, rgba = -1, lcdFilter = -1;
        FcBool antialias = -1, hinting = -1, embeddedBitmap = -1;
        FcPatternGetString(face, FC_FILE, 0, &file);
        FcPatternGetInteger(face, FC_INDEX, 0, &index);
        FcPatternGetBool(face, FC_ANTIALIAS, 0, &antialias);
        FcPatternGetBool(face, FC_HINTING, 0, &hinting);
        FcPatternGetInteger(face, FC_HINT_STYLE, 0, &hintStyle);
        FcPatternGetInteger(face, FC_RGBA, 0, &rgba);
        FcPatternGetInteger(face, FC_LCD_FILTER, 0, &lcdFilter);
        FcPatternGetBool(face, FC_EMBEDDED_BITMAP, 0, &embeddedBitmap);
        // Reads like "font.ttf#0 aa1 hint1/1 rgba-1 lcd1 bitmap0". It must be built before the
        // face is destroyed, because file points into that pattern.
        answer = std::string(file ? reinterpret_cast<const char *>(file) : "?") + "#" + std::to_string(index) +
                 " aa" + std::to_string(antialias) + " hint" + std::to_string(hinting) + "/" +
                 std::to_string(hintStyle) + " rgba" + std::to_string(rgba) + " lcd" + std::to_string(lcdFilter) +
                 " bitmap" + std::to_string(embeddedBitmap);
        FcPatternDestroy(face);
    }
    FcPatternDestroy(asked);
    return answer;
}

} // namespace

// The cut-down set holds the window's families and nothing else, and for
// every family and weight the window asks for it answers the face and the
// rendering settings the desktop's whole set answers.
TEST(FontSet, HoldsOnlyTheWindowsFamiliesAndAnswersAsTheDesktopDoes)
{
    const QStringList wanted = Fonts::allFamilies();
    const FontSet::Configuration cut = FontSet::restricted(wanted);
    ASSERT_TRUE(cut) << "the window's fonts are installed by scripts/install-deps";
    const FontSet::Configuration desktop(FcInitLoadConfigAndFonts());
    ASSERT_TRUE(desktop);

    const auto kept = faces(cut.get());
    EXPECT_LT(kept.size(), faces(desktop.get()).size());
    for (const QStringList &families : kept) {
        // One wanted name is enough, since a face may list others beside it.
        const bool ours = std::any_of(families.begin(), families.end(),
                                      [&](const QString &family) { return wanted.contains(family); });
        EXPECT_TRUE(ours) << families.join(", ").toStdString();
    }
    for (const QString &family : wanted)
        for (const int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_MEDIUM, FC_WEIGHT_DEMIBOLD, FC_WEIGHT_BOLD,
                                 FC_WEIGHT_EXTRABOLD})
            EXPECT_EQ(matched(cut.get(), family, weight), matched(desktop.get(), family, weight))
                << family.toStdString() << " " << weight;
}

// A family with no face: the desktop's whole set stays, so that its own
// fallbacks stand in for it.
TEST(FontSet, NoCutWhenAFamilyIsMissing)
{
    // One family is there and one is not: a single missing one gives up the whole cut. The next
    // line shows that the first alone would have worked.
    EXPECT_FALSE(FontSet::restricted({Fonts::family(), QStringLiteral("Ombrel No Such Family")}));
    EXPECT_TRUE(FontSet::restricted({Fonts::family()}));
}
