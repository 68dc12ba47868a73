/*
 * Sorts a phase into one of the footer's five branches and derives the two ends of the action row
 * from that branch. footerLeading() and footerTrailing() both switch on footerBranch(), so row and
 * branch can't disagree. Nothing is stored; the same phase gives the same answer.
 */
#include "window/FooterBranch.h"

namespace {

using Phase = Installer::Phase;

template <typename... Cases>
bool isOneOf(const Phase &phase)
{
    // The fold tests the cases from left to right and stops at the first match; an empty list
    // gives false.
    return (phase.is<Cases>() || ...);
}

} // namespace

FooterBranch footerBranch(const Installer::Phase &phase)
{
    if (phase.is<Phase::language>())
        return FooterBranch::language;
    if (phase.is<Phase::welcome>())
        return FooterBranch::welcome;
    if (isOneOf<Phase::asking, Phase::downloading, Phase::installing>(phase))
        return FooterBranch::working;
    if (phase.is<Phase::done>())
        return FooterBranch::done;
    return FooterBranch::failed; // failed and cancelled share their row
}

FooterLeading footerLeading(const Installer::Phase &phase)
{
    switch (footerBranch(phase)) {
    case FooterBranch::language:
    case FooterBranch::welcome:
        return FooterLeading::requirementNote;
    case FooterBranch::working:
        return FooterLeading::nothing;
    case FooterBranch::done:
        return FooterLeading::trashButton;
    case FooterBranch::failed:
        // The disk-image link exists in the failed phase only, not when cancelled.
        return phase.is<Phase::failed>() ? FooterLeading::diskImageLink : FooterLeading::nothing;
    }
    // The switch names all five branches and has no default, so this return serves only to give
    // each path a value.
    return FooterLeading::nothing;
}

FooterTrailing footerTrailing(const Installer::Phase &phase)
{
    switch (footerBranch(phase)) {
    case FooterBranch::language:
        return FooterTrailing::next;
    case FooterBranch::welcome:
        return FooterTrailing::install;
    case FooterBranch::working:
        return FooterTrailing::cancel;
    case FooterBranch::done:
        return FooterTrailing::open;
    case FooterBranch::failed:
        return FooterTrailing::tryAgain;
    }
    return FooterTrailing::tryAgain;
}

bool isDefaultAction(FooterTrailing trailing) { return trailing != FooterTrailing::cancel; }
