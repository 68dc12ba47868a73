/*
 * Fetches the release description over HTTP and decodes it, trying again after a set wait when
 * that fails. latestRelease builds the URL once, then sleeps and runs attempt for each wait;
 * attempt reports a wrong status by throwing, and the loop keeps the newest exception.
 */
#include "pipeline/ReleaseRequest.h"

#include "runtime/Tasks.h"

#include <exception>

namespace Placement {

namespace {

QCoro::Task<InstallerRelease> attempt(const QUrl &url, UrlSession &session, std::stop_token stop,
                                      std::chrono::milliseconds timeout)
{
    UrlRequest request;
    request.url = url;
    request.timeout = timeout;
    // A server that drips a byte at a time must not hold the attempt open.
    request.timeoutInAll = timeout;
    auto fetching = session.data(request, std::move(stop), releaseBodyLimit);
    const auto [body, response] = co_await fetching;
    if (!response.isHTTP || response.statusCode != 200)
        throw URLError(URLError::badServerResponse);
    co_return InstallerRelease::decode(body);
}

} // namespace

QCoro::Task<InstallerRelease> latestRelease(const QString &server, UrlSession &session, std::stop_token stop,
                                            ReleaseRequestTiming timing)
{
    const QUrl url(server + QStringLiteral("/api/app"), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        throw URLError(URLError::badURL);

    std::exception_ptr last;
    for (const std::chrono::milliseconds wait : timing.waits) {
        // The wait stands outside the try, so a cancellation thrown by it ends the whole call
        // instead of counting as one more failed attempt.
        auto waiting = Tasks::sleep(wait, stop);
        co_await waiting;
        try {
            auto trying = attempt(url, session, stop, timing.timeout);
            co_return co_await trying;
        } catch (...) {
            // Every kind of failure leads to the next attempt.
            last = std::current_exception();
        }
    }
    // last is set here: waits has three entries, and each pass either returns or stores its
    // exception.
    std::rethrow_exception(last);
}

} // namespace Placement
