#ifndef CALDRITH_FRAMEBENCHMARK_H
#define CALDRITH_FRAMEBENCHMARK_H

#include <QVector>

#include <functional>

class OffscreenRenderer;

// Frame times of a renderer that turns the volume a little every frame, so
// that nothing can be reused between frames.
struct FrameStatistics
{
    int frames = 0;
    double medianMs = 0;
    double p90Ms = 0;
    double minMs = 0;
    int plannedSlices = 0; // of the last frame
    int drawnSlices = 0;
    QVector<double> frameMs;
};

// Renders frames (after one unmeasured warm-up frame), each turned by
// degreesPerFrame about the vertical axis and timed until the GPU has
// finished it. stop is asked before every frame; once it says true no more
// frames are drawn and the statistics cover those that were. With preview, the
// frames are the previews drawn while the user interacts.
FrameStatistics measureFrames(OffscreenRenderer &renderer, int frames, float degreesPerFrame = 2.0f,
                              const std::function<bool()> &stop = std::function<bool()>(),
                              bool preview = false);

// Full frames of the same view, each after one point of the opacity curve
// moved: what a change of the transfer function costs to show (its tables
// included; the volume is not prepared again). The view is put back after.
FrameStatistics measureFunctionChanges(OffscreenRenderer &renderer, int frames,
                                       const std::function<bool()> &stop = std::function<bool()>());

// Full frames of the same view drawn in steps of about budgetNs, as the
// window draws them (after one unmeasured frame): the longest step of all
// and the steps and time of the last frame.
struct SteppedStatistics
{
    int frames = 0;
    double longestStepMs = 0;
    int steps = 0; // of the last frame
    double workMs = 0;
};
SteppedStatistics measureSteppedFrames(OffscreenRenderer &renderer, int frames, qint64 budgetNs,
                                       const std::function<bool()> &stop = std::function<bool()>());

// What showing other frames of a time series costs: a frame the GPU does
// not hold (prepared from its voxels: upload, smoothing, gradients) and one
// it holds (the frame shown before). Up to frames of each, from the shown
// frame on; the shown frame is put back. Zero counts for a volume.
struct SeriesStatistics
{
    int prepared = 0;
    double prepareMedianMs = 0;
    int switched = 0;
    double switchMedianMs = 0;
};
SeriesStatistics measureFrameChanges(OffscreenRenderer &renderer, int frames,
                                     const std::function<bool()> &stop = std::function<bool()>());

#endif
