#pragma once
// What the footer shows for a phase, without any widget: which of its five
// branches, and what stands at each end of the action row.

#include "core/Installer.h"

enum class FooterBranch { language, welcome, working, done, failed };

// The element at the leading end of the action row.
enum class FooterLeading { requirementNote, nothing, trashButton, diskImageLink };

// The button at the trailing end of the action row.
enum class FooterTrailing { next, install, cancel, open, tryAgain };

FooterBranch footerBranch(const Installer::Phase &phase);
FooterLeading footerLeading(const Installer::Phase &phase);
FooterTrailing footerTrailing(const Installer::Phase &phase);

// The trailing buttons that Return and Enter fire; Cancel answers no key.
bool isDefaultAction(FooterTrailing trailing);
