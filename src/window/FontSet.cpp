#include "window/FontSet.h"

#include <fontconfig/fontconfig.h>

namespace FontSet {

namespace {

// Whether the configuration lists at least one face of the family.
bool hasFamily(FcConfig *config, const QString &family)
{
    const QByteArray name = family.toUtf8();
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet *found = FcFontList(config, pattern, objects);
    const bool any = found && found->nfont > 0;
    if (found)
        FcFontSetDestroy(found);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return any;
}

// Rejects every face but those whose family is one of the given ones (an
// accepted face overrides a rejected one).
QByteArray selection(const QStringList &families)
{
    QByteArray rules = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<fontconfig><selectfont><rejectfont><pattern/></rejectfont><acceptfont>";
    for (const QString &family : families)
        rules += "<pattern><patelt name=\"family\"><string>" + family.toHtmlEscaped().toUtf8() +
                 "</string></patelt></pattern>";
    rules += "</acceptfont></selectfont></fontconfig>\n";
    return rules;
}

} // namespace

void Release::operator()(_FcConfig *config) const
{
    FcConfigDestroy(config);
}

Configuration restricted(const QStringList &families)
{
    // The desktop's and the user's rules, without building the set of faces.
    Configuration config(FcInitLoadConfig());
    if (!config)
        return {};
    const QByteArray rules = selection(families);
    if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8 *>(rules.constData()), FcTrue) ||
        !FcConfigBuildFonts(config.get()))
        return {};
    for (const QString &family : families)
        if (!hasFamily(config.get(), family))
            return {};
    return config;
}

bool useOnly(const QStringList &families)
{
    const Configuration config = restricted(families);
    // The current configuration takes a reference of its own.
    return config && FcConfigSetCurrent(config.get());
}

} // namespace FontSet
