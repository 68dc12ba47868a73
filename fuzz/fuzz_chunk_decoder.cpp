// Chunked bodies, decoded in one piece and again in pieces cut where the
// input's first bytes say: both ways must agree on the payload, on where the
// body ends and on whether it is refused.
#include "platform/net/ChunkDecoder.h"
#include "platform/net/URLError.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Decoded {
    QByteArray payload;
    bool finished = false;
    bool refused = false;
};

Decoded decode(QByteArray input, const uint8_t *cuts, size_t cutCount)
{
    Decoded decoded;
    ChunkDecoder decoder;
    qsizetype at = 0;
    size_t cut = 0;
    try {
        while (at < input.size()) {
            qsizetype piece = input.size() - at;
            if (cut < cutCount)
                piece = std::min<qsizetype>(piece, cuts[cut++] % 16 + 1);
            const qint64 out = decoder.decode(input.data() + at, piece);
            if (out < 0 || out > piece)
                std::abort();
            decoded.payload.append(input.constData() + at, out);
            at += piece;
        }
    } catch (const URLError &) {
        decoded.refused = true;
    }
    decoded.finished = decoder.finished();
    return decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0], size - 1);
    const uint8_t *cuts = data + 1;
    const QByteArray input(reinterpret_cast<const char *>(data + 1 + cutCount),
                           static_cast<qsizetype>(size - 1 - cutCount));
    const Decoded whole = decode(input, nullptr, 0);
    const Decoded pieces = decode(input, cuts, cutCount);
    if (whole.refused != pieces.refused)
        std::abort();
    if (!whole.refused && (whole.payload != pieces.payload || whole.finished != pieces.finished))
        std::abort();
    return 0;
}
