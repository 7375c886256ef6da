// The load call: reading a volume and preparing it on the GPU, with its
// outcome as the return value.

#include "renderer/volumerenderer.h"

#include "renderer/contextscope.h"
#include "renderer/gaussiankernel.h"
#include "renderer/viewsettings.h"
#include "renderer/volumeloadjob.h"
#include "renderer/volumerenderer_p.h"
#include "volume/volumelevels.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLContext>

#include <algorithm>
#include <cmath>

// Brings a volume from a file or a record to the GPU, either within the call (loadVolume) or in
// the background (startLoad, startReload), which ends in the signal loadFinished. Both ways build
// a LoadRequest, run it as a VolumeLoadJob and hand the job to adoptLoad(), the one place where
// the shown volume is replaced; a failed job leaves the previous volume in place. Before the
// renderer is set up, loadVolume() only reads and keeps the voxels, and processPendingVolume()
// prepares them later. Only one background load runs at a time, and frame preparation waits for
// it.
bool VolumeRenderer::loadVolume(const QString &fileName, VolumeMetaData *metaData,
                                const QString &series, int frame)
{
    LoadRequest request;
    request.fileName = fileName;
    request.series = series;
    request.frame = frame;
    return loadNow(request, metaData);
}

// The caller already has the record, so none is handed back.
bool VolumeRenderer::loadVolume(const VolumeMetaData &metaData)
{
    LoadRequest request;
    request.record = metaData;
    return loadNow(request, nullptr);
}

// Without a preprocessor these are the default limits.
VolumeLimits VolumeRenderer::volumeLimits() const
{
    return d->preprocessor ? d->preprocessor->limits() : VolumeLimits();
}

// Fills in what depends on the renderer, then loads before returning. True can also mean that the
// volume was only read and now waits for set-up; volumeLoaded() tells the two apart. metaData may
// be null and is written only on success.
bool VolumeRenderer::loadNow(LoadRequest request, VolumeMetaData *metaData)
{
    request.limits = volumeLimits();
    request.previewLevel = d->capabilities.coarserPreviews;
    request.smooth = d->view.smoothing();
    request.sigma = d->view.sigma();
    d->loadError.clear();
    if (!d->context) {
        // Read now and kept until the renderer is set up, so that a volume
        // chosen before the window was first shown is not lost.
        const auto reporter = [this](int stage) {
            // Binds the stage to a progress callback. A total of 0 is taken as 1, so that the
            // fraction is 0 / 1 = 0 and not a division by zero.
            return [this, stage](qint64 done, qint64 total) {
                emit loadProgress(stage, double(done) / double(std::max<qint64>(total, 1)));
            };
        };
        PreparedVolume prepared = readForLoad(*d->loader, request, d->loadCancelCheck,
                                              reporter(LoadReading), reporter(LoadScanning));
        d->loadError = prepared.error;
        if (!prepared.ok)
            return false;
        d->metaData = prepared.metaData;
        // Kept apart from d->voxels, which describes the volume on the GPU. The record, the frames
        // and the shown frame are stored with it because processVolume() builds its job from them.
        d->pendingData = std::exchange(prepared.voxels, QByteArray());
        d->frameVoxels = prepared.frames;
        d->shownFrame = prepared.frame;
        if (metaData)
            *metaData = prepared.metaData;
        qDebug() << "Volume data waits for the renderer to be set up";
        emit requestUpdate();
        return true;
    }
    VolumeLoadJob job(request, *d->preprocessor, d->context, d->surface, d->loadCancelCheck);
    connect(&job, &VolumeLoadJob::progress, this, &VolumeRenderer::loadProgress);
    job.runNow(d->shown.singleTexture());
    if (!adoptLoad(job))
        return false;
    if (metaData)
        *metaData = job.recordAsRead();
    return true;
}

// Takes over what a finished job made, or records why it failed. The timings are replaced either
// way. On failure the textures, the record and the voxels stay as they were, and so does the
// view's smoothing.
bool VolumeRenderer::adoptLoad(VolumeLoadJob &job)
{
    d->loadTimings = LoadTimings();
    d->loadTimings.metadataMs = job.prepared().metadataMs;
    d->loadTimings.readMs = job.prepared().readMs;
    d->loadTimings.uploadMs = job.outcome().uploadMs;
    d->loadTimings.computeMs = job.outcome().computeMs;
    if (job.result() != VolumeLoadJob::Result::Loaded) {
        d->loadError = job.error();
        // Read, but not prepared: the GPU refused it (a failed read has
        // said why already).
        d->processingFailed = job.prepared().ok;
        if (d->processingFailed) {
            qWarning() << "The volume could not be prepared on the GPU; the previous volume stays";
            if (d->loadError.isEmpty())
                d->loadError = tr("The volume could not be prepared on the GPU.");
        }
        return false;
    }
    d->metaData = job.metaData();
    d->voxels = job.prepared().voxels;
    // The frames prepared of the previous volume (or with other smoothing)
    // go. A series' frame prepared again from its voxels keeps the series,
    // and the frame asked for meanwhile is still asked for.
    const bool sameSeries = !job.request().frameVoxels.isEmpty();
    // dropPreparedFrames() resets the wanted frame, so it is saved first. Example: frame 2 is
    // prepared again while frame 5 is asked for; 5 is put back below and scheduleFrames() then
    // prepares it. If the frame asked for is the one just prepared, the request is already met and
    // stays cleared.
    const int wanted = d->wantedFrame;
    dropPreparedFrames();
    if (!sameSeries)
        d->frameVoxels = job.prepared().frames;
    d->shownFrame = job.prepared().frame;
    if (sameSeries && wanted != d->shownFrame)
        d->wantedFrame = wanted;
    {
        // The previous textures go with the context current.
        const ContextScope scope(d->context, d->surface);
        d->shown.adopt(job.takeTextures(), job.outcome(), d->metaData, job.prepared().level);
        // Cleared even when the job made no preview, so that a coarse copy of the previous volume
        // cannot be drawn; previewLevel() then falls back to the shown level.
        d->preview.clear();
        std::vector<VolumeTexture> preview = job.takePreviewTextures();
        if (!preview.empty())
            d->preview.adopt(std::move(preview), job.previewOutcome(), d->metaData,
                             job.prepared().previewLevel);
    }
    // The smoothing it was prepared with becomes the view's (set directly:
    // through setViewState it would ask for a reload).
    d->view.setSmoothing(job.request().smooth);
    d->view.setSigma(job.request().sigma);
    d->loadError.clear();
    d->volumeLoaded = true;
    if (d->shown.level > 0)
        qInfo().noquote() << levelNote();
    if (d->shown.bricks.size() > 1)
        qInfo().noquote() << QStringLiteral("The volume is held in %1 textures: one texture of "
                                            "this GPU cannot hold it")
                                 .arg(d->shown.bricks.size());
    if (!d->preview.isEmpty())
        qDebug().noquote() << QStringLiteral("Previews draw it at %1 its resolution (%2 voxels)")
                                  .arg(volumelevels::levelName(d->preview.level),
                                       volumeSizeText(d->preview.record));
    if (!d->shown.isEmpty() && d->shown.textures.front()->format() == compactVolumeTextureFormat)
        qInfo() << "The volume is prepared in the compact layout (" << compactVolumeTexelBytes
                << "bytes a voxel; gradients computed as the slices are drawn): preparing the"
                << "full one would exceed the GPU memory budget";
    updateShape(true);
    // A reload shows the same volume, so the view is left as it is. Another volume is turned to a
    // standard view if faceOnView() finds one.
    if (!job.request().reload) {
        if (const std::optional<StandardView> side =
                faceOnView(d->metaData, d->shape.model, d->view.orientation()))
            showStandardView(*this, *side);
    }
    d->processingFailed = false;
    d->lastReloadFailed = false;
    d->frameTimer.restart();
    // swapInFrame() counts here too, so the number changes whenever other voxels are shown, not
    // only after a load.
    ++d->processedVolumes;
    if (d->frameVoxels.size() > 1) {
        // The shown frame is held whatever the budget says, hence at least 1. Frames count from 0
        // in the code and from 1 in messages.
        qInfo().noquote() << QStringLiteral("Time series of %1 frames; frame %2 is shown, up to %3 "
                                            "of them held on the GPU")
                                 .arg(d->frameVoxels.size())
                                 .arg(d->shownFrame + 1)
                                 .arg(std::max(frameCapacity(), 1));
        emit frameShown(d->shownFrame);
        scheduleFrames();
    }
    emit requestDraw();
    return true;
}

// Replaces the description of the volume and, when there are new textures, the textures. An empty
// list keeps those already held. The context must be current, since replaced textures are
// destroyed here.
void GpuVolume::adopt(std::vector<VolumeTexture> made, const VolumePreprocessor::Outcome &outcome,
                      const VolumeMetaData &file, int levelOfFile)
{
    if (!made.empty())
        textures = std::move(made);
    bricks = outcome.bricks;
    cellRanges = outcome.ranges;
    level = levelOfFile;
    record = volumelevels::levelRecord(file, level);
    // The visible parts were found for the previous content and do not apply to the new one.
    visibleParts = VisibleParts();
}

// The level that previews are drawn at: the coarser copy's when there is one, otherwise that of
// the shown volume.
int VolumeRenderer::previewLevel() const
{
    return d->volumeLoaded && !d->preview.isEmpty() ? d->preview.level : shownLevel();
}

// Prepares a volume that was read before set-up. True also when none waits; false only when
// preparing it failed.
bool VolumeRenderer::processPendingVolume()
{
    if (d->pendingData.isEmpty())
        return true;
    // The data is taken out first, so a second call does not prepare it again.
    processVolume(std::exchange(d->pendingData, QByteArray()));
    if (d->processingFailed) {
        qWarning() << "The volume read before set-up could not be prepared on the GPU";
        return false;
    }
    return true;
}

// Given to jobs as they are created, those for single frames included, and to the reading done
// before set-up.
void VolumeRenderer::setLoadCancelCheck(const VolumeLoader::CancelCheck &cancelled)
{
    d->loadCancelCheck = cancelled;
}

void VolumeRenderer::setFrameStopCheck(const std::function<bool()> &stop)
{
    d->frameStopCheck = stop;
}

QVector<float> VolumeRenderer::computeGaussianKernel(int &n) const
{
    return gaussianKernel(d->view.sigma(), n);
}

// The temporary copy selects the overload below, which may move from it. QByteArray shares its
// data, so no voxels are copied here.
void VolumeRenderer::processVolume(const QByteArray &data)
{
    processVolume(QByteArray(data));
}

// Prepares voxels that are already in memory, described by d->metaData. The outcome is left in
// lastProcessingFailed() and lastLoadError().
void VolumeRenderer::processVolume(QByteArray &&data)
{
    d->processingFailed = !glReady("Volume processing");
    if (d->processingFailed)
        return;
    LoadRequest request;
    request.record = d->metaData;
    request.smooth = d->view.smoothing();
    request.sigma = d->view.sigma();
    PreparedVolume prepared;
    // Stands in for the reading stage, which the job skips; adoptLoad() later reads ok to tell a
    // GPU failure from a failed read.
    prepared.ok = true;
    prepared.metaData = d->metaData;
    prepared.voxels = std::move(data);
    // The request carries no frame voxels, so adoptLoad() takes the series from here. Without
    // these two lines a pending time series would lose its frames.
    prepared.frames = d->frameVoxels;
    prepared.frame = d->shownFrame;
    VolumeLoadJob job(request, *d->preprocessor, d->context, d->surface, d->loadCancelCheck);
    connect(&job, &VolumeLoadJob::progress, this, &VolumeRenderer::loadProgress);
    job.prepareNow(std::move(prepared), d->shown.singleTexture());
    adoptLoad(job);
}

// Returns at once. The smoothing is that of the request, not of the view, and reaches the view
// only when the load succeeds.
void VolumeRenderer::startLoad(const QString &fileName, bool smooth, float sigma,
                               const QString &series, int frame)
{
    LoadRequest request;
    request.fileName = fileName;
    request.series = series;
    request.frame = frame;
    request.smooth = smooth;
    request.sigma = sigma;
    startJob(request);
}

void VolumeRenderer::startLoad(const VolumeMetaData &record, bool smooth, float sigma)
{
    LoadRequest request;
    request.record = record;
    request.smooth = smooth;
    request.sigma = sigma;
    startJob(request);
}

// Prepares the shown volume again with other smoothing. For a series frameRequest() supplies the
// voxels of the shown frame, and their presence tells adoptLoad() to keep the series.
void VolumeRenderer::startReload(bool smooth, float sigma)
{
    // A time series' frames are held already: the shown one is prepared
    // again from its voxels.
    LoadRequest request = d->frameVoxels.size() > 1 ? frameRequest(d->shownFrame) : LoadRequest();
    request.record = d->metaData;
    request.reload = true;
    request.smooth = smooth;
    request.sigma = sigma;
    if (!d->volumeLoaded) {
        // A load still running ends with LoadCancelled before this request is answered with
        // LoadFailed, so each gets its own signal.
        cancelLoad();
        d->loadError = tr("There is no volume to prepare again.");
        emit loadFinished(LoadFailed);
        return;
    }
    qDebug() << "Smoothing change requires reload...";
    startJob(request);
}

// Starts a background load in place of a running one. A request that cannot start still emits
// loadFinished, within this call.
void VolumeRenderer::startJob(LoadRequest request)
{
    request.limits = volumeLimits();
    request.previewLevel = d->capabilities.coarserPreviews;
    // Has to come before stopFrameJob() below: cancelling a load calls scheduleFrames(), which may
    // start a frame job that would then run beside the new load.
    cancelLoad();
    d->loadError.clear();
    if (!d->context) {
        d->loadError = tr("The volume cannot be loaded before the view is set up.");
        qWarning().noquote() << d->loadError;
        emit loadFinished(LoadFailed);
        return;
    }
    // A series' frame being prepared waits: the load comes first (and a
    // volume it brings replaces the series).
    stopFrameJob();
    // While d->loadJob is set, scheduleFrames() starts nothing. The signals are connected before
    // start(), so none can be missed.
    d->loadJob = new VolumeLoadJob(request, *d->preprocessor, d->context, d->surface,
                                   d->loadCancelCheck, this);
    connect(d->loadJob, &VolumeLoadJob::progress, this, &VolumeRenderer::loadProgress);
    connect(d->loadJob, &VolumeLoadJob::finished, this, &VolumeRenderer::loadJobFinished);
    d->loadJob->start();
}

// Emits nothing when no load is running. The job pointer is already null when the signal goes out,
// so a handler sees isLoading() false and can start another load.
void VolumeRenderer::cancelLoad()
{
    if (!stopLoadJob())
        return;
    qDebug() << "Loading cancelled; the previous volume stays";
    scheduleFrames(); // the shown series' frames go on
    emit loadFinished(LoadCancelled);
}

// Detaches the job before aborting it, so a finished signal that still arrives finds no job. True
// when there was one to stop.
bool VolumeRenderer::stopLoadJob()
{
    VolumeLoadJob *job = std::exchange(d->loadJob, nullptr);
    if (!job)
        return false;
    // Deleted later: a handler of the job's own signal may be what stops it.
    job->abort();
    job->deleteLater();
    return true;
}

bool VolumeRenderer::isLoading() const
{
    return d->loadJob != nullptr;
}

// An unknown stage gives an empty string.
QString VolumeRenderer::loadStageName(int stage)
{
    switch (stage) {
    case LoadReading:
        return tr("Reading");
    case LoadUploading:
        return tr("Uploading");
    case LoadSmoothing:
        return tr("Smoothing");
    case LoadGradients:
        return tr("Gradients");
    case LoadScanning:
        return tr("Scanning");
    }
    return QString();
}

void VolumeRenderer::loadJobFinished()
{
    // Cleared before adoptLoad(), which calls scheduleFrames(); with the pointer still set, that
    // call would return without preparing any frames of a new series.
    VolumeLoadJob *job = std::exchange(d->loadJob, nullptr);
    if (!job)
        return;
    job->deleteLater(); // it is still emitting
    if (!adoptLoad(*job)) {
        qWarning() << "Background load failed; the previous volume stays";
        // startJob() stopped the frame preparation, so it is resumed for the series that stays.
        // After a success adoptLoad() has done this.
        scheduleFrames();
        emit loadFinished(LoadFailed);
        return;
    }
    emit loadFinished(LoadSucceeded);
}

quint64 VolumeRenderer::processedVolumeCount() const
{
    return d->processedVolumes;
}

// The voxels of the shown frame; swapInFrame() changes them too. A volume still waiting for set-up
// is found in pendingData() instead.
QByteArray VolumeRenderer::voxels() const
{
    return d->voxels;
}

const QByteArray &VolumeRenderer::pendingData() const
{
    return d->pendingData;
}

void VolumeRenderer::clearPendingData()
{
    d->pendingData = QByteArray();
}

QString VolumeRenderer::lastLoadError() const
{
    return d->loadError;
}

bool VolumeRenderer::lastProcessingFailed() const
{
    return d->processingFailed;
}

bool VolumeRenderer::volumeLoaded() const
{
    return d->volumeLoaded;
}

VolumeRenderer::LoadTimings VolumeRenderer::loadTimings() const
{
    return d->loadTimings;
}

// Counts the shown volume only, not its preview or the other prepared frames. frameCapacity() uses
// it as the size of one frame.
qint64 VolumeRenderer::volumeTextureBytes() const
{
    if (!d->volumeLoaded)
        return 0;
    // Every texture of a shown volume has its storage, some allocated by
    // another context (which QOpenGLTexture does not know of).
    qint64 bytes = 0;
    for (const VolumeTexture &t : d->shown.textures) {
        // The first factor makes the product 64-bit: 2048 * 2048 * 1024 texels are 4294967296, too
        // many for an int even before the bytes per texel.
        if (t)
            bytes += qint64(t->width()) * t->height() * t->depth() *
                     (t->format() == compactVolumeTextureFormat ? compactVolumeTexelBytes
                                                                : volumeTexelBytes);
    }
    return bytes;
}

int VolumeRenderer::textureCount() const
{
    return d->volumeLoaded ? int(d->shown.textures.size()) : 0;
}

// Level 0 is full resolution and also the answer when nothing is loaded.
int VolumeRenderer::shownLevel() const
{
    return d->volumeLoaded ? d->shown.level : 0;
}

QString VolumeRenderer::levelNote() const
{
    if (shownLevel() <= 0)
        return QString();
    const VolumeMetaData &m = d->metaData;
    const VolumeLimits limits = volumeLimits();
    // What the file's voxels would take in the smallest layout, in bricks
    // where one texture cannot hold them (none: too small a texture for bricks).
    const double bytes = volumelevels::neededBytes(m, limits, limits.compactBytesPerVoxel > 0);
    // The need is rounded up and the budget down, so the text cannot show the same number for
    // both. A need of 3000000000 bytes reads 2862 MiB, a budget of 2500000000 bytes 2384 MiB.
    const QString why =
        bytes < 0.0
            ? tr("it exceeds this GPU's largest 3D texture (%1 per side)").arg(limits.maxSide)
            : tr("preparing all of it would need %1 MiB of GPU memory, more than the budget of "
                 "%2 MiB")
                  .arg(std::ceil(bytes / 1048576.0), 0, 'f', 0)
                  .arg(limits.budgetBytes / 1048576);
    return tr("Shown at %1 resolution (%2 voxels): %3")
        .arg(d->shown.level == 1 ? tr("half") : tr("a quarter of the"),
             volumeSizeText(d->shown.record), why);
}

// A negative budget becomes 0, and frameCapacity() takes a limit of 0 as no limit. Frames already
// prepared are not dropped here; that happens when a frame is next prepared or swapped in.
void VolumeRenderer::setGpuMemoryBudget(qint64 bytes)
{
    d->gpuMemoryBudget = std::max<qint64>(bytes, 0);
    if (d->preprocessor)
        d->preprocessor->setMemoryBudget(d->gpuMemoryBudget);
}

// The preprocessor's value counts once there is one; before that the stored one is returned.
qint64 VolumeRenderer::gpuMemoryBudget() const
{
    return d->preprocessor ? d->preprocessor->memoryBudget() : d->gpuMemoryBudget;
}
