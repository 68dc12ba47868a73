// Edges of the install flow that a small slip in the model would pass
// unnoticed: the exact milestone thresholds, and an old flow whose download
// fails after a new flow has taken over.

#include "support/InstallerRig.h"

#include "platform/net/URLError.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace InstallerTest;

namespace {

TEST(FlowEdges, MilestonesAreToldAtExactlyTheirPercent)
{
    struct Case {
        std::pair<qint64, qint64> report;
        std::vector<qint64> told;
    };
    const Case cases[] = {
        {{249, 1000}, {}},
        {{250, 1000}, {25}},
        {{499, 1000}, {25}},
        {{500, 1000}, {25, 50}},
        {{749, 1000}, {25, 50}},
        {{750, 1000}, {25, 50, 75}},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.downloadReports = {c.report};
        // The download ends in an error, so the milestones come from the one report.
        rig.downloadError = std::make_exception_ptr(URLError(URLError::networkConnectionLost));
        auto installer = rig.make();
        rig.runFlow(*installer);
        std::vector<qint64> told;
        for (const Tracked &t : rig.events)
            if (t.event == Event::downloadProgress)
                told.push_back(t.details.value("percent", Detail::count(-1)).countValue());
        EXPECT_EQ(told, c.told) << c.report.first;
    }
}

TEST(FlowEdges, AnOldFlowWhoseDownloadFailsAfterASecondStartLeavesNoTrace)
{
    Rig rig;
    // The gates hold both downloads open, so the two flows overlap.
    rig.downloadEnd = DownloadEnd::afterGate;
    auto installer = rig.make();
    installer->start();
    // Kept before the second start, after which running() gives the new flow.
    const Tasks::Handle first = *installer->running();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.downloads.size() == 1; }, 5000));
    installer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.downloads.size() == 2; }, 5000));
    ASSERT_EQ(installer->phase(), Phase(Phase::downloading{0, 0, false}));

    rig.events.clear();
    const auto phasesBefore = rig.phases.size();
    rig.downloadError = std::make_exception_ptr(URLError(URLError::networkConnectionLost));
    rig.downloads[0].gate->open();
    // The old flow must have ended before the checks, or they would pass too early.
    Rig::finish(first);

    EXPECT_TRUE(rig.events.empty()) << describe(rig.events.front());
    EXPECT_EQ(rig.phases.size(), phasesBefore);
    EXPECT_EQ(installer->phase(), Phase(Phase::downloading{0, 0, false}));

    // Ends the second flow as well, so that nothing still runs when the rig is destroyed.
    const Tasks::Handle second = *installer->running();
    installer->cancel();
    rig.downloads[1].gate->open();
    Rig::finish(second);
}

} // namespace
