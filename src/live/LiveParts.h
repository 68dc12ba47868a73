#pragma once
// The live side as the program runs it: the analytics client on the
// installed application's defaults suite, and the live operations.

#include "live/AppSettings.h"
#include "live/Live.h"
#include "live/LiveWork.h"

#include <memory>
#include <thread>

class LiveParts : public Live {
public:
    // Opens the defaults suite and makes the analytics client (an identifier
    // is created and stored in the suite when it has none); starts marking
    // this run as a running installer on a thread of its own, which then
    // finishes what earlier runs left until it is done or this is destroyed.
    explicit LiveParts(AppSettings settings);
    // Stops finishing the leftovers, which ends at its next step.
    ~LiveParts() override;

    Installer::Work work(std::function<void()> quit) override;
    const InstallerAnalytics::Client &analytics() const override { return *m_analytics; }

    // The live side linked into the caller, run against the given settings.
    static LiveSource linked(AppSettings settings);

private:
    AppSettings m_settings;
    std::unique_ptr<InstallerAnalytics::Client> m_analytics;
    LiveWork::Running m_running;
    std::jthread m_recovery;
};

// The entry the program looks up in the loaded library: a new live side with
// the deployment settings, owned by the caller.
extern "C" Live *ombrelMakeLive();
