// The demo's product server as a person's browser meets it: the pages the
// agreement's links lead to, in every language, over its own authority.

#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the demo server as a process of its own on port 0, learns the real port from the line it
// prints, and then asks for the page behind each agreement link in each installer language.
// fetch() makes one request that trusts the authority the server wrote to ca.pem and returns a
// Page. A request that never finishes gives an empty Page, whose status 0 fails the checks. The
// authority file is read only once the origin line has been printed.
struct Page {
    int status = 0;
    QByteArray type;
    QString body;
};

Page fetch(QNetworkAccessManager &network, const QUrl &url, const QSslCertificate &authority)
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the default configuration, so only this request trusts the demo's
    // authority.
    tls.addCaCertificate(authority);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(20'000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // The wait outlasts the transfer timeout of 20 seconds, so a stalled transfer is ended by Qt
    // first and returns here as a finished reply.
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30'000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), QString::fromUtf8(reply->readAll())};
}

} // namespace

TEST(DemoServerTest, EveryAgreementLinkLeadsToAPageInItsLanguage)
{
    QTemporaryDir box;
    ASSERT_TRUE(box.isValid());
    QFile image(box.filePath("Ombrel.dmg"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.write(QByteArray(4096, 'x')) == 4096);
    image.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(OMBREL_DEMO_SERVER), {"--port", "0", "--authority", box.filePath("ca.pem"), "--image",
                                                      image.fileName(), "--version", "1.4.0"});
    QByteArray printed;
    // Output is gathered over several reads, so a line that comes in pieces is still found. A
    // server that ends early stops the wait too, and the match below then fails with what it
    // printed.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        printed += server.readAllStandardOutput();
        return printed.contains('\n') || server.state() == QProcess::NotRunning;
    }, 30'000));
    const auto origin = QRegularExpression(QStringLiteral("demo server on (https://127\\.0\\.0\\.1:\\d+)"))
                            .match(QString::fromUtf8(printed));
    ASSERT_TRUE(origin.hasMatch()) << printed.toStdString();
    QFile caFile(box.filePath("ca.pem"));
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    const QSslCertificate authority(&caFile, QSsl::Pem);
    ASSERT_FALSE(authority.isNull());

    QNetworkAccessManager network;
    const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\(([^)\s]+)\))"));
    QStringList seen;
    for (const InstallerLanguage language : InstallerLanguage::allCases) {
        const QString agreement = InstallerStrings::of(language).installer.agreement;
        int links = 0;
        for (auto match = link.globalMatch(agreement); match.hasNext(); ++links) {
            const auto found = match.next();
            // Only the path of the link is kept and put on the server's origin, so the host the
            // agreement names is never asked.
            const QUrl url(origin.captured(1) + QUrl(found.captured(2)).path(QUrl::FullyEncoded));
            const Page page = fetch(network, url, authority);
            SCOPED_TRACE(url.toString().toStdString());
            EXPECT_EQ(page.status, 200);
            EXPECT_TRUE(page.type.startsWith("text/html")) << page.type.toStdString();
            EXPECT_TRUE(page.body.contains(QStringLiteral("lang=\"%1\"").arg(language.rawValue())));
            // The link's text has to be the page's heading, escaped because the body is compared
            // as raw HTML.
            EXPECT_TRUE(page.body.contains(QStringLiteral("<h1>%1</h1>").arg(found.captured(1).toHtmlEscaped())))
                << page.body.toStdString();
            seen.append(url.path());
        }
        // Without this count, an agreement in which no link matched would pass unchecked.
        EXPECT_EQ(links, 2) << language.rawValue().toStdString();
    }
    // Each language has pages of its own, and nothing else is served there.
    EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), seen.size());
    EXPECT_EQ(fetch(network, QUrl(origin.captured(1) + "/xx/terms"), authority).status, 404);
    server.terminate();
    server.waitForFinished(10'000);
}
