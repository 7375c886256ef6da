// Picture quality per millisecond at a volume's default settings: each way
// of drawing it beside a reference drawn with slices 0.001 apart, as the
// mean and 99th percentile of the channel differences, with its frame time.
// Usage: bench_picturequality [VOLUME] [--size WxH] [--frames N]
// (the brain phantom of caldrith-samples by default: a 1 mm MRI the size of
// the MNI ch2 template).
#include "app/framebenchmark.h"
#include "common/imagecompare.h"
#include "common/testpaths.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

namespace {

struct Way
{
    const char *name;
    std::function<void(ViewState &)> set;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QSize size(800, 700);
    int frames = 5;
    QString volume =
        QDir(testpaths::sourceDir()).filePath(QStringLiteral("build/volumes/brain.qzvolume"));
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        } else if (args[i] == QLatin1String("--frames") && i + 1 < args.size()) {
            frames = args[++i].toInt();
        } else {
            volume = args[i];
        }
    }
    OffscreenRenderer f;
    QString error;
    if (!f.initialize(size, &error) || !f.loadVolume(volume)) {
        std::fprintf(stderr, "cannot draw %s: %s\n", qPrintable(volume), qPrintable(error));
        return 1;
    }
    VolumeRenderer &r = *f.renderer();
    // The volume's own window, curve and spacing, as a newly opened one gets.
    applyVolumeDefaults(ViewSettings(), KeptSettings(), r, nullptr);
    const ViewState start = r.viewState();
    const QVector<Way> ways = {
        {"slices 0.01 apart", [](ViewState &s) { s.setSliceSpacing(0.01f); }},
        {"slices 0.005 apart", [](ViewState &s) { s.setSliceSpacing(0.005f); }},
        {"slices 0.0025 apart", [](ViewState &s) { s.setSliceSpacing(0.0025f); }},
        {"default", [](ViewState &) {}},
        {"slices 0.02 apart", [](ViewState &s) { s.setSliceSpacing(0.02f); }},
    };
    QTextStream out(stdout);
    out << "| depth of field | way | spacing | frame median (ms) | mean difference | "
           "99th percentile |\n|---|---|---|---|---|---|\n";
    for (bool dof : {false, true}) {
        ViewState base = start;
        base.setDepthOfField(dof);
        ViewState reference = base;
        reference.setSliceSpacing(0.001f);
        r.setViewState(reference);
        f.renderFrame();
        const QImage truth = f.image();
        for (const Way &way : ways) {
            ViewState state = base;
            way.set(state);
            r.setViewState(state);
            const FrameStatistics stats = measureFrames(f, frames, 2.0f);
            r.setViewState(state);
            f.renderFrame();
            const QImage picture = f.image();
            out << (dof ? "on" : "off") << " | " << way.name << " | " << r.sliceDelta() << " | "
                << QString::number(stats.medianMs, 'f', 1) << " | "
                << QString::number(meanDifference(picture, truth), 'f', 2) << " | "
                << percentileDifference(picture, truth, 0.99) << " |\n";
            out.flush();
        }
    }
    return 0;
}
