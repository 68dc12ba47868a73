#pragma once
// The program's live side: the analytics client and the operations the model
// acts through, with everything they reach (the network, the signature
// checks, the install steps). The program loads it as a library of its own
// once its first frame is on the screen, so the libraries it needs are not
// loaded before that frame; tests link it.

#include "analytics/InstallerAnalytics.h"
#include "core/Installer.h"

#include <functional>
#include <memory>

class Live {
public:
    virtual ~Live() = default;

    // The live operations; quit asks the program to end. Called once.
    virtual Installer::Work work(std::function<void()> quit) = 0;
    // The analytics client the operations report through.
    virtual const InstallerAnalytics::Client &analytics() const = 0;
};

// How the program comes to its live side: load brings in its code (it may
// run on any thread, more than once and at the same time, and throws when the
// code cannot be loaded), make builds it on the GUI thread once loaded. With
// no load, the code is linked and make can run at once.
struct LiveSource {
    std::function<void()> load;
    std::function<std::unique_ptr<Live>()> make;
};
