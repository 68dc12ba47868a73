#pragma once
// The machine's model name and the running system's version, read the way
// this platform offers them: the firmware's product name and the kernel
// release.

#include <QByteArray>
#include <QString>
#include <optional>

namespace MachineInfo {

// The hardware model as the system hands it out: the text followed by a zero
// byte. None when it cannot be read.
std::optional<QByteArray> hardwareModel();

struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The running system's version; parts that cannot be read are 0.
OperatingSystemVersion operatingSystemVersion();

// Parses "6.1.0-18-amd64" and the like into major, minor and patch.
OperatingSystemVersion parseVersion(const QByteArray &release);

} // namespace MachineInfo
