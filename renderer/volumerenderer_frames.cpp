// The frames of a time series: which one is shown, which ones the GPU holds
// prepared, and the background work that prepares them.

#include "renderer/volumerenderer.h"

#include "renderer/contextscope.h"
#include "renderer/volumeloadjob.h"
#include "renderer/volumerenderer_p.h"
#include "volume/volumelevels.h"

#include <QDebug>

#include <algorithm>

namespace {

// How far ahead of the shown frame another one is, going forwards round the
// end: what playback reaches first is nearest.
int aheadOf(int frame, int shown, int count)
{
    return (frame - shown + count) % count;
}

// Drops the prepared frames furthest ahead of the shown one until at most
// keep are left (the context current: their textures go).
void keepNearest(std::map<int, GpuVolume> &prepared, int shown, int count, int keep)
{
    while (!prepared.empty() && int(prepared.size()) > keep) {
        prepared.erase(
            std::max_element(prepared.begin(), prepared.end(), [&](const auto &a, const auto &b) {
                return aheadOf(a.first, shown, count) < aheadOf(b.first, shown, count);
            }));
    }
}

} // namespace

int VolumeRenderer::frameCount() const
{
    if (!d->volumeLoaded)
        return 0;
    return std::max(1, int(d->frameVoxels.size()));
}

int VolumeRenderer::currentFrame() const
{
    return d->shownFrame;
}

bool VolumeRenderer::framePending() const
{
    return d->wantedFrame >= 0;
}

QVector<int> VolumeRenderer::preparedFrames() const
{
    QVector<int> frames;
    if (!d->volumeLoaded)
        return frames;
    frames << d->shownFrame;
    for (const auto &prepared : d->preparedFrames)
        frames << prepared.first;
    std::sort(frames.begin(), frames.end());
    return frames;
}

int VolumeRenderer::frameCapacity() const
{
    const int count = frameCount();
    const qint64 frameBytes = volumeTextureBytes();
    const VolumeLimits limits = volumeLimits();
    if (count < 2 || frameBytes <= 0 || limits.budgetBytes <= 0)
        return count;
    // Preparing one more frame takes its peak while the held ones stay.
    const bool compact = d->shown.textures.front()->format() == compactVolumeTextureFormat;
    const double peak =
        std::max(volumelevels::neededBytes(d->shown.record, limits, compact), double(frameBytes));
    const double held = (double(limits.budgetBytes) - peak) / double(frameBytes);
    return std::clamp(int(held), 0, count);
}

void VolumeRenderer::setPrepareFramesAhead(bool on)
{
    d->prepareFramesAhead = on;
    if (on)
        scheduleFrames();
    else if (d->wantedFrame < 0)
        stopFrameJob();
}

LoadRequest VolumeRenderer::frameRequest(int frame) const
{
    LoadRequest request;
    request.record = d->metaData;
    request.limits = volumeLimits();
    request.previewLevel = false;
    request.smooth = d->view.smoothing();
    request.sigma = d->view.sigma();
    request.reload = true;
    request.frame = frame;
    request.frameVoxels = d->frameVoxels.value(frame);
    return request;
}

void VolumeRenderer::showFrame(int frame)
{
    const int count = int(d->frameVoxels.size());
    if (!d->volumeLoaded || count < 2 || frame < 0 || frame >= count)
        return;
    if (frame == d->shownFrame) {
        d->wantedFrame = -1;
        scheduleFrames();
        return;
    }
    const auto held = d->preparedFrames.find(frame);
    if (held != d->preparedFrames.end()) {
        GpuVolume made = std::move(held->second);
        d->preparedFrames.erase(held);
        d->wantedFrame = -1;
        swapInFrame(frame, std::move(made));
        scheduleFrames();
        return;
    }
    d->wantedFrame = frame;
    // The frame being prepared ahead is dropped unless it is this one.
    if (d->frameJob && d->frameJobFrame != frame)
        stopFrameJob();
    scheduleFrames();
}

bool VolumeRenderer::showFrameNow(int frame)
{
    const int count = int(d->frameVoxels.size());
    if (!d->volumeLoaded || count < 2 || frame < 0 || frame >= count) {
        d->loadError = tr("There is no frame %1 to show.").arg(frame + 1);
        return false;
    }
    if (frame == d->shownFrame)
        return true;
    if (d->preparedFrames.count(frame) == 0) {
        stopFrameJob();
        {
            // Room for it first, as a frame prepared in the background makes.
            const ContextScope scope(d->context, d->surface);
            keepNearest(d->preparedFrames, d->shownFrame, count, frameCapacity() - 1);
        }
        VolumeLoadJob job(frameRequest(frame), *d->preprocessor, d->context, d->surface,
                          d->loadCancelCheck);
        job.runNow(nullptr);
        if (job.result() != VolumeLoadJob::Result::Loaded) {
            d->loadError = job.error();
            qWarning().noquote() << QStringLiteral("Frame %1 could not be prepared: %2")
                                        .arg(frame + 1)
                                        .arg(d->loadError);
            return false;
        }
        GpuVolume made;
        {
            const ContextScope scope(d->context, d->surface);
            made.adopt(job.takeTextures(), job.outcome(), d->metaData, job.prepared().level);
        }
        d->wantedFrame = -1;
        swapInFrame(frame, std::move(made));
        return true;
    }
    showFrame(frame);
    return true;
}

void VolumeRenderer::swapInFrame(int frame, GpuVolume &&made)
{
    const int count = int(d->frameVoxels.size());
    const int previous = d->shownFrame;
    {
        const ContextScope scope(d->context, d->surface);
        GpuVolume old = std::exchange(d->shown, std::move(made));
        d->shownFrame = frame;
        // The frame shown before stays prepared when the budget holds it,
        // in place of the one furthest ahead when that is further.
        d->preparedFrames.emplace(previous, std::move(old));
        keepNearest(d->preparedFrames, frame, count, frameCapacity());
    }
    d->voxels = d->frameVoxels.at(frame);
    ++d->processedVolumes;
    emit frameShown(frame);
    emit requestDraw();
}

void VolumeRenderer::scheduleFrames()
{
    const int count = int(d->frameVoxels.size());
    if (d->frameJob || d->loadJob || !d->context || !d->volumeLoaded || count < 2)
        return;
    int next = d->wantedFrame;
    const int capacity = frameCapacity();
    const int shown = d->shownFrame;
    if (next < 0) {
        if (!d->prepareFramesAhead || capacity < 1)
            return;
        // The nearest frame ahead that is not prepared, when the budget has
        // room for it or it is nearer than the furthest one held.
        int furthestHeld = 0;
        for (const auto &prepared : d->preparedFrames)
            furthestHeld = std::max(furthestHeld, aheadOf(prepared.first, shown, count));
        for (int ahead = 1; ahead < count; ++ahead) {
            const int frame = (shown + ahead) % count;
            if (d->preparedFrames.count(frame))
                continue;
            if (int(d->preparedFrames.size()) < capacity || ahead < furthestHeld)
                next = frame;
            break;
        }
        if (next < 0)
            return;
    }
    {
        // Room for it while it is prepared: the frame held furthest ahead goes.
        const ContextScope scope(d->context, d->surface);
        keepNearest(d->preparedFrames, shown, count, capacity - 1);
    }
    d->frameJobFrame = next;
    d->frameJob = new VolumeLoadJob(frameRequest(next), *d->preprocessor, d->context, d->surface,
                                    d->loadCancelCheck, this);
    connect(d->frameJob, &VolumeLoadJob::finished, this, &VolumeRenderer::frameJobFinished);
    d->frameJob->start();
}

void VolumeRenderer::frameJobFinished()
{
    VolumeLoadJob *job = std::exchange(d->frameJob, nullptr);
    if (!job)
        return;
    job->deleteLater(); // it is still emitting
    const int frame = std::exchange(d->frameJobFrame, -1);
    if (job->result() != VolumeLoadJob::Result::Loaded) {
        qWarning().noquote() << QStringLiteral("Frame %1 could not be prepared: %2")
                                    .arg(frame + 1)
                                    .arg(job->error());
        if (d->wantedFrame == frame) {
            d->loadError = job->error();
            d->wantedFrame = -1;
            emit frameFailed(frame);
        }
        // Not tried again ahead: the next request for it tries.
        return;
    }
    GpuVolume made;
    {
        const ContextScope scope(d->context, d->surface);
        made.adopt(job->takeTextures(), job->outcome(), d->metaData, job->prepared().level);
    }
    if (d->wantedFrame == frame) {
        d->wantedFrame = -1;
        swapInFrame(frame, std::move(made));
    } else {
        const ContextScope scope(d->context, d->surface);
        d->preparedFrames.emplace(frame, std::move(made));
    }
    scheduleFrames();
}

void VolumeRenderer::stopFrameJob()
{
    VolumeLoadJob *job = std::exchange(d->frameJob, nullptr);
    d->frameJobFrame = -1;
    if (!job)
        return;
    job->abort();
    job->deleteLater();
}

void VolumeRenderer::dropPreparedFrames()
{
    stopFrameJob();
    d->wantedFrame = -1;
    if (d->preparedFrames.empty())
        return;
    const ContextScope scope(d->context, d->surface);
    d->preparedFrames.clear();
}
