// Response heads as a server sends them: parsed, then their body framing
// read. The body bytes handed back must be exactly what followed the head,
// and no header taken may hold a line break or a NUL.
#include "platform/net/ResponseHead.h"
#include "platform/net/URLError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const auto head = parseResponseHead(bytes);
        if (!head)
            return 0;
        if (!bytes.endsWith(head->rest) || head->status < 0 || head->status > 999)
            std::abort();
        for (const auto &[name, value] : head->headers)
            if (name.contains('\n') || name.contains('\r') || name.contains('\0') || value.contains('\n')
                || value.contains('\r') || value.contains('\0'))
                std::abort();
        UrlResponse response;
        response.statusCode = head->status;
        response.headers = head->headers;
        const BodyFraming framing = bodyFraming(response);
        if (framing.length && *framing.length < 0)
            std::abort();
    } catch (const URLError &) {
    }
    return 0;
}
