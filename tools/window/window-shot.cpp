// Renders the installer window for one phase into a PNG, after every
// transition has settled.
//
//   window-shot <phase> <out.png> [--language <code>] [--scale 1|2] [--reduce-motion]
//
// <phase> is one of: language, welcome, asking, downloading:<received>/<total>,
// downloading:reconnecting, downloading:<received>/<total>:reconnecting,
// installing:<fraction>, done, done:alreadyThere, failed:<problem>@<step>
// (problem: offline, download, unverified, notOurs, replace, notAllowed;
// step: download or install), cancelled.

#include "Stage.h"

#include "platform/system/ReduceMotion.h"
#include "window/Artwork.h"
#include "window/BrandPanel.h"
#include "window/InstallerView.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cstdio>

namespace {

int usage(const char *why)
{
    std::fprintf(stderr, "window-shot: %s\n"
                         "usage: window-shot <phase> <out.png> [--language <code>] [--scale 1|2] [--reduce-motion]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments().mid(1);
    QStringList positional;
    InstallerLanguage language = InstallerLanguage::en;
    double scale = 1;
    bool reduce = false;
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

    ReduceMotion::shared().setOverride(reduce);
    Stage stage;
    stage.setLanguage(language);
    InstallerView view(stage.model());
    view.brandPanel()->setPictures(Artwork::load(QStringLiteral("snow"), QStringLiteral(OMBREL_BUNDLE_RESOURCES)),
                                   Artwork::load(QStringLiteral("AppIcon"), QStringLiteral(OMBREL_BUNDLE_RESOURCES)));
    view.show();

    QString error;
    if (!stage.reach(*target, &error)) {
        std::fprintf(stderr, "window-shot: %s\n", qPrintable(error));
        return 1;
    }
    // Let the transitions start, then settle them.
    QTest::qWait(50);
    view.settle();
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
