// How long the window stops answering while it draws a full frame: the
// longest and the 99th-percentile gap between two runs of a 5 ms timer from
// the moment the view stops changing until the full frame is on screen, with
// the frame's steps. The main window shows a volume (FILE, or a generated
// 128^3 one) with depth of field in a picture of --size pixels (1600x1400
// by default; the X screen must be larger) and the view is turned once.
// --layout shows the slice views too (the 3D picture keeps its size), to
// compare its frames with and without them. Prints figures; never fails on
// speed. Needs an X display (xvfb-run).
//
//   bench_framegap [--size WxH] [--no-dof] [--frames N] [--layout 3d|3d+3|four] [FILE]

#include "bench/benchsupport.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"
#include "window/volumerenderwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

// Runs the event loop until the window shows a full frame.
void waitForFullFrame(VolumeRenderer *renderer)
{
    QEventLoop loop;
    QObject::connect(renderer, &VolumeRenderer::frameDrawn, &loop, [&](int quality) {
        if (quality == VolumeRenderer::FullFrame)
            loop.quit();
    });
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("The picture's size in pixels."),
                                        QStringLiteral("WxH"), QStringLiteral("1600x1400"));
    const QCommandLineOption noDofOption(QStringLiteral("no-dof"),
                                         QStringLiteral("Without depth of field."));
    const QCommandLineOption framesOption(QStringLiteral("frames"),
                                          QStringLiteral("Full frames measured."),
                                          QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption layoutOption(QStringLiteral("layout"),
                                          QStringLiteral("The window's views."),
                                          QStringLiteral("NAME"), QStringLiteral("3d"));
    parser.addOption(layoutOption);
    parser.addOption(sizeOption);
    parser.addOption(noDofOption);
    parser.addOption(framesOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The volume to show."));
    parser.process(app);
    qSetMessagePattern(
        QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));
    QTextStream out(stdout);
    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    const QSize picture(size.value(0).toInt(), size.value(1).toInt());
    if (picture.isEmpty()) {
        out << "--size: not WxH\n";
        return 1;
    }

    viewsetting::Layout layout;
    if (!viewsetting::layoutOfName(parser.value(layoutOption), layout)) {
        out << "--layout: not 3d, 3d+3 or four\n";
        return 1;
    }

    QTemporaryDir dir;
    QString error;
    const QString file =
        givenOrMarschnerLobb(parser.positionalArguments().value(0), QDir(dir.path()), 128, &error);
    if (file.isEmpty()) {
        out << "could not write the test volume: " << error << '\n';
        return 1;
    }

    MainWindow window;
    window.show();
    waitUntilReady(window.renderWindow());
    VolumeRenderer *renderer = window.renderer();
    ViewState state = renderer->viewState();
    state.setLayout(layout);
    window.setViewState(state);
    QCoreApplication::processEvents();
    // The window grows by what the picture lacks (again, where the layout's
    // stretch gave the picture only part of it).
    for (int pass = 0; pass < 4 && window.renderWindow()->size() != picture; ++pass) {
        window.resize(window.size() + picture - window.renderWindow()->size());
        QCoreApplication::processEvents();
    }
    window.openVolume(file);
    if (waitForLoad(renderer) != VolumeRenderer::LoadSucceeded) {
        out << "could not load " << file << ": " << renderer->lastLoadError() << '\n';
        return 1;
    }
    renderer->setApplyDOF(!parser.isSet(noDofOption));
    waitForFullFrame(renderer); // learns what a slice costs

    QVector<qint64> gaps;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 ns = clock.nsecsElapsed();
        gaps << ns - last;
        last = ns;
    });
    qint64 drawing = 0;
    VolumeRenderer::SteppedFrame frame;
    const int frames = std::max(1, parser.value(framesOption).toInt());
    for (int i = 0; i < frames; ++i) {
        // A turn without previews: the next frame is a full one, and the
        // measurement starts with it.
        renderer->turnAboutView(QVector3D(0, 1, 0), 3.0f);
        clock.start();
        last = 0;
        ticker.start();
        waitForFullFrame(renderer);
        gaps << clock.nsecsElapsed() - last;
        drawing += clock.nsecsElapsed();
        ticker.stop();
        frame = renderer->lastSteppedFrame();
    }
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 1); };
    const QSize shown = window.renderWindow()->pixelSize();
    out << "full frames of " << file << " at " << shown.width() << 'x' << shown.height()
        << (renderer->applyDOF() ? " with" : " without") << " depth of field, layout "
        << viewsetting::layoutName(layout) << ": " << ms(drawing / frames)
        << " ms on screen each, the last in " << frame.steps << " steps (" << ms(frame.workNs)
        << " ms of drawing, longest step " << ms(frame.longestStepNs) << " ms)\n"
        << "event-loop gaps: longest " << ms(gaps.last()) << " ms, 99th percentile "
        << ms(gaps[int(gaps.size() * 0.99)]) << " ms, median " << ms(gaps[gaps.size() / 2])
        << " ms over " << gaps.size() << " timer runs\n";
    return 0;
}
