// The local product server for trying the installer: real HTTPS on
// 127.0.0.1 with a certificate authority made for the run, the release
// description, the disk image with byte ranges, and the analytics capture
// endpoint, which prints each event it receives on one line.
//
//   demo-server --port PORT --authority CA.pem --image FILE.dmg --version V
//               [--scenario normal|not-ours|bad-digest|cut|down|installed]
//
// The scenarios change how the server answers so that every screen of the
// installer can be seen: not-ours and installed need the matching sample
// release (made by the demo script); bad-digest announces a digest that does
// not match; cut cuts the image's download twice before letting it finish;
// down answers every release request with 503.

#include "support/HttpsServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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
                       {"scenario", "normal, not-ours, bad-digest, cut, down or installed.", "name", "normal"}});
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
    poll.start(100);
    return application.exec();
}
