// The values the installer's behaviour is fixed to, which every other test
// replaces with its own: the download's retry pauses and the release
// request's timing.

#include "pipeline/Download.h"
#include "pipeline/ReleaseRequest.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(FixedValues, DownloadRetriesAndReleaseAttemptsKeepTheirTiming)
{
    EXPECT_EQ(AppInstall::retryDelays, (std::vector<std::chrono::milliseconds>{5s, 15s, 30s, 60s}));
    const Placement::ReleaseRequestTiming release;
    EXPECT_EQ(release.waits, (std::array<std::chrono::milliseconds, 3>{0ms, 2s, 5s}));
    EXPECT_EQ(release.timeout, 60s);
}
