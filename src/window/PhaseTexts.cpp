/*
 * Picks the header's wording by testing the phase's cases in turn; what no test matches counts as
 * working, so a new phase shows the working texts until it gets a test of its own. The strings are
 * looked up at each call, so a caller has to ask again after a change of language.
 */
#include "window/PhaseTexts.h"

#include "texts/InstallerStrings.h"

namespace PhaseTexts {

using Phase = Installer::Phase;
using Problem = Installer::Problem;

QString title(const Phase &phase)
{
    const auto &texts = InstallerStrings::current().installer;
    if (phase.is<Phase::language>())
        return texts.languageTitle;
    if (phase.is<Phase::welcome>())
        return texts.welcomeTitle;
    // Only the headline tells the two endings apart; line() gives the same text for both.
    if (const auto *done = phase.as<Phase::done>())
        return done->alreadyThere ? texts.upToDate : texts.ready;
    if (phase.is<Phase::failed>())
        return texts.failedTitle;
    if (phase.is<Phase::cancelled>())
        return texts.cancelledTitle;
    return texts.workingTitle; // asking, downloading, installing
}

QString line(const Phase &phase)
{
    // A failure's line depends on its problem, not on the phase alone.
    if (const auto *failed = phase.as<Phase::failed>())
        return problemLine(failed->problem);
    const auto &texts = InstallerStrings::current().installer;
    if (phase.is<Phase::language>())
        return texts.languageLine;
    if (phase.is<Phase::welcome>())
        return texts.welcomeLine;
    if (phase.is<Phase::done>())
        return texts.doneLine;
    if (phase.is<Phase::cancelled>())
        return texts.cancelledLine;
    return texts.workingLine;
}

QString problemLine(Problem problem)
{
    const auto &texts = InstallerStrings::current().installer;
    switch (problem) {
    case Problem::offline: return texts.offline;
    case Problem::download: return texts.downloadFailed;
    case Problem::unverified: return texts.unverified;
    case Problem::notOurs: return texts.notOurs;
    case Problem::replace: return texts.replace;
    case Problem::notAllowed: return texts.notAllowed;
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new problem has no text.
    return texts.replace;
}

} // namespace PhaseTexts
