#pragma once
// The header's texts: the headline and the line under it for every phase, and
// the message for every problem, in the program-wide current language.

#include "core/Installer.h"

#include <QString>

namespace PhaseTexts {

QString title(const Installer::Phase &phase);
QString line(const Installer::Phase &phase);
QString problemLine(Installer::Problem problem);

} // namespace PhaseTexts
