/*
 * Checks that the footer follows from the install phase alone: footerBranch picks its layout,
 * footerLeading and footerTrailing what stands at its two ends. A table pairs phases with the
 * three expected answers, and failures are run through separately for every listed problem.
 * isDefaultAction is then asked about the trailing choices.
 */
#include "window/FooterBranch.h"

#include "InstallerRig.h"


using namespace InstallerTest;
using Problem = Installer::Problem;

TEST(FooterBranch, EveryPhaseChoosesOneBranchAndItsTwoEnds)
{
    struct Case {
        Phase phase;
        FooterBranch branch;
        FooterLeading leading;
        FooterTrailing trailing;
    };
    // Progress figures and the flags of downloading and done must not change the footer, hence the
    // repeated phases. A cancelled install shares the failed branch and its tryAgain, but offers
    // no disk image link.
    const Case cases[] = {
        {Phase::language{}, FooterBranch::language, FooterLeading::requirementNote, FooterTrailing::next},
        {Phase::welcome{}, FooterBranch::welcome, FooterLeading::requirementNote, FooterTrailing::install},
        {Phase::asking{}, FooterBranch::working, FooterLeading::nothing, FooterTrailing::cancel},
        {Phase::downloading{0, 0, false}, FooterBranch::working, FooterLeading::nothing, FooterTrailing::cancel},
        {Phase::downloading{5, 10, true}, FooterBranch::working, FooterLeading::nothing, FooterTrailing::cancel},
        {Phase::installing{0.5}, FooterBranch::working, FooterLeading::nothing, FooterTrailing::cancel},
        {Phase::done{false}, FooterBranch::done, FooterLeading::trashButton, FooterTrailing::open},
        {Phase::done{true}, FooterBranch::done, FooterLeading::trashButton, FooterTrailing::open},
        {Phase::cancelled{}, FooterBranch::failed, FooterLeading::nothing, FooterTrailing::tryAgain},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(footerBranch(c.phase), c.branch) << describe(c.phase);
        EXPECT_EQ(footerLeading(c.phase), c.leading) << describe(c.phase);
        EXPECT_EQ(footerTrailing(c.phase), c.trailing) << describe(c.phase);
    }
    // Walking the model's own list covers a problem added to it later.
    for (const Problem problem : Installer::allProblems) {
        const Phase failed = Phase::failed{problem};
        EXPECT_EQ(footerBranch(failed), FooterBranch::failed) << describe(failed);
        EXPECT_EQ(footerLeading(failed), FooterLeading::diskImageLink) << describe(failed);
        EXPECT_EQ(footerTrailing(failed), FooterTrailing::tryAgain) << describe(failed);
    }
    // Cancel is the one trailing choice that must not be the default action.
    EXPECT_FALSE(isDefaultAction(FooterTrailing::cancel));
    for (const auto trailing : {FooterTrailing::next, FooterTrailing::install, FooterTrailing::open, FooterTrailing::tryAgain})
        EXPECT_TRUE(isDefaultAction(trailing));
}
