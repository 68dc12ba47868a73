// Program entry: a regular windowed application on the main thread.
#include "texts/InstallerStrings.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(760, 470);
    window.setWindowTitle(InstallerStrings::current().installer.windowTitle);
    window.show();
    return app.exec();
}
