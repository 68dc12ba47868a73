#pragma once
// One HTTP/1.1 request run on the calling thread, for a request's own thread
// (a download's, or a small request's): sends its method, headers and body,
// connects (TLS through OpenSSL, the server verified against the system's
// authorities and the session's extra ones, by its name or address),
// follows redirects that are no less safe (as the network policy rewrites
// the request for them), reads the response head, and
// hands the body on in large blocks, decoded from chunks when sent so. The
// body goes from the TLS library straight into the block that is written,
// with no thread in between: this is what lets a download keep up with the
// fastest clients at the same cost in processor time.
//
// Waits block the thread, bounded by the time without data and the time in
// all, and end at once when the wake-up descriptor becomes readable (the
// request is cancelled). The clock without data restarts when a request is
// sent and when body bytes arrive, never for the bytes of a head, so a head
// that drips ends at the limit as a body that drips does. The outcome carries
// its failure as a URLError. Used by UrlDownload and UrlFetch only.

#include "platform/net/URLError.h"
#include "platform/net/UrlRequest.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

class HttpStream {
public:
    struct Limits {
        std::chrono::milliseconds withoutData;
        std::chrono::milliseconds inAll;
    };
    struct Settings {
        QList<QByteArray> extraAuthorities; // certificates in DER, trusted beside the system's
        Limits limits;
        std::stop_token stop;     // ends the stream as cancelled
        int wakeDescriptor = -1;  // readable once stop has been requested, to end a wait
        // Called on the stream's thread once the first request has been written.
        std::function<void()> sent = nullptr;
    };
    // Each gives nothing to go on, or the error to fail the stream with.
    using Check = std::function<std::optional<URLError>(const UrlResponse &)>;
    using Sink = std::function<std::optional<URLError>(const char *data, qint64 size)>;
    // The body bytes received so far, after each read.
    using Progress = std::function<void(qint64 received)>;

    struct Result {
        std::optional<URLError> failure; // none when the body arrived in full
        bool hasResponse = false;   // the response head was seen (and accepted by the check)
        UrlResponse response;
    };

    explicit HttpStream(Settings settings) : m_settings(std::move(settings)) {}

    // Sends request.method for request.url with request.headers and
    // request.body (with its length when there is one, or the method is not
    // GET or HEAD). Body bytes that arrived before a failure other than
    // cancellation still reach the sink.
    Result run(const UrlRequest &request, const Check &check, const Sink &sink, const Progress &progress);

private:
    Settings m_settings;
};
