// GoogleTest entry shared by every test program: runs the tests inside a Qt
// application so that timers, sockets, processes and coroutines have a real
// event loop on the main thread.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Keep every test away from the developer's own settings: the defaults
    // suites live under a configuration folder of the run's own.
    QTemporaryDir config(QDir::tempPath() + "/ombrel-test-config-XXXXXX");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
