// Renders the installer window for one phase into a PNG, after every
// transition has settled.
//
//   window-shot <phase> <out.png> [--language <code>] [--scale 1|2] [--reduce-motion]
//               [--from <phase> --after <milliseconds>] [--focus <control>]
//
// With --from, the window first settles on that phase, then moves to <phase>
// and is rendered the given time into the transition (motion can be judged
// frame by frame); without it, after every transition has settled.
//
// <phase> is one of: language, welcome, asking, downloading:<received>/<total>,
// downloading:reconnecting, downloading:<received>/<total>:reconnecting,
// installing:<fraction>, done, done:alreadyThere, failed:<problem>@<step>
// (problem: offline, download, unverified, notOurs, replace, notAllowed;
// step: download or install), cancelled. --focus shows the keyboard focus on
// one control, named as in the tests: next, install, cancel, open, trash,
// tryAgain, diskImage, agreementLink (the first of the agreement's links), language-<code>.

#include "DesktopMotion.h"
#include "Stage.h"

#include "window/Artwork.h"
#include "window/FirstFrame.h"
#include "window/BrandPanel.h"
#include "window/InstallerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

int usage(const char *why)
{
    std::fprintf(stderr, "window-shot: %s\n"
                         "usage: window-shot <phase> <out.png> [--language <code>] [--scale 1|2] [--reduce-motion]\n"
                         "                   [--from <phase> --after <milliseconds>] [--focus <control>]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The desktop's motion setting is the tool's own, not the machine's.
    DesktopMotion::keepInMemory();
    // The program's own font set, loaded as the program loads it.
    FirstFrame::beforeApplication();
    QApplication app(argc, argv);
    FirstFrame::prepare();
    // Its jobs end before the application object goes, whichever way out.
    const struct Finish {
        ~Finish() { FirstFrame::finish(); }
    } finish;

    const QStringList args = app.arguments().mid(1);
    QStringList positional;
    InstallerLanguage language = InstallerLanguage::en;
    double scale = 1;
    bool reduce = false;
    QString focus;
    std::optional<Stage::Target> from;
    std::optional<int> after;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == "--language" && i + 1 < args.size()) {
            const auto code = InstallerLanguage::fromRawValue(args[++i]);
            if (!code)
                return usage("unknown language");
            language = *code;
        } else if (arg == "--scale" && i + 1 < args.size()) {
            const QString value = args[++i];
            if (value != "1" && value != "2")
                return usage("the scale is 1 or 2");
            scale = value.toDouble();
        } else if (arg == "--from" && i + 1 < args.size()) {
            from = Stage::parse(args[++i]);
            if (!from)
                return usage("unknown phase after --from");
        } else if (arg == "--after" && i + 1 < args.size()) {
            bool ok = false;
            after = args[++i].toInt(&ok);
            if (!ok || *after < 0 || *after > 10000)
                return usage("--after takes 0 to 10000 milliseconds");
        } else if (arg == "--focus" && i + 1 < args.size()) {
            focus = args[++i];
        } else if (arg == "--reduce-motion") {
            reduce = true;
        } else if (arg.startsWith("--")) {
            return usage("unknown option");
        } else {
            positional.append(arg);
        }
    }
    if (positional.size() != 2)
        return usage("a phase and an output file are needed");
    const auto target = Stage::parse(positional[0]);
    if (!target)
        return usage("unknown phase");
    if (!positional[1].endsWith(".png"))
        return usage("the output file must end in .png");

    if (!DesktopMotion::set(reduce)) {
        std::fprintf(stderr, "window-shot: the desktop's reduce-motion setting (org.gnome.desktop.interface"
                             " enable-animations) cannot be set\n");
        return 1;
    }
    Stage stage;
    stage.setLanguage(language);
    InstallerView view(stage.model());
    view.brandPanel()->setPictures(
        Artwork::load(QStringLiteral("snow"), QStringLiteral(OMBREL_BUNDLE_RESOURCES), scale),
        Artwork::load(QStringLiteral("AppIcon"), QStringLiteral(OMBREL_BUNDLE_RESOURCES), scale));
    view.show();

    if (from.has_value() != after.has_value())
        return usage("--from and --after go together");

    QString error;
    if (from) {
        if (!stage.reach(*from, &error)) {
            std::fprintf(stderr, "window-shot: %s\n", qPrintable(error));
            return 1;
        }
        QTest::qWait(50);
        view.settle();
    }
    QElapsedTimer sinceChange;
    sinceChange.start();
    if (!stage.reach(*target, &error)) {
        std::fprintf(stderr, "window-shot: %s\n", qPrintable(error));
        return 1;
    }
    if (after) {
        // The transition runs on the animation clock for the given time.
        while (sinceChange.elapsed() < *after)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } else {
        // Let the transitions start, then settle them.
        QTest::qWait(50);
        view.settle();
    }
    if (!focus.isEmpty()) {
        // As if Tab had moved there, so the focus ring shows.
        auto *control = view.findChild<QWidget *>(focus);
        if (!control || control->focusPolicy() == Qt::NoFocus) {
            std::fprintf(stderr, "window-shot: no control named %s on this screen\n", qPrintable(focus));
            return 1;
        }
        view.activateWindow();
        if (!QTest::qWaitForWindowActive(&view)) {
            std::fprintf(stderr, "window-shot: the window did not become active\n");
            return 1;
        }
        control->clearFocus();
        control->setFocus(Qt::TabFocusReason);
    }
    QCoreApplication::processEvents();

    QImage image((QSizeF(view.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::black);
    view.render(&image);
    // Viewers show the picture at its size in points.
    image.setDotsPerMeterX(int(3780 * scale));
    image.setDotsPerMeterY(int(3780 * scale));
    if (!image.save(positional[1])) {
        std::fprintf(stderr, "window-shot: cannot write %s\n", qPrintable(positional[1]));
        return 1;
    }
    return 0;
}
