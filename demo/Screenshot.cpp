// Saves a picture of the X screen, or of a rectangle of it, as PNG:
//   screenshot OUTPUT.png [X Y WIDTH HEIGHT]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2 && argc != 6) {
        std::fputs("usage: screenshot OUTPUT.png [X Y WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const auto number = [&](int i) { return QByteArray(argv[i]).toInt(); };
    const QPixmap picture = !screen ? QPixmap()
        : argc == 6                 ? screen->grabWindow(0, number(2), number(3), number(4), number(5))
                                    : screen->grabWindow(0);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screenshot: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
