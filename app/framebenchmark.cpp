#include "app/framebenchmark.h"

#include "renderer/volumerenderer.h"
#include "window/offscreenrenderer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

FrameStatistics measureFrames(OffscreenRenderer &renderer, int frames, float degreesPerFrame,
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
        r->rotationDelta(0.0f, degreesPerFrame);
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
