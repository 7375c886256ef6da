// How long the window stops answering while a volume loads: the longest and
// the 99th-percentile gap between two runs of a 5 ms timer from the moment
// the load starts until it ends, with the number of GPU steps and frames
// drawn meanwhile. Loads a generated 256^3 volume (or FILE) with smoothing at
// --sigma (1.5 by default) in the main window, optionally after a smaller
// volume is shown (--previous), and with frames of it drawn all the time
// (--animate: the gaps then hold a frame each).
// Prints figures; never fails on speed. Needs an X display (xvfb-run).
//
//   bench_loadgap [--sigma S] [--previous FILE] [--animate] [FILE.qzvolume]

#include "bench/benchsupport.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"
#include "window/volumerenderwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// Counts the frames a window is asked to draw (each update request is one).
struct FrameCounter : QObject
{
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++count;
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sigmaOption(QStringLiteral("sigma"),
                                         QStringLiteral("Smoothing sigma."), QStringLiteral("S"),
                                         QStringLiteral("1.5"));
    const QCommandLineOption previousOption(QStringLiteral("previous"),
                                            QStringLiteral("A volume shown before the load."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption animateOption(QStringLiteral("animate"),
                                           QStringLiteral("Draw frames during the load."));
    parser.addOption(sigmaOption);
    parser.addOption(previousOption);
    parser.addOption(animateOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The volume to load."));
    parser.process(app);
    qSetMessagePattern(
        QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    QString error;
    const QString file =
        givenOrMarschnerLobb(parser.positionalArguments().value(0), QDir(dir.path()), 256, &error);
    if (file.isEmpty()) {
        out << "could not write the test volume: " << error << '\n';
        return 1;
    }

    MainWindow window;
    window.resize(1000, 700);
    window.show();
    waitUntilReady(window.renderWindow());
    VolumeRenderer *renderer = window.renderer();
    if (parser.isSet(previousOption)) {
        window.openVolume(parser.value(previousOption));
        if (waitForLoad(renderer) != VolumeRenderer::LoadSucceeded) {
            out << "could not load " << parser.value(previousOption) << '\n';
            return 1;
        }
        // Its first frames (and those of the layout that follows) come
        // before the measurement.
        QEventLoop settle;
        QTimer::singleShot(3000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    if (parser.isSet(animateOption))
        window.renderWindow()->setAnimating(true);
    window.findChild<QDoubleSpinBox *>(QStringLiteral("sigmaSpinBox"))
        ->setValue(parser.value(sigmaOption).toDouble());

    QVector<qint64> gaps;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps << now - last;
        last = now;
    });
    FrameCounter frames;
    window.renderWindow()->installEventFilter(&frames);

    clock.start();
    ticker.start();
    window.openVolume(file);
    const int result = waitForLoad(renderer);
    const qint64 total = clock.elapsed();
    gaps << clock.nsecsElapsed() - last;
    ticker.stop();
    if (result != VolumeRenderer::LoadSucceeded) {
        out << "the load failed: " << renderer->lastLoadError() << '\n';
        return 1;
    }
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 1); };
    const VolumeRenderer::LoadTimings t = renderer->loadTimings();
    out << "load of " << file << " at sigma " << parser.value(sigmaOption) << ": " << total
        << " ms (read " << t.readMs << ", upload " << t.uploadMs << ", smoothing + gradients "
        << t.computeMs << ")\n"
        << "event-loop gaps: longest " << ms(gaps.last()) << " ms, 99th percentile "
        << ms(gaps[int(gaps.size() * 0.99)]) << " ms, median " << ms(gaps[gaps.size() / 2])
        << " ms over " << gaps.size() << " timer runs; frames drawn meanwhile " << frames.count
        << '\n';
    return 0;
}
