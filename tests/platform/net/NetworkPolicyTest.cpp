// The network policy, and both ways to the network keeping to it: the
// proxy read from the environment as curl reads it, CONNECT tunnels through
// a real proxy, the proxy's failures, the server's name checked through the
// tunnel, and the same redirects followed and refused.

#include "platform/net/NetworkPolicy.h"

#include "support/ConnectProxy.h"
#include "support/NetworkFixture.h"
#include "support/RawTlsServer.h"
#include "support/TestFiles.h"

#include <QTcpServer>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestSupport::await;
using TestSupport::ConnectProxy;
using TestSupport::ScopedVariable;
using Reply = TestSupport::HttpsServer::Reply;

namespace {

// 0 when the task succeeded, else its error's code.
template <typename T>
int outcome(QCoro::Task<T> task)
{
    try {
        const T result = await(std::move(task));
        if constexpr (std::is_same_v<T, DownloadResult>)
            QFile::remove(result.location.toLocalFile());
    } catch (const URLError &error) {
        return error.code();
    }
    return 0;
}

// What the policy answers for url: "direct", "host:port", or the error's code.
QString route(const QUrl &url)
{
    try {
        const auto proxy = NetworkPolicy::proxyFor(url);
        return proxy ? proxy->host + u':' + QString::number(proxy->port) : QStringLiteral("direct");
    } catch (const URLError &error) {
        return QString::number(error.code());
    }
}

// The TLS version a client that allows every version and every cipher
// agrees on with the server on port; 0 when none. It sends one request.
int versionAgreedWithAnyClient(quint16 port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL *ssl = SSL_new(context);
    int version = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && SSL_set_fd(ssl, socket) == 1 && SSL_connect(ssl) == 1) {
        version = SSL_version(ssl);
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        SSL_write(ssl, request.constData(), int(request.size()));
        char answer[256];
        SSL_read(ssl, answer, sizeof answer);
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(socket);
    return version;
}

// The four variables the policy reads, each unset unless given.
struct Environment {
    std::optional<QString> httpsProxy = std::nullopt;
    std::optional<QString> httpsProxyUpper = std::nullopt;
    std::optional<QString> noProxy = std::nullopt;
    std::optional<QString> noProxyUpper = std::nullopt;
};

class Variables {
public:
    explicit Variables(const Environment &environment)
    {
        const std::pair<const char *, const std::optional<QString> &> all[] = {
            {"https_proxy", environment.httpsProxy},
            {"HTTPS_PROXY", environment.httpsProxyUpper},
            {"no_proxy", environment.noProxy},
            {"NO_PROXY", environment.noProxyUpper},
        };
        for (const auto &[name, value] : all) {
            m_set.push_back(std::make_unique<ScopedVariable>(name, value.value_or(QString())));
            if (!value)
                qunsetenv(name);
        }
    }

private:
    std::vector<std::unique_ptr<ScopedVariable>> m_set;
};

} // namespace

TEST(NetworkPolicy, ReadsTheProxyFromTheEnvironmentAsCurlDoes)
{
    const QUrl secure(QStringLiteral("https://downloads.example.com/image"));
    struct Case {
        const char *name;
        Environment environment;
        QUrl url;
        QString route;
    };
    const Case cases[] = {
        {"nothing set", {}, secure, "direct"},
        {"host and port", {.httpsProxy = "proxy.test:3128"}, secure, "proxy.test:3128"},
        {"http scheme, no port", {.httpsProxy = "http://proxy.test"}, secure, "proxy.test:1080"},
        {"credentials and path left out", {.httpsProxy = "http://user:secret@proxy.test:8080/"}, secure,
         "proxy.test:8080"},
        {"upper case when lower is unset", {.httpsProxyUpper = "proxy.test:3128"}, secure, "proxy.test:3128"},
        {"lower case first", {.httpsProxy = "lower.test:1", .httpsProxyUpper = "upper.test:2"}, secure, "lower.test:1"},
        {"lower case set empty wins", {.httpsProxy = "", .httpsProxyUpper = "upper.test:2"}, secure, "direct"},
        {"an address", {.httpsProxy = "http://[::1]:3128"}, secure, "::1:3128"},
        {"plain http goes directly", {.httpsProxy = "proxy.test:3128"}, QUrl("http://downloads.example.com/"),
         "direct"},
        {"excluded by no_proxy", {.httpsProxy = "proxy.test:3128", .noProxy = "example.com"}, secure, "direct"},
        {"excluded by NO_PROXY", {.httpsProxy = "proxy.test:3128", .noProxyUpper = "example.com"}, secure, "direct"},
        {"no_proxy names another", {.httpsProxy = "proxy.test:3128", .noProxy = "other.test"}, secure,
         "proxy.test:3128"},
        {"another scheme", {.httpsProxy = "socks5://proxy.test:1080"}, secure, "-1004"},
        {"TLS to the proxy", {.httpsProxy = "https://proxy.test:443"}, secure, "-1004"},
        {"no host", {.httpsProxy = "http://:3128"}, secure, "-1004"},
        {"no port", {.httpsProxy = "proxy.test:port"}, secure, "-1004"},
    };
    for (const Case &c : cases) {
        const Variables set(c.environment);
        EXPECT_EQ(route(c.url), c.route) << c.name;
    }
}

TEST(NetworkPolicy, NoProxyNamesHostsDomainsAndAddresses)
{
    struct Case {
        const char *list;
        const char *host;
        bool excluded;
    };
    const Case cases[] = {
        {"*", "anything.test", true},
        {" * ", "anything.test", false}, // "*" only as the whole setting
        {"a.test,*", "anything.test", false},
        {"", "example.com", false},
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "badexample.com", false},
        {".example.com", "example.com", true},
        {"EXAMPLE.com.", "www.Example.COM", true},
        {"a.test, b.test c.test", "c.test", true},
        {"a.test,,b.test", "b.test", true},
        {"*.example.com", "www.example.com", false}, // no wildcards but "*" alone
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.10", false},
        {"localhost", "127.0.0.1", false}, // the loopback is not special
        {"10.0.0.0/8", "10.20.30.40", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"0.0.0.0/0", "10.20.30.40", false}, // no bits: the address alone
        {"10.20.30.40/0", "10.20.30.40", true},
        {"::/0", "::1", false},
        {"[::1]", "::1", true},
        {"::1", "[::1]", true},
        {"example.com:443", "example.com", false}, // no ports
    };
    for (const Case &c : cases)
        EXPECT_EQ(NetworkPolicy::excludes(c.list, QString::fromUtf8(c.host)), c.excluded) << c.list << " / " << c.host;
}

TEST(NetworkPolicy, EachCertificateFaultGivesTheSameCodeBothWays)
{
    using TestSupport::TestCertificates;
    struct Case {
        const char *name;
        TestCertificates identity;
        bool trustItsAuthority;
        int code;
    };
    const Case cases[] = {
        {"expired", TestCertificates::expired(), true, URLError::serverCertificateHasBadDate},
        {"for another name", TestCertificates::make("DNS:elsewhere.invalid"), true,
         URLError::serverCertificateUntrusted},
        {"unknown authority", TestCertificates::make(), false, URLError::serverCertificateUntrusted},
        {"self-signed", TestCertificates::selfSigned(), false, URLError::serverCertificateUntrusted},
    };
    for (const Case &c : cases) {
        TestSupport::HttpsServer server(c.identity);
        server.script("/release", {Reply::ok("release")});
        server.script("/image", {Reply::ok("image")});
        UrlSession::Configuration configuration;
        if (c.trustItsAuthority)
            configuration.extraAuthorities = {c.identity.authority.toDer()};
        UrlSession session(configuration);
        EXPECT_EQ(outcome(session.data({server.url("/release")})), c.code) << c.name;
        EXPECT_EQ(outcome(session.download(server.url("/image"), nullptr)), c.code) << c.name;
        EXPECT_TRUE(server.requests().isEmpty()) << c.name;
    }
}

TEST_F(NetworkTest, AServerSpeakingOnlyTls11IsRefusedBothWays)
{
    TestSupport::RawTlsServer old(
        [](TestSupport::RawTlsServer::Peer &peer) {
            if (!peer.readRequest().isEmpty())
                peer.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nimage");
        },
        TestSupport::TestCertificates::make(), TLS1_1_VERSION);
    // A client that allows it does get through: the server does speak TLS 1.1.
    EXPECT_EQ(versionAgreedWithAnyClient(quint16(old.url("/").port())), TLS1_1_VERSION);

    UrlSession trustingOld{UrlSession::Configuration{.extraAuthorities = {old.certificates().authority.toDer()}}};
    EXPECT_EQ(outcome(trustingOld.data({old.url("/release")})), URLError::secureConnectionFailed);
    EXPECT_EQ(outcome(trustingOld.download(old.url("/image"), nullptr)), URLError::secureConnectionFailed);
    EXPECT_EQ(old.requests().size(), 1u); // the permissive client's alone
}

class ProxyTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        server.script("/release", {Reply::ok("release")});
        server.script("/image", {Reply::ok("image")});
    }

    // Through session, a data request for /release and a download of
    // /image: each one's outcome (0: it succeeded).
    std::pair<int, int> bothWays(UrlSession &session, const QUrl &origin)
    {
        QUrl release = origin, image = origin;
        release.setPath(QStringLiteral("/release"));
        image.setPath(QStringLiteral("/image"));
        const int data = outcome(session.data({release}));
        return {data, outcome(session.download(image, nullptr))};
    }

    ScopedVariable noProxy{"no_proxy", QString()};
};

TEST_F(ProxyTest, BothWaysTunnelThroughTheProxyUnlessNoProxyNamesTheHost)
{
    ConnectProxy proxy;
    ScopedVariable httpsProxy("https_proxy", proxy.address());
    const QString target = QStringLiteral("127.0.0.1:%1").arg(server.port());

    EXPECT_EQ(bothWays(trustingSession(), server.url("/")), std::pair(0, 0));
    EXPECT_EQ(proxy.tunnels(), QStringList({target, target}));
    EXPECT_EQ(server.count("/release"), 1);
    EXPECT_EQ(server.count("/image"), 1);
    // The tunnel carries TLS from end to end: the proxy saw no request of the server's.
    for (const QByteArray &head : proxy.heads())
        EXPECT_TRUE(head.startsWith("CONNECT " + target.toUtf8() + " HTTP/1.1\r\n")) << head.constData();

    noProxy.set(QStringLiteral("example.com, 127.0.0.1"));
    EXPECT_EQ(bothWays(trustingSession(), server.url("/")), std::pair(0, 0));
    EXPECT_EQ(proxy.tunnels().size(), 2);
    EXPECT_EQ(server.count("/image"), 2);
}

TEST_F(ProxyTest, TheServerIsCheckedForItsOwnNameThroughTheTunnel)
{
    ConnectProxy proxy;
    ScopedVariable httpsProxy("https_proxy", proxy.address());

    // Named only "localhost", reached by that name through a proxy on 127.0.0.1.
    TestSupport::HttpsServer named(TestSupport::TestCertificates::make("DNS:localhost", "localhost"));
    named.script("/release", {Reply::ok("release")});
    named.script("/image", {Reply::ok("image")});
    UrlSession trustingNamed{UrlSession::Configuration{.extraAuthorities = {named.certificates().authority.toDer()}}};
    QUrl byName = named.url("/");
    byName.setHost(QStringLiteral("localhost"));
    EXPECT_EQ(bothWays(trustingNamed, byName), std::pair(0, 0));

    // A certificate for another host fails the handshake through the tunnel.
    TestSupport::HttpsServer elsewhere(TestSupport::TestCertificates::make("DNS:elsewhere.invalid"));
    elsewhere.script("/release", {Reply::ok("release")});
    elsewhere.script("/image", {Reply::ok("image")});
    UrlSession trustingElsewhere{UrlSession::Configuration{.extraAuthorities = {elsewhere.certificates().authority.toDer()}}};
    EXPECT_EQ(bothWays(trustingElsewhere, elsewhere.url("/")),
              std::pair(int(URLError::serverCertificateUntrusted), int(URLError::serverCertificateUntrusted)));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(proxy.tunnels().size(), 4);
}

TEST_F(ProxyTest, AProxyThatWillNotTunnelFailsBothWaysAlike)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString nobody = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    struct Case {
        const char *name;
        std::optional<ConnectProxy::Answer> answer; // none: the setting below, with no proxy there
        QString setting;
        int code;
    };
    const Case cases[] = {
        {"refuses", ConnectProxy::Answer::refuse, {}, URLError::cannotConnectToHost},
        {"asks for credentials", ConnectProxy::Answer::askForCredentials, {}, URLError::userAuthenticationRequired},
        {"hangs up", ConnectProxy::Answer::hangUp, {}, URLError::networkConnectionLost},
        // Its page is no TLS server: the tunnel was never opened.
        {"captive portal", ConnectProxy::Answer::sendToPortal, {}, URLError::cannotConnectToHost},
        {"not listening", std::nullopt, nobody, URLError::cannotConnectToHost},
        {"not found", std::nullopt, QStringLiteral("proxy.invalid:3128"), URLError::cannotConnectToHost},
        {"not an HTTP proxy", std::nullopt, QStringLiteral("socks5://") + nobody, URLError::cannotConnectToHost},
    };
    for (const Case &c : cases) {
        std::optional<ConnectProxy> proxy;
        if (c.answer)
            proxy.emplace(*c.answer);
        ScopedVariable httpsProxy("https_proxy", proxy ? proxy->address() : c.setting);
        EXPECT_EQ(bothWays(trustingSession(), server.url("/")), std::pair(c.code, c.code)) << c.name;
        if (proxy) {
            EXPECT_FALSE(proxy->tunnels().isEmpty()) << c.name;
        }
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ProxyTest, TheSameRedirectsAreFollowedAndRefusedBothWays)
{
    auto redirect = [](int status, const QByteArray &location) {
        Reply r = Reply::withStatus(status);
        r.headers = {{"Location", location}};
        return r;
    };
    server.script("/moved", {redirect(301, "/release")});
    server.script("/to-plain", {redirect(302, "http://127.0.0.1:" + QByteArray::number(server.port()) + "/release")});
    server.script("/to-file", {redirect(302, "file:///etc/hostname")});
    server.script("/loop", {redirect(307, "/loop")});

    EXPECT_EQ(await(trustingSession().data({server.url("/moved")})).first, "release");
    const DownloadResult moved = await(trustingSession().download(server.url("/moved"), nullptr));
    EXPECT_EQ(TestFiles::read(moved.location.toLocalFile()), "release");
    QFile::remove(moved.location.toLocalFile());

    struct Case {
        const char *path;
        int code;
    };
    const Case refused[] = {
        {"/to-plain", URLError::appTransportSecurityRequiresSecureConnection},
        {"/to-file", URLError::unsupportedURL},
        {"/loop", URLError::httpTooManyRedirects},
    };
    for (const Case &c : refused) {
        const QUrl url = server.url(c.path);
        EXPECT_EQ(outcome(trustingSession().data({url})), c.code) << c.path;
        EXPECT_EQ(outcome(trustingSession().download(url, nullptr)), c.code) << c.path;
    }
    EXPECT_EQ(server.count("/release"), 2);

    // An endless loop: the first request and as many redirects as allowed, each way.
    EXPECT_EQ(server.count("/loop"), 2 * (NetworkPolicy::maximumRedirects + 1));
    EXPECT_TRUE(leftovers().isEmpty());
}
