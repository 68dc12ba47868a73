/*
 * Runs a real tinyproxy as a child process for as long as the object lives. The constructor calls
 * start() up to five times; each call takes a port, writes a configuration into m_folder, spawns
 * the program and polls the port until a connection succeeds or the child ends. address() and
 * log() are of use once the constructor has returned. m_pid ties the parts together: it is
 * positive only while there is a child still to be killed and waited for.
 */
#include "Tinyproxy.h"

#include "LoopbackListener.h"

#include <QFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace TestSupport {

namespace {

// Tells whether something listens on the loopback port by making one connection and closing it at
// once. A socket that could not be made counts as not connected, because the s >= 0 test comes
// before connect.
bool accepts(quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (s >= 0)
        ::close(s);
    return connected;
}

} // namespace

Tinyproxy::Tinyproxy()
{
    if (!m_folder.isValid())
        throw std::runtime_error("tinyproxy: no folder for its configuration");
    // The port is found free, then given to the proxy: another program may
    // take it in between, so a start that fails is tried again on another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start())
            return;
    }
    throw std::runtime_error("tinyproxy: it did not start (is the tinyproxy-bin package installed?)");
}

// The test for a positive pid matters: kill() with -1 would signal every process the user may
// signal. Waiting after SIGKILL reaps the child, so no zombie outlives the object.
Tinyproxy::~Tinyproxy()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

QString Tinyproxy::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray Tinyproxy::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("tinyproxy.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Tinyproxy::start()
{
    const int probe = LoopbackListener::open(m_port, "tinyproxy");
    ::close(probe);
    const QString configuration = m_folder.filePath(QStringLiteral("tinyproxy.conf"));
    {
        // The inner block closes the file, and so flushes it, before the proxy is started and
        // reads it.
        QFile file(configuration);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // No Allow and no ConnectPort lines: any client, a tunnel to any port.
        file.write("Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
                   "LogLevel Info\nLogFile \"" + QFile::encodeName(m_folder.filePath(QStringLiteral("tinyproxy.log")))
                   + "\"\n");
    }
    // The argument list points into this array, so it has to live until posix_spawnp has returned.
    const QByteArray path = QFile::encodeName(configuration);
    char program[] = "tinyproxy";
    char foreground[] = "-d";
    char option[] = "-c";
    char *arguments[] = {program, foreground, option, const_cast<char *>(path.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&m_pid, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    // Ready once it accepts; given up as soon as it has ended.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (accepts(m_port))
            return true;
        // WNOHANG only asks. When it answers with the pid, the child is already reaped, so m_pid
        // goes back to -1 to keep the destructor from signalling a number the system may have
        // given to another process.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return false;
}

} // namespace TestSupport
