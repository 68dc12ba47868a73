// GoogleTest entry shared by every test program: runs the tests inside a Qt
// application so that timers, sockets, processes and coroutines have a real
// event loop on the main thread.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps every test away from the developer's own environment: no display,
// no proxy, one language whatever the desktop's, the desktop's settings (reduce
// motion) in memory, and a folder of the run's own for the configuration
// (defaults suites), the data (the Trash), the cache and temporary files. Set
// before the application reads any of them.
void isolate(const QTemporaryDir &root)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("GSETTINGS_BACKEND", "memory");
    qunsetenv("LANGUAGE");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    // Requests go directly unless a test puts a proxy in their way.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    for (const char *name : {"config", "data", "cache", "tmp"})
        QDir(root.path()).mkpath(QString::fromLatin1(name));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache")));
    qputenv("TMPDIR", QFile::encodeName(root.filePath("tmp")));
    // Some tests hand part of their work to an unprivileged user, who must
    // reach the folders they make here, as in the system's own /tmp.
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root.filePath("tmp")).constData(), 01777);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root(QDir::tempPath() + "/ombrel-test-XXXXXX");
    isolate(root);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
