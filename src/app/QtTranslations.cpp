#include "app/QtTranslations.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <array>
#include <memory>

namespace QtTranslations {

namespace {

// Loaded once per language, on first use, and kept for the run; none is
// installed program-wide, so nothing else Qt shows changes language with it.
const QTranslator *translator(InstallerLanguage language)
{
    static std::array<std::unique_ptr<QTranslator>, InstallerLanguage::allCases.size()> loaded;
    auto &slot = loaded[size_t(language.code())];
    if (!slot) {
        slot = std::make_unique<QTranslator>();
        // The locale's own fallbacks find the file: Portuguese is pt_BR's.
        if (language != InstallerLanguage::en)
            (void)slot->load(QLocale(language.rawValue()), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    return slot.get();
}

} // namespace

QString text(InstallerLanguage language, const char *context, const char *source)
{
    const QString translated = translator(language)->translate(context, source);
    return translated.isEmpty() ? QString::fromUtf8(source) : translated;
}

} // namespace QtTranslations
