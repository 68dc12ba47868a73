#pragma once
// One HTTP/1.1 GET run on the calling thread, for a download's own thread:
// connects (TLS through OpenSSL, the server verified against the system's
// authorities and the session's extra ones, by its name or address),
// follows redirects that are no less safe, reads the response head, and
// hands the body on in large blocks, decoded from chunks when sent so. The
// body goes from the TLS library straight into the block that is written,
// with no thread in between: this is what lets a download keep up with the
// fastest clients at the same cost in processor time.
//
// Waits block the thread, bounded by the time without data and the time in
// all, and end at once when the wake-up descriptor becomes readable (the
// download is cancelled). The outcome carries its failure as a URLError.
// Used by UrlDownload only.

#include "platform/net/URLError.h"
#include "platform/net/UrlRequest.h"
#include "platform/net/UrlTransfer.h"

#include <QList>
#include <QSslCertificate>

#include <functional>
#include <optional>
#include <stop_token>

class HttpStream {
public:
    struct Settings {
        QList<QSslCertificate> extraAuthorities;
        UrlTransfer::Limits limits;
        std::stop_token stop;     // ends the stream as cancelled
        int wakeDescriptor = -1;  // readable once stop has been requested, to end a wait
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

    // Sends a GET for request.url with request.headers. Body bytes that
    // arrived before a failure other than cancellation still reach the sink.
    Result get(const UrlRequest &request, const Check &check, const Sink &sink, const Progress &progress);

private:
    Settings m_settings;
};
