// The sealed resource list of a downloaded bundle.
#include "platform/signing/CodeResources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto resources = CodeResources::parse(bytes)) {
        // A list that parses writes back to one that parses the same.
        const auto again = CodeResources::parse(resources->serialize());
        if (!again || !(*again == *resources))
            std::abort();
    }
    return 0;
}
