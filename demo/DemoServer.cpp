// The local product server for trying the installer: real HTTPS on
// 127.0.0.1 with a certificate authority made for the run, the release
// description, the disk image with byte ranges, paced so that the download
// can be watched, the agreement's Terms and Privacy pages in every language,
// and the analytics capture endpoint, which prints each event it receives on
// one line.
//
//   demo-server --port PORT --authority CA.pem --image FILE.dmg --version V
//               [--scenario normal|not-ours|bad-digest|cut|down|installed]
//               [--download-seconds S]
//
// The whole image takes about S seconds (default 4; 0 sends it as fast as
// the connection takes it); a resumed request takes its share of that.
//
// The scenarios change how the server answers so that every screen of the
// installer can be seen: not-ours and installed need the matching sample
// release (made by the demo script); bad-digest announces a digest that does
// not match; cut cuts the image's download twice before letting it finish;
// down answers every release request with 503.

#include "support/HttpsServer.h"
#include "texts/InstallerLanguage.h"
#include "texts/InstallerStrings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <cstdio>

using TestSupport::HttpsServer;

namespace {

// Properties every event carries; the printed line leaves them out.
const QSet<QString> common{QStringLiteral("app"),        QStringLiteral("$lib"),
                           QStringLiteral("installer_version"), QStringLiteral("os_version"),
                           QStringLiteral("mac_model"),  QStringLiteral("$process_person_profile")};

QString eventLine(const QByteArray &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    QStringList details;
    const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (common.contains(it.key()))
            continue;
        const QJsonValue value = it.value();
        details << it.key() + QLatin1Char('=')
                       + (value.isString() ? value.toString() : QString::number(value.toInteger()));
    }
    return object.value(QStringLiteral("event")).toString() + (details.isEmpty() ? QString() : QStringLiteral("  ") + details.join(u' '));
}

// One line on each stand-in page, in the page's language.
QString pageNote(InstallerLanguage language)
{
    switch (language.code()) {
    case InstallerLanguage::ja: return QStringLiteral("製品サイトのこのページの代わりに、デモサーバーが表示しています。");
    case InstallerLanguage::es: return QStringLiteral("El servidor de demostración muestra esta página en lugar de la del sitio del producto.");
    case InstallerLanguage::de: return QStringLiteral("Der Demo-Server zeigt diese Seite anstelle der Seite der Produkt-Website.");
    case InstallerLanguage::fr: return QStringLiteral("Le serveur de démonstration affiche cette page à la place de celle du site du produit.");
    case InstallerLanguage::ko: return QStringLiteral("데모 서버가 제품 사이트의 이 페이지 대신 보여 주는 페이지예요.");
    case InstallerLanguage::ru: return QStringLiteral("Демо-сервер показывает эту страницу вместо страницы сайта продукта.");
    case InstallerLanguage::pt: return QStringLiteral("O servidor de demonstração mostra esta página em vez da do site do produto.");
    case InstallerLanguage::en: break;
    }
    return QStringLiteral("The demo server shows this page in place of the product site's.");
}

// A small page for every link of every language's agreement text, at the
// path the link names, titled with the link's own text.
void serveAgreementPages(HttpsServer &server)
{
    static const QRegularExpression link(QStringLiteral(R"(\[([^\]]+)\]\(([^)\s]+)\))"));
    for (const InstallerLanguage language : InstallerLanguage::allCases) {
        const QString agreement = InstallerStrings::of(language).installer.agreement;
        for (auto match = link.globalMatch(agreement); match.hasNext();) {
            const auto found = match.next();
            const QString title = found.captured(1).toHtmlEscaped();
            const QByteArray path = QUrl(found.captured(2)).path(QUrl::FullyEncoded).toLatin1();
            if (path.isEmpty())
                continue;
            const QString page = QStringLiteral(
                "<!doctype html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\"><title>%2 · Ombrel</title></head>\n"
                "<body style=\"font-family: sans-serif; max-width: 36em; margin: 3em auto; padding: 0 1em;\">\n"
                "<h1>%2</h1>\n<p>%3</p>\n</body></html>\n")
                                     .arg(language.rawValue(), title, pageNote(language).toHtmlEscaped());
            HttpsServer::Reply reply = HttpsServer::Reply::ok(page.toUtf8());
            reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
            server.script(path, {reply});
        }
    }
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"port", "Port on 127.0.0.1.", "port", "47443"},
                       {"authority", "Where to write the certificate authority (PEM).", "file"},
                       {"image", "The disk image to serve.", "file"},
                       {"version", "The release's version.", "version", "1.0.0"},
                       {"scenario", "normal, not-ours, bad-digest, cut, down or installed.", "name", "normal"},
                       {"download-seconds", "About how long the whole image takes (0: no pacing).", "seconds", "4"}});
    parser.addHelpOption();
    parser.process(application);

    const QString scenario = parser.value("scenario");
    const QStringList scenarios{"normal", "not-ours", "bad-digest", "cut", "down", "installed"};
    if (!scenarios.contains(scenario) || parser.value("authority").isEmpty() || parser.value("image").isEmpty()) {
        std::fprintf(stderr, "demo-server: give --authority, --image and a scenario of: %s\n",
                     qPrintable(scenarios.join(", ")));
        return 2;
    }
    const QString image = QFileInfo(parser.value("image")).absoluteFilePath();
    const qint64 imageSize = QFileInfo(image).size();
    bool paceOk = false;
    const double downloadSeconds = parser.value("download-seconds").toDouble(&paceOk);
    if (!paceOk || downloadSeconds < 0 || downloadSeconds > 3600) {
        std::fprintf(stderr, "demo-server: --download-seconds takes 0 to 3600\n");
        return 2;
    }
    if (imageSize <= 0) {
        std::fprintf(stderr, "demo-server: cannot read %s\n", qPrintable(image));
        return 1;
    }

    const auto certificates = TestSupport::TestCertificates::make();
    QDir().mkpath(QFileInfo(parser.value("authority")).absolutePath());
    if (!certificates.writeAuthority(parser.value("authority"))) {
        std::fprintf(stderr, "demo-server: cannot write %s\n", qPrintable(parser.value("authority")));
        return 1;
    }
    std::unique_ptr<HttpsServer> server;
    try {
        server = std::make_unique<HttpsServer>(certificates, quint16(parser.value("port").toUInt()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "demo-server: %s (is another demo running?)\n", error.what());
        return 1;
    }

    const QByteArray imagePath = "/download/Ombrel.dmg";
    QString digest = sha256Of(image);
    if (scenario == QLatin1String("bad-digest"))
        digest = QString(64, u'0');
    const QJsonObject release{{"latest", parser.value("version")},
                              {"minimum", "1.0.0"},
                              {"url", server->url(imagePath).toString()},
                              {"sha256", digest}};
    if (scenario == QLatin1String("down"))
        server->script("/api/app", {HttpsServer::Reply::withStatus(503, "down for maintenance")});
    else
        server->script("/api/app", {HttpsServer::Reply::ok(QJsonDocument(release).toJson())});

    HttpsServer::Reply whole;
    whole.file = image;
    whole.ranges = true;
    whole.etag = "\"" + digest.left(16).toLatin1() + "\"";
    if (downloadSeconds > 0) {
        // A piece every tenth of a second.
        const auto pieces = std::max<qint64>(1, qint64(downloadSeconds * 10));
        whole.drip = std::chrono::milliseconds(100);
        whole.dripPiece = (imageSize + pieces - 1) / pieces;
    }
    if (scenario == QLatin1String("cut")) {
        // Two cuts, each resumed from where it stopped, then the rest.
        HttpsServer::Reply first = whole, second = whole;
        first.cutAfter = imageSize * 2 / 5;
        second.cutAfter = imageSize / 4;
        server->script(imagePath, {first, second, whole});
    } else {
        server->script(imagePath, {whole});
    }
    server->script("/i/v0/e/", {HttpsServer::Reply::ok("{\"status\":1}")});
    serveAgreementPages(*server);

    std::printf("demo server on %s (scenario %s), image %s\n", qPrintable(server->origin()), qPrintable(scenario),
                qPrintable(image));
    std::fflush(stdout);

    // Prints what arrived since the last look.
    qsizetype seen = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto requests = server->requests();
        for (; seen < requests.size(); ++seen) {
            const auto &request = requests[seen];
            if (request.target == "/i/v0/e/")
                std::printf("event  %s\n", qPrintable(eventLine(request.body)));
            else
                std::printf("request  %s %s%s\n", request.method.constData(), request.target.constData(),
                            request.header("Range") ? qPrintable(" (" + QString::fromLatin1(*request.header("Range")) + ")")
                                                    : "");
        }
        std::fflush(stdout);
    });
    poll.start(20);
    return application.exec();
}
