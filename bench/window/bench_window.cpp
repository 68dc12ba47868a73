// The GUI thread's cost of one download progress report on the downloading
// screen at scale 2: from the model's phase change (the report) to the end of
// the repaint it causes. Prints
//   progress_eval_us: <median microseconds>
// The target is 500 µs or less, so that 60 reports a second cost under 3 %
// of one core.

#include "DesktopMotion.h"
#include "Stage.h"

#include "window/Checklist.h"
#include "window/Footer.h"
#include "window/InstallerView.h"
#include "window/SlimBar.h"

#include <QApplication>
#include <QEvent>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

// The GUI thread's own processor time, so other work on a busy machine does
// not count.
qint64 threadNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Counts the paints of the pieces a report changes.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    DesktopMotion::keepInMemory();
    QApplication app(argc, argv);
    if (!DesktopMotion::set(false)) {
        std::fprintf(stderr, "bench_window: the desktop's reduce-motion setting cannot be set\n");
        return 1;
    }

    Stage stage;
    stage.setLanguage(InstallerLanguage::en);
    InstallerView view(stage.model());
    view.show();
    // A large image, so every report moves the note on by a megabyte and
    // each one has text to repaint.
    const qint64 total = 4'000'000'000;
    if (!stage.reach({Installer::Phase::downloading{0, total, false}, Installer::Step::download, total})) {
        std::fprintf(stderr, "bench_window: the model did not reach the downloading phase\n");
        return 1;
    }
    QTest::qWait(400);
    view.settle();
    if (view.devicePixelRatioF() != 2)
        std::fprintf(stderr, "bench_window: device pixel ratio is %g, not 2\n", view.devicePixelRatioF());

    PaintCounter counter;
    view.footer()->bar()->installEventFilter(&counter);
    view.checklist()->row(0)->installEventFilter(&counter);

    const int warmUp = 50, runs = 2000;
    std::vector<double> micros;
    micros.reserve(runs);
    qint64 received = 0;
    int unpainted = 0;
    for (int i = 0; i < warmUp + runs; ++i) {
        received += 1'000'000;
        const int before = counter.paints;
        const qint64 start = threadNanos();
        stage.reportDownload(received, total);
        // The repaint the report asked for, as the event loop would run it next.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const qint64 nanos = threadNanos() - start;
        if (counter.paints == before)
            ++unpainted;
        if (i >= warmUp)
            micros.push_back(nanos / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    std::printf("progress_eval_us: %.0f\n", median);
    std::fprintf(stderr, "  p10 %.0f µs, p90 %.0f µs, %d of %d reports without a repaint\n", micros[micros.size() / 10],
                 micros[micros.size() * 9 / 10], unpainted, warmUp + runs);
    return 0;
}
