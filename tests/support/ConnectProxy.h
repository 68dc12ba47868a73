#pragma once
// An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), as the proxies
// between a desktop and the internet do for HTTPS. It logs the target of
// every tunnel asked for, and can be told to refuse (403), to ask for
// credentials (407), to answer as a captive portal (302 and its page), to
// say it cannot reach the host (502), to hang up without answering, or to
// answer with a head that never ends, dripped a byte at a time or as fast as
// it goes. Each connection is
// handled on a thread of its own; anything but CONNECT is answered 405.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace TestSupport {

class ConnectProxy {
public:
    enum class Answer { tunnel, refuse, askForCredentials, sendToPortal, badGateway, hangUp, dripHead, endlessHead };

    explicit ConnectProxy(Answer answer = Answer::tunnel);
    // Stops accepting, ends every tunnel and waits for their threads.
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", as https_proxy names it.
    QString address() const;
    // The "host:port" of every CONNECT received, in order.
    QStringList tunnels() const;
    // The head of every request received, in order.
    std::vector<QByteArray> heads() const;

    struct Shared;

private:
    void acceptLoop();

    Answer m_answer;
    std::shared_ptr<Shared> m_shared;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_handlers;
};

} // namespace TestSupport
