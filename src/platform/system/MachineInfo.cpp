/*
 * Reads the model from sysfs and the version from uname(), whose release string goes through
 * parseVersion().
 */
#include "platform/system/MachineInfo.h"

#include <QFile>
#include <QList>

#include <sys/utsname.h>

namespace MachineInfo {

std::optional<QByteArray> hardwareModel()
{
    QFile file(QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.read(4096);
    // A file holding only line ends still gives a single zero byte, not nullopt.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    text.append('\0');
    return text;
}

// For "6.1.0-18-amd64" the parts become 6, 1 and 0; for "6.x" the scan stops at the x and leaves
// minor and patch 0.
OperatingSystemVersion parseVersion(const QByteArray &release)
{
    OperatingSystemVersion version;
    int *parts[] = {&version.major, &version.minor, &version.patch};
    qsizetype at = 0;
    for (int *part : parts) {
        qsizetype end = at;
        // Nine digits at most keep the value within int.
        while (end < release.size() && end - at < 9 && release[end] >= '0' && release[end] <= '9')
            ++end;
        if (end == at)
            break;
        *part = release.mid(at, end - at).toInt();
        if (end >= release.size() || release[end] != '.')
            break;
        at = end + 1;
    }
    return version;
}

OperatingSystemVersion operatingSystemVersion()
{
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return parseVersion(QByteArray(name.release));
}

} // namespace MachineInfo
