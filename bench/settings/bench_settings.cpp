// Figures of writing one key into a large settings suite (45 MB), for suites
// of different shapes:
//   settings_<shape>_read_ms:  reading and parsing the file
//   settings_<shape>_xml_ms:   writing the values as XML
//   settings_<shape>_write_ms: the whole write of one key (lock, read, write, replace)
// and settings_<shape>_write_ms_per_mb, the last per megabyte of the file.
//
//   bench_settings [SHAPE[:MB]...]   shapes: keys, data, text, array

#include "platform/plist/PropertyList.h"
#include "platform/system/Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 megabyte = 1000 * 1000;

// Values whose XML is about the size asked.
QVariantMap shaped(const QString &shape, qint64 size)
{
    QVariantMap values;
    if (shape == QLatin1String("keys")) {
        for (qint64 i = 0; i * 64 < size; ++i)
            values.insert(QStringLiteral("key-%1").arg(i, 10, 10, QLatin1Char('0')), QStringLiteral("value-%1").arg(i));
    } else if (shape == QLatin1String("data")) {
        values.insert(QStringLiteral("blob"), QByteArray(size * 3 / 4, 'x'));
    } else if (shape == QLatin1String("text")) {
        values.insert(QStringLiteral("text"), QString(size, QLatin1Char('t')));
    } else if (shape == QLatin1String("array")) {
        QVariantList list;
        for (qint64 i = 0; i * 32 < size; ++i)
            list.append(QStringLiteral("item-%1").arg(i));
        values.insert(QStringLiteral("list"), list);
    }
    return values;
}

void figure(const QString &name, double value)
{
    std::printf("%s %.1f\n", qPrintable(name), value);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList shapes = application.arguments().mid(1);
    if (shapes.isEmpty())
        shapes = {QStringLiteral("keys"), QStringLiteral("data"), QStringLiteral("text"), QStringLiteral("array")};
    for (const QString &asked : shapes) {
        // shape[:megabytes], 45 MB unless given
        const QString shape = asked.section(QLatin1Char(':'), 0, 0);
        const qint64 size = asked.contains(QLatin1Char(':')) ? asked.section(QLatin1Char(':'), 1).toLongLong() * megabyte
                                                             : 45 * megabyte;
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        auto suite = Defaults::suite(QStringLiteral("bench"));
        const QString path = suite->filePath();
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(PropertyList::writeXml(shaped(shape, size)));
        }
        const double mb = double(QFileInfo(path).size()) / megabyte;
        figure(QStringLiteral("settings_%1_file_mb").arg(shape), mb);

        QElapsedTimer clock;
        clock.start();
        const auto file = PropertyList::inspectDictionaryFile(path);
        figure(QStringLiteral("settings_%1_read_ms").arg(shape), clock.nsecsElapsed() / 1e6);
        clock.restart();
        const QByteArray xml = PropertyList::writeXml(file.values);
        figure(QStringLiteral("settings_%1_xml_ms").arg(shape), clock.nsecsElapsed() / 1e6);

        clock.restart();
        const bool written = suite->write(QStringLiteral("language"), QStringLiteral("ja"));
        const double ms = clock.nsecsElapsed() / 1e6;
        figure(QStringLiteral("settings_%1_write_ms").arg(shape), written ? ms : -1);
        figure(QStringLiteral("settings_%1_write_ms_per_mb").arg(shape), written ? ms / mb : -1);
    }
    return 0;
}
