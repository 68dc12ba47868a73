#pragma once
// One row per interface language: its code, its name in itself, the region
// whose flag stands for it and its texts. The rows are checked at compile
// time to cover every code of InstallerLanguage, so a new language is
// complete once its row is there.

#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

namespace LanguageTable {

struct Row {
    InstallerLanguage::Code code;
    const char *nativeName; // UTF-8
    const char *flagRegion; // two capital letters: the region's flag is shown beside the name
    InstallerStrings::Installer (*texts)();
};

// The language's row.
const Row &row(InstallerLanguage language);

} // namespace LanguageTable
