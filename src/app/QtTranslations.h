#pragma once
// Qt's own translations of its texts (the words its widgets show, such as a
// window's Close), for one of the installer's languages: the window's own
// buttons are named with them. English, or a language whose translation file
// is not installed, gets Qt's source texts.

#include "texts/InstallerLanguage.h"

#include <QString>

namespace QtTranslations {

// Qt's text for source in context, in language.
QString text(InstallerLanguage language, const char *context, const char *source);

} // namespace QtTranslations
