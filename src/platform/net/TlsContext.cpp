#include "platform/net/TlsContext.h"

#include "platform/net/NetworkPolicy.h"
#include "platform/net/URLError.h"

#include <openssl/err.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t readAhead = 128 * 1024;

} // namespace

TlsContext makeTlsContext(const QList<QByteArray> &extraAuthorities)
{
    TlsContext context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        throw URLError(URLError::secureConnectionFailed);
    NetworkPolicy::setUpTls(context.get(), extraAuthorities);
    // No SSL_OP_IGNORE_UNEXPECTED_EOF: a body that ends with the connection
    // ends only with TLS's closing message, so a cut on the way is a lost
    // connection and never the end of the body.
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    // Several records per read from the socket, rather than two reads per
    // record (its header, then the rest).
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), readAhead);
    ERR_clear_error();
    return context;
}

TlsContext sharedTlsContext(const QList<QByteArray> &extraAuthorities)
{
    static std::mutex lock;
    // The program's sessions trust one set; a few are kept, the oldest given
    // up first (connections still using it keep their reference).
    constexpr std::size_t kept = 4;
    static std::vector<std::pair<QList<QByteArray>, TlsContext>> made;
    const std::lock_guard hold(lock);
    auto found = std::find_if(made.begin(), made.end(), [&](const auto &entry) { return entry.first == extraAuthorities; });
    if (found == made.end()) {
        if (made.size() == kept)
            made.erase(made.begin());
        made.emplace_back(extraAuthorities, makeTlsContext(extraAuthorities));
        found = made.end() - 1;
    }
    SSL_CTX_up_ref(found->second.get());
    return TlsContext(found->second.get());
}
