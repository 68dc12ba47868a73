#pragma once
// nginx serving one folder over HTTPS on 127.0.0.1 for the benchmarks: a
// child process in one process (no master), with its configuration, its
// identity (issued by a test authority), its logs and its temporary folders
// all written into a folder of the benchmark's own, stopped when this object
// goes. Debian's nginx-light (scripts/install-deps).

#include "support/TestCertificates.h"

#include <QString>

#include <sys/types.h>

#include <string>
#include <vector>

namespace Bench {

// Starts a program found on the PATH; throws std::runtime_error when it cannot.
pid_t spawn(const std::vector<std::string> &arguments);

class LocalNginx {
public:
    // Serves root from https://127.0.0.1:<port>/, keeping its own files in folder.
    LocalNginx(const QString &folder, const QString &root, const TestSupport::TestCertificates &certificates);
    ~LocalNginx();
    LocalNginx(const LocalNginx &) = delete;
    LocalNginx &operator=(const LocalNginx &) = delete;

    quint16 port = 0;

    // Writes the release description for the image at /download/Ombrel.dmg
    // (version 2.0.0, at least 1.0.0) into root's /api/app; throws
    // std::runtime_error when it cannot. Gives the server's origin.
    QString publishRelease(const QString &root, const QString &digest) const;

private:
    void waitUntilListening();

    pid_t m_pid = 0;
};

} // namespace Bench
