#pragma once
// A real HTTP proxy, Debian's tinyproxy, started on a free port of
// 127.0.0.1 with a configuration written for it, and stopped with the
// object. Its log names each request it was asked to carry.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace TestSupport {

class Tinyproxy {
public:
    // Throws std::runtime_error when the proxy cannot be started.
    Tinyproxy();
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy &) = delete;
    Tinyproxy &operator=(const Tinyproxy &) = delete;

    // "http://127.0.0.1:<port>", as https_proxy names it.
    QString address() const;
    QByteArray log() const;

private:
    bool start();

    QTemporaryDir m_folder;
    quint16 m_port = 0;
    pid_t m_pid = -1;
};

} // namespace TestSupport
