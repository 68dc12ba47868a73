// The CMS signature blob of a downloaded bundle, verified over fixed content
// against fixed anchors: FUZZ_CONTENT and FUZZ_ANCHORS name the files (the
// corpus holds real signatures over that content).
#include "platform/signing/SignedData.h"
#include "platform/signing/SigningError.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QByteArray fileNamedBy(const char *variable)
{
    const char *path = std::getenv(variable);
    QFile file(QString::fromLocal8Bit(path ? path : ""));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray content = fileNamedBy("FUZZ_CONTENT");
    static const QString anchors = QString::fromLocal8Bit(std::getenv("FUZZ_ANCHORS") ? std::getenv("FUZZ_ANCHORS") : "");
    const QByteArray signature(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        (void)SignedData::verify(signature, content, anchors, true);
    } catch (const SigningError &) {
    }
    return 0;
}
