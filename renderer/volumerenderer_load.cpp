// The load call: reading a volume and preparing it on the GPU, with its
// outcome as the return value.

#include "renderer/volumerenderer.h"

#include "renderer/contextscope.h"
#include "renderer/gaussiankernel.h"
#include "renderer/volumeloadjob.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QFile>
#include <QOpenGLContext>

namespace {

// Steps of a load that runs at once: long enough to cost nothing, short
// enough to report progress and to stop soon when asked.
constexpr qint64 syncStepBudgetMs = 100;

} // namespace

bool VolumeRenderer::loadVolume(const QString &fileName, VolumeMetaData *metaData,
                                const QString &series)
{
    LoadRequest request;
    request.fileName = fileName;
    request.series = series;
    PreparedVolume prepared = readNow(request);
    if (prepared.metadataMs >= 0) {
        d->loadTimings = LoadTimings();
        d->loadTimings.metadataMs = prepared.metadataMs;
    }
    const bool loaded = finishLoad(prepared);
    if (loaded && metaData)
        *metaData = prepared.metaData;
    return loaded;
}

bool VolumeRenderer::loadVolume(const VolumeMetaData &metaData)
{
    LoadRequest request;
    request.record = metaData;
    PreparedVolume prepared = readNow(request);
    return finishLoad(prepared);
}

PreparedVolume VolumeRenderer::readNow(LoadRequest request)
{
    request.limits = volumeLimits();
    const auto reporter = [this](int stage) {
        return [this, stage](qint64 done, qint64 total) {
            emit loadProgress(stage, double(done) / double(std::max<qint64>(total, 1)));
        };
    };
    return readForLoad(*d->loader, request, d->loadCancelCheck, reporter(LoadReading),
                       reporter(LoadScanning));
}

VolumeLimits VolumeRenderer::volumeLimits() const
{
    return d->preprocessor ? d->preprocessor->limits() : VolumeLimits();
}

bool VolumeRenderer::finishLoad(PreparedVolume &prepared)
{
    d->loadError = prepared.error;
    if (!prepared.ok)
        return false;
    d->loadTimings.readMs = prepared.readMs;
    QByteArray data = std::exchange(prepared.voxels, QByteArray());

    if (!d->context) {
        // Kept until the renderer is set up, so that a volume chosen before
        // the window was first shown is not lost.
        d->metaData = prepared.metaData;
        d->pendingData = data;
        qDebug() << "Volume data waits for the renderer to be set up";
        emit requestUpdate();
        return true;
    }

    const ContextScope scope(d->context, d->surface);
    if (!scope.isCurrent()) {
        d->loadError = contextUnavailableMessage();
        qWarning().noquote() << d->loadError;
        return false;
    }
    const VolumeMetaData previous = d->metaData;
    d->metaData = prepared.metaData;
    processVolume(std::move(data));
    if (d->processingFailed) {
        d->metaData = previous;
        qWarning() << "The volume could not be prepared on the GPU; the previous volume stays";
        if (d->loadError.isEmpty())
            d->loadError = tr("The volume could not be prepared on the GPU.");
        return false;
    }
    emit requestDraw();
    return true;
}

bool VolumeRenderer::processPendingVolume()
{
    if (d->pendingData.isEmpty())
        return true;
    processVolume(std::exchange(d->pendingData, QByteArray()));
    if (d->processingFailed) {
        qWarning() << "The volume read before set-up could not be prepared on the GPU";
        return false;
    }
    emit requestDraw();
    return true;
}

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

void VolumeRenderer::processVolume(const QByteArray &data)
{
    processVolume(QByteArray(data));
}

void VolumeRenderer::processVolume(QByteArray &&data)
{
    d->processingFailed = !glReady("Volume processing");
    if (d->processingFailed)
        return;
    qDebug() << "Initializing volume 3D texture";
    // Nothing is drawn until this returns, so the texture of the same size
    // may be written over.
    VolumePreprocessor::Outcome outcome;
    std::unique_ptr<VolumePreprocessor::Job> job =
        d->preprocessor->start(d->metaData, std::move(data), d->view.smoothing(), d->view.sigma(),
                               d->volumeTexture.get(), outcome);
    if (job) {
        emit loadProgress(LoadUploading, 0.0);
        bool cancelled = false;
        while (!job->step(syncStepBudgetMs)) {
            emit loadProgress(loadStageOf(job->stage()), job->stageFraction());
            // Asked between steps: smoothing a large volume takes seconds.
            cancelled = d->loadCancelCheck && d->loadCancelCheck();
            if (cancelled)
                break;
        }
        outcome = job->outcome();
        if (cancelled) {
            outcome.ok = false;
            outcome.error = tr("Preparing the volume was cancelled.");
            qWarning().noquote() << outcome.error;
        }
        if (VolumeTexture fresh = job->takeResult())
            d->volumeTexture = std::move(fresh);
    }
    d->loadTimings.uploadMs = outcome.uploadMs;
    d->loadTimings.computeMs = outcome.computeMs;
    d->frameTimer.restart();
    if (!outcome.ok) {
        d->processingFailed = true;
        d->loadError = outcome.error;
        return;
    }
    d->metaData.actualbits = outcome.bitsUsed;
    d->volumeLoaded = true;
    updateShape(true);
    ++d->processedVolumes;
}

void VolumeRenderer::startLoad(const QString &fileName, bool smooth, float sigma,
                               const QString &series)
{
    LoadRequest request;
    request.fileName = fileName;
    request.series = series;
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

void VolumeRenderer::startReload(bool smooth, float sigma)
{
    LoadRequest request;
    request.record = d->metaData;
    request.smooth = smooth;
    request.sigma = sigma;
    if (!d->volumeLoaded) {
        cancelLoad();
        d->loadError = tr("There is no volume to prepare again.");
        emit loadFinished(LoadFailed);
        return;
    }
    qDebug() << "Smoothing change requires reload...";
    startJob(request);
}

void VolumeRenderer::startJob(LoadRequest request)
{
    request.limits = volumeLimits();
    cancelLoad();
    d->loadError.clear();
    if (!d->context) {
        d->loadError = tr("The volume cannot be loaded before the view is set up.");
        qWarning().noquote() << d->loadError;
        emit loadFinished(LoadFailed);
        return;
    }
    d->loadJob = new VolumeLoadJob(request, *d->preprocessor, d->context, d->surface,
                                   d->loadCancelCheck, this);
    connect(d->loadJob, &VolumeLoadJob::progress, this, &VolumeRenderer::loadProgress);
    connect(d->loadJob, &VolumeLoadJob::finished, this, &VolumeRenderer::loadJobFinished);
    d->loadJob->start();
}

void VolumeRenderer::cancelLoad()
{
    if (!stopLoadJob())
        return;
    qDebug() << "Loading cancelled; the previous volume stays";
    emit loadFinished(LoadCancelled);
}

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
    VolumeLoadJob *job = std::exchange(d->loadJob, nullptr);
    if (!job)
        return;
    job->deleteLater(); // it is still emitting
    if (job->result() != VolumeLoadJob::Result::Loaded) {
        d->loadError = job->error();
        qWarning() << "Background load failed; the previous volume stays";
        emit loadFinished(LoadFailed);
        return;
    }
    {
        // The previous texture goes with its context current.
        const ContextScope scope(d->context, d->surface);
        d->volumeTexture = job->takeTexture();
    }
    const PreparedVolume &prepared = job->prepared();
    d->metaData = job->metaData();
    // The smoothing it was prepared with becomes the view's (set directly:
    // through setViewState it would ask for a reload).
    d->view.setSmoothing(job->request().smooth);
    d->view.setSigma(job->request().sigma);
    d->loadTimings = LoadTimings();
    d->loadTimings.metadataMs = prepared.metadataMs;
    d->loadTimings.readMs = prepared.readMs;
    d->loadTimings.uploadMs = job->outcome().uploadMs;
    d->loadTimings.computeMs = job->outcome().computeMs;
    d->volumeLoaded = true;
    updateShape(true);
    d->processingFailed = false;
    d->lastReloadFailed = false;
    ++d->processedVolumes;
    emit requestDraw();
    emit loadFinished(LoadSucceeded);
}

quint64 VolumeRenderer::processedVolumeCount() const
{
    return d->processedVolumes;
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

qint64 VolumeRenderer::volumeTextureBytes() const
{
    const QOpenGLTexture *t = d->volumeTexture.get();
    if (!d->volumeLoaded || !t || !t->isStorageAllocated())
        return 0;
    return qint64(t->width()) * t->height() * t->depth() * volumeTexelBytes;
}
