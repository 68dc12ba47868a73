/*
 * Runs an nginx child for as long as a LocalNginx object lives. The constructor writes the
 * identity and the configuration, picks a port, spawns the server and returns once it accepts
 * connections; the destructor ends and reaps it. m_pid ties these steps together: above zero it
 * names a child still to be reaped, and zero means there is none.
 */
#include "LocalNginx.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

extern char **environ;

namespace Bench {
namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Listening without a port number lets the system choose one. The probe closes on return, which
// frees the port for nginx to bind.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}

} // namespace

// The pointers refer into arguments, which outlives the call. At least the program name is
// required, and the caller has to wait for the returned process.
pid_t spawn(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    return pid;
}

LocalNginx::LocalNginx(const QString &folder, const QString &root,
                       const TestSupport::TestCertificates &certificates)
{
    const QString certificate = folder + "/server.pem";
    const QString key = folder + "/server.key";
    if (!writeFile(certificate, certificates.server.toPem()) || !writeFile(key, certificates.serverKey.toPem()))
        throw std::runtime_error("cannot write the server identity");
    // Leaves the private key readable and writable by its owner alone.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    port = freePort();
    const QString config = folder + "/nginx.conf";
    // With daemon and master process off, the spawned process is itself the server, so the signal
    // and the wait on m_pid reach it. Each arg call fills the lowest place markers left: folder,
    // port, then certificate, key and root together.
    const QString text = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/client_body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%2 ssl;
        ssl_certificate %3;
        ssl_certificate_key %4;
        ssl_protocols TLSv1.2 TLSv1.3;
        root %5;
    }
}
)")
                             .arg(folder)
                             .arg(port)
                             .arg(certificate, key, root);
    if (!writeFile(config, text.toUtf8()))
        throw std::runtime_error("cannot write the nginx configuration");
    // The -e option names the error log for messages that come before the configuration is read.
    m_pid = spawn({"nginx", "-p", folder.toStdString(), "-e", (folder + "/error.log").toStdString(), "-c",
                   config.toStdString()});
    waitUntilListening();
}

LocalNginx::~LocalNginx()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

void LocalNginx::waitUntilListening()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        int status = 0;
        // WNOHANG returns at once while nginx runs. If it has ended, this call has reaped it, so
        // m_pid is cleared and the number is not used again.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            throw std::runtime_error("nginx ended at start");
        }
        // A plain TCP connection is enough to show that the port is open; no TLS handshake takes
        // place.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return;
        QThread::msleep(50);
    }
    // The destructor does not run when the constructor throws, so the child has to be stopped and
    // reaped here.
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = 0;
    throw std::runtime_error("nginx did not start listening");
}

// The folder api under root must already exist, since opening a file does not create it.
QString LocalNginx::publishRelease(const QString &root, const QString &digest) const
{
    const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);
    const QJsonObject release{{"latest", "2.0.0"},
                              {"minimum", "1.0.0"},
                              {"url", origin + "/download/Ombrel.dmg"},
                              {"sha256", digest}};
    QFile description(root + "/api/app");
    if (!description.open(QIODevice::WriteOnly) || description.write(QJsonDocument(release).toJson()) <= 0)
        throw std::runtime_error("cannot write the release description");
    return origin;
}

} // namespace Bench
