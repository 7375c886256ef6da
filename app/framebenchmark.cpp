#include "app/framebenchmark.h"

#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// Frames drawn (after one unmeasured warm-up frame), each after change,
// timed until the GPU has finished them.
FrameStatistics measure(OffscreenRenderer &renderer, int frames,
                        const std::function<void(VolumeRenderer &, int)> &change,
                        const std::function<bool()> &stop, bool preview)
{
    FrameStatistics stats;
    VolumeRenderer *r = renderer.renderer();
    // Warm-up: first use of every shader and buffer.
    renderer.renderFrame(true, preview);
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        if (stop && stop()) {
            frames = i;
            break;
        }
        change(*r, i);
        timer.start();
        renderer.renderFrame(true, preview);
        stats.frameMs.append(timer.nsecsElapsed() / 1e6);
    }
    stats.frames = frames;
    stats.plannedSlices = r->numSlices();
    stats.drawnSlices = r->numDrawnSlices();
    if (frames > 0) {
        QVector<double> sorted = stats.frameMs;
        std::sort(sorted.begin(), sorted.end());
        stats.minMs = sorted.first();
        stats.medianMs = sorted[sorted.size() / 2];
        stats.p90Ms =
            sorted[std::min(int(sorted.size()) - 1, int(std::ceil(0.9 * sorted.size())) - 1)];
    }
    return stats;
}

} // namespace

FrameStatistics measureFrames(OffscreenRenderer &renderer, int frames, float degreesPerFrame,
                              const std::function<bool()> &stop, bool preview)
{
    return measure(
        renderer, frames,
        [degreesPerFrame](VolumeRenderer &r, int) {
            r.turnAboutView(QVector3D(0.0f, 1.0f, 0.0f), degreesPerFrame);
        },
        stop, preview);
}

FrameStatistics measureFunctionChanges(OffscreenRenderer &renderer, int frames,
                                       const std::function<bool()> &stop)
{
    VolumeRenderer &r = *renderer.renderer();
    const ViewState original = r.viewState();
    // A point in the curve's middle (where the curve already was: the
    // picture stays), moved up and down a little every frame.
    ViewState state = r.viewState();
    opacitycurve::Curve curve = state.opacity();
    const int middle = curve.size() / 2;
    const double position = 0.5 * (curve[middle - 1].position + curve[middle].position);
    curve.insert(middle,
                 opacitycurve::Point(position, opacitycurve::opacityAt(curve, float(position)),
                                     opacitycurve::isColoured(curve)
                                         ? opacitycurve::colourAt(curve, float(position))
                                         : QColor()));
    state.setOpacity(curve);
    r.setViewState(state);
    const double base = curve[middle].opacity;
    const FrameStatistics stats = measure(
        renderer, frames,
        [&](VolumeRenderer &renderer, int i) {
            ViewState s = renderer.viewState();
            opacitycurve::Curve moved = s.opacity();
            moved[middle].opacity = std::clamp(base + (i % 2 ? -0.05 : 0.05), 0.0, 1.0);
            s.setOpacity(moved);
            renderer.setViewState(s);
        },
        stop, false);
    r.setViewState(original);
    return stats;
}

SeriesStatistics measureFrameChanges(OffscreenRenderer &renderer, int frames,
                                     const std::function<bool()> &stop)
{
    SeriesStatistics stats;
    VolumeRenderer &r = *renderer.renderer();
    const int count = r.frameCount();
    const int start = r.currentFrame();
    if (count < 2)
        return stats;
    const auto median = [](QVector<double> ms) {
        if (ms.isEmpty())
            return 0.0;
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    QVector<double> prepared, switched;
    const auto show = [&](int offset) {
        const int frame = (start + offset) % count;
        const bool held = r.preparedFrames().contains(frame);
        QElapsedTimer timer;
        timer.start();
        if (!r.showFrameNow(frame))
            return false;
        (held ? switched : prepared) << timer.nsecsElapsed() / 1e6;
        return true;
    };
    // Forwards through frames not prepared yet, then back through those held.
    const int steps = std::min(frames, count - 1);
    QVector<int> offsets;
    for (int i = 1; i <= steps; ++i)
        offsets << i;
    for (int i = steps - 1; i >= 0; --i)
        offsets << i;
    for (const int offset : offsets) {
        if ((stop && stop()) || !show(offset))
            break;
    }
    r.showFrameNow(start);
    stats.prepared = prepared.size();
    stats.prepareMedianMs = median(prepared);
    stats.switched = switched.size();
    stats.switchMedianMs = median(switched);
    return stats;
}

SteppedStatistics measureSteppedFrames(OffscreenRenderer &renderer, int frames, qint64 budgetNs,
                                       const std::function<bool()> &stop)
{
    SteppedStatistics stats;
    renderer.renderSteppedFrame(budgetNs); // learns what a slice costs, as the window's first
    for (int i = 0; i < frames && !(stop && stop()); ++i) {
        const VolumeRenderer::SteppedFrame frame = renderer.renderSteppedFrame(budgetNs);
        stats.longestStepMs = std::max(stats.longestStepMs, frame.longestStepNs / 1e6);
        stats.steps = frame.steps;
        stats.workMs = frame.workNs / 1e6;
        stats.frames = i + 1;
    }
    return stats;
}
