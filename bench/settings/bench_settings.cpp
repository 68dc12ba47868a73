// Figures of writing one key into a large settings suite (45 MB), for suites
// of different shapes:
//   settings_<shape>_read_ms:  reading and parsing the file
//   settings_<shape>_xml_ms:   writing the values as XML
//   settings_<shape>_write_ms: the whole write of one key (lock, read, write, replace)
// and settings_<shape>_write_ms_per_mb, the last per megabyte of the file.
// Each phase also as processor time (_cpu_ms), steadier on a busy machine,
// and, for comparison in the same run, libplist's own XML reading and
// writing of the same file (settings_<shape>_libplist_read_cpu_ms,
// settings_<shape>_libplist_xml_cpu_ms).
//
//   bench_settings [SHAPE[:MB]...]   shapes: keys, data, text, array

#include "platform/plist/PropertyList.h"
#include "platform/system/Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <cstdio>
#include <ctime>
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

double cpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times one phase, as wall and processor time.
void phase(const QString &name, const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = cpuMs();
    work();
    figure(name + QStringLiteral("_cpu_ms"), cpuMs() - cpu);
    figure(name + QStringLiteral("_ms"), double(clock.nsecsElapsed()) / 1e6);
}

// libplist's own reading of the XML and writing of it again: the parsed tree
// is written back through a dictionary built key by key, as a writer must.
void libplistRoundTrip(const QString &shape, const QByteArray &bytes)
{
    plist_t root = nullptr;
    phase(QStringLiteral("settings_%1_libplist_read").arg(shape),
          [&] { plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root); });
    phase(QStringLiteral("settings_%1_libplist_xml").arg(shape), [&] {
        plist_t copy = plist_new_dict();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            if (!value)
                break;
            plist_dict_set_item(copy, key, plist_copy(value));
            free(key);
        }
        free(it);
        char *xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(copy, &xml, &length);
        plist_to_xml_free(xml);
        plist_free(copy);
    });
    plist_free(root);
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

        PropertyList::DictionaryFile file;
        phase(QStringLiteral("settings_%1_read").arg(shape), [&] { file = PropertyList::inspectDictionaryFile(path); });
        QByteArray xml;
        phase(QStringLiteral("settings_%1_xml").arg(shape), [&] { xml = PropertyList::writeXml(file.values); });
        QElapsedTimer clock;
        clock.start();
        const bool written = suite->write(QStringLiteral("language"), QStringLiteral("ja"));
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        figure(QStringLiteral("settings_%1_write_ms").arg(shape), written ? ms : -1);
        figure(QStringLiteral("settings_%1_write_ms_per_mb").arg(shape), written ? ms / mb : -1);
        libplistRoundTrip(shape, xml);
    }
    return 0;
}
