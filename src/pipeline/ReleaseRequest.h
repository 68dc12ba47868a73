#pragma once
// Fetching the description of the latest release from the product server.

#include "platform/net/UrlSession.h"
#include "values/InstallerRelease.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <chrono>
#include <stop_token>

namespace Placement {

struct ReleaseRequestTiming {
    // The wait before each of the three attempts.
    std::array<std::chrono::milliseconds, 3> waits{std::chrono::milliseconds(0), std::chrono::seconds(2),
                                                   std::chrono::seconds(5)};
    // Each attempt's time-out, both without data and in all.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// The largest release description accepted; a larger body fails its attempt.
inline constexpr qint64 releaseBodyLimit = 1024 * 1024;

// GET server + "/api/app" in up to three attempts; gives the first answer of
// status 200 that decodes. Throws URLError badURL for an address that does
// not parse, the third attempt's error (URLError or DecodingError) when all
// three failed, or CancellationError when stop is requested during a wait.
QCoro::Task<InstallerRelease> latestRelease(const QString &server, UrlSession &session, std::stop_token stop = {},
                                            ReleaseRequestTiming timing = {});

} // namespace Placement
