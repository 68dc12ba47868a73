// An Info.plist from a downloaded image: XML or binary property list, read
// for the bundle's version and identifier.
#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto info = PropertyList::readDictionary(bytes)) {
        (void)info->value(QStringLiteral("CFBundleShortVersionString")).toString();
        (void)info->value(QStringLiteral("CFBundleIdentifier")).toString();
        // What was read must write back out.
        (void)PropertyList::writeXml(*info);
    }
    return 0;
}
