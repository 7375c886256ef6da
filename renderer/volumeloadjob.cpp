/*
 * Reads a volume from a file or a request, then turns it into GPU textures, either in small steps
 * between events or in one blocking call. start() runs readForLoad() on another thread and
 * readDone() takes its result; gpuStep() then works through the preprocessor's stages by a zero
 * timer, with storage allocation handed to a thread of its own where that is usable. runNow() goes
 * the same way without timers or threads. Both paths meet in beginPreparing() and finishIfDone(),
 * which may add a second pass for the preview level before finish() emits the result. Signal
 * handlers may abort the job, so m_aborted is checked after signals that are followed by more
 * work.
 */
#include "renderer/volumeloadjob.h"

#include "renderer/contextscope.h"
#include "renderer/texturestoragethread.h"
#include "renderer/volumerenderer.h"
#include "volume/volumelevels.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

// Does all the work that needs no OpenGL, so it can run on any thread. prepared.ok becomes true
// only at the very end; each early return leaves it false, and the caller treats that as a failed
// load. With an empty file name the header step is skipped and the request's own record is used.
PreparedVolume readForLoad(const VolumeLoader &loader, const LoadRequest &request,
                           const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress,
                           const VolumeLoader::Progress &scanProgress)
{
    PreparedVolume prepared;
    QElapsedTimer timer;
    timer.start();
    VolumeMetaData record = request.record;
    if (!request.fileName.isEmpty()) {
        // Starts from an empty record so that nothing of the request's record mixes with what the
        // header says.
        record = VolumeMetaData{};
        VolumeLoader::ReadOptions options;
        options.cancelled = cancelled;
        options.scanProgress = scanProgress;
        options.series = request.series;
        if (!loader.readHeader(request.fileName, record, &prepared.error, options)) {
            // The reader said why; this only marks where the load ended.
            qDebug() << "Loading stopped: the description could not be read";
            return prepared;
        }
        qDebug() << "Metadata loaded: " << record;
        // restart() returns the time so far and begins again, so each stage is timed on its own.
        prepared.metadataMs = timer.restart();
        qDebug() << "Metadata loaded in " << prepared.metadataMs << "ms";
    }
    // A record that cannot describe its data is refused before anything
    // changes, so the previous volume stays.
    if (record.width == 0 || record.height == 0 || record.depth == 0) {
        prepared.error = QStringLiteral("Volume \"%1\" has no voxels: its size is %2")
                             .arg(record.name, volumeSizeText(record));
        qWarning().noquote() << prepared.error;
        return prepared;
    }
    // What the header alone decides is refused before a byte is read.
    prepared.error = volumeLimitsError(record, request.limits);
    if (!prepared.error.isEmpty()) {
        qWarning().noquote() << prepared.error;
        return prepared;
    }
    timer.restart();
    // A frame count of 0 is taken as one frame. Frames count from 0 here and from 1 in messages:
    // with 20 frames, 0 to 19 are accepted, and a request for 20 is refused as "no frame 21".
    const int frameCount = int(std::max<quint32>(record.frames, 1));
    if (request.frame < 0 || request.frame >= frameCount) {
        // arg() fills the lowest marker still left, so the last call reaches %3 in both texts,
        // even though the second has no %2.
        prepared.error =
            (frameCount > 1 ? QStringLiteral("Volume \"%1\" has %2 frames; there is no frame %3")
                                  .arg(record.name)
                                  .arg(frameCount)
                            : QStringLiteral("Volume \"%1\" is not a time series; there is no "
                                             "frame %3")
                                  .arg(record.name))
                .arg(request.frame + 1);
        qWarning().noquote() << prepared.error;
        return prepared;
    }
    prepared.frame = request.frame;
    // Voxels that came with the request are used as they are: nothing is read, and prepared.frames
    // and the read time stay unset.
    if (!request.frameVoxels.isEmpty()) {
        prepared.voxels = request.frameVoxels;
    } else {
        // The reader delivers exactly the voxels the record describes (every
        // frame of a series), or nothing.
        prepared.voxels = loader.read(record, cancelled, &prepared.error, progress);
        if (prepared.voxels.isEmpty()) {
            qDebug() << "Loading stopped: no voxels were read";
            return prepared;
        }
        prepared.readMs = timer.restart();
        qDebug() << "Volume loaded from file in " << prepared.readMs << "ms";
        if (frameCount > 1) {
            // The whole series is moved out of prepared.voxels, so prepared does not hold on to it
            // beside the split frames. The requested frame takes its place below.
            prepared.frames = splitFrames(record, std::exchange(prepared.voxels, QByteArray()));
            if (prepared.frames.isEmpty()) {
                prepared.error =
                    QStringLiteral("Volume \"%1\" of %2 voxels could not be split into its "
                                   "frames: there is not enough memory")
                        .arg(record.name, seriesSizeText(record));
                qWarning().noquote() << prepared.error;
                return prepared;
            }
            prepared.voxels = prepared.frames.at(request.frame);
            qDebug().noquote() << QStringLiteral("Time series of %1 frames; frame %2 is shown")
                                      .arg(frameCount)
                                      .arg(request.frame + 1);
        }
    }
    const VolumeLimits &limits = request.limits;
    const volumelevels::Fit fit = volumelevels::finestFit(record, limits);
    // Level 0 is the volume as read, and a negative level from the fit is taken as 0. Above 0,
    // levelVoxels holds the coarser copy for the GPU while voxels keeps the full resolution.
    prepared.level = std::max(fit.level, 0);
    prepared.compact = fit.compact;
    if (prepared.level > 0) {
        const VolumeMetaData level = volumelevels::levelRecord(record, prepared.level);
        prepared.levelVoxels =
            volumelevels::downsample(record, prepared.voxels, prepared.level, cancelled);
        if (prepared.levelVoxels.isEmpty()) {
            // downsample() gives back nothing both when cancelled and when memory runs out, so the
            // callback is asked again to tell the two apart; only the second sets an error.
            if (cancelled && cancelled()) {
                qDebug() << "Loading stopped while the coarser level was made";
            } else {
                prepared.error =
                    QStringLiteral("Volume of %1 voxels could not be shown at %2 its "
                                   "resolution: there is not enough memory to make "
                                   "that level")
                        .arg(volumeSizeText(record), volumelevels::levelName(prepared.level));
                qWarning().noquote() << prepared.error;
            }
            return prepared;
        }
        qDebug().noquote() << QStringLiteral("Volume of %1 voxels shown at %2 its resolution (%3 "
                                             "voxels), made in %4 ms")
                                  .arg(volumeSizeText(record),
                                       volumelevels::levelName(prepared.level),
                                       volumeSizeText(level))
                                  .arg(timer.restart());
    }
    // Previews draw a level coarser, made from the shown one's voxels.
    // Not for a time series: its frames come and go faster than a second
    // level of each could be prepared.
    const int preview = request.previewLevel && frameCount == 1
                            ? volumelevels::previewLevel(record, limits, fit)
                            : -1;
    // The voxels are made by one step down from the shown level, while their record is taken at
    // level preview of the full one. The two agree only if preview is prepared.level + 1: with
    // level 1 shown, levelVoxels is the source and the result is level 2.
    if (preview > 0) {
        const VolumeMetaData shown = volumelevels::levelRecord(record, prepared.level);
        prepared.previewVoxels = volumelevels::downsample(
            shown, prepared.level > 0 ? prepared.levelVoxels : prepared.voxels, 1, cancelled);
        // Asked before the result is looked at: an empty result alone would pass for a lack of
        // memory, and a cancelled load would go on to succeed without previews.
        if (cancelled && cancelled()) {
            qDebug() << "Loading stopped while the level for previews was made";
            prepared.error.clear();
            return prepared;
        }
        // Without the memory for it previews draw the shown level.
        prepared.previewLevel = prepared.previewVoxels.isEmpty() ? -1 : preview;
        qDebug().noquote() << QStringLiteral("Level for previews (%1 voxels) made in %2 ms")
                                  .arg(volumeSizeText(volumelevels::levelRecord(record, preview)))
                                  .arg(timer.restart());
    }
    // The record is handed over on success only; after any earlier return prepared.metaData is
    // still the default one.
    prepared.metaData = record;
    prepared.ok = true;
    return prepared;
}

QString contextUnavailableMessage()
{
    return VolumeRenderer::tr("The volume could not be prepared: the renderer's OpenGL context "
                              "cannot be made current.");
}

// Maps the preprocessor's stages to those reported to the user. Done counts as the gradients
// stage, the last one there is to show.
int loadStageOf(VolumePreprocessor::Stage stage)
{
    switch (stage) {
    case VolumePreprocessor::Stage::Uploading:
        return VolumeRenderer::LoadUploading;
    case VolumePreprocessor::Stage::Smoothing:
        return VolumeRenderer::LoadSmoothing;
    case VolumePreprocessor::Stage::Gradients:
    case VolumePreprocessor::Stage::Done:
        break;
    }
    return VolumeRenderer::LoadGradients;
}

// Shared with the reading thread, which may outlive the job by one chunk.
struct VolumeLoadJob::ReadState
{
    std::atomic<bool> cancelled{false};
    // Stage, done and total are stored one by one, so the job may read a mix of two reports. They
    // feed nothing but the progress signal.
    std::atomic<int> stage{VolumeRenderer::LoadReading};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    PreparedVolume prepared; // written by the thread before it finishes
};

VolumeLoadJob::VolumeLoadJob(const LoadRequest &request, VolumePreprocessor &preprocessor,
                             QOpenGLContext *context, QSurface *surface,
                             const VolumeLoader::CancelCheck &cancelled, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_preprocessor(preprocessor)
    , m_context(context)
    , m_surface(surface)
    , m_cancelled(cancelled)
    , m_read(std::make_shared<ReadState>())
{
    // The watcher reports in the job's own thread, so readDone() may touch the members and the
    // OpenGL context.
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &VolumeLoadJob::readDone);
    m_progressTimer.setInterval(50);
    connect(&m_progressTimer, &QTimer::timeout, this, &VolumeLoadJob::reportReadProgress);
    // A zero timer fires once the events that came in meanwhile (input, frame
    // requests) are handled.
    m_stepTimer.setSingleShot(true);
    m_stepTimer.setInterval(0);
    connect(&m_stepTimer, &QTimer::timeout, this, &VolumeLoadJob::gpuStep);
}

VolumeLoadJob::~VolumeLoadJob()
{
    abort();
}

// Stops the job without emitting finished(). The reading thread is told to stop but not waited
// for: it holds its own share of ReadState and can end after the job has gone. Calling it again
// does nothing, so the destructor may follow an explicit abort.
void VolumeLoadJob::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    m_read->cancelled = true;
    m_progressTimer.stop();
    m_stepTimer.stop();
    // A read that ends later must not reach readDone() and start GPU work for a stopped job.
    m_watcher.disconnect(this);
    // An allocation cannot be stopped: it ends before its texture goes.
    m_allocation.reset();
    releaseTextures();
}

// Frees every texture the job still holds. With nothing held it returns early, so a job that never
// reached the GPU does not need the context at all.
void VolumeLoadJob::releaseTextures()
{
    if (!m_gpu && m_textures.empty() && m_previewTextures.empty())
        return;
    // Deleting textures takes a current context, so the scope must last until all three members
    // are cleared. They are cleared even if the context could not be made current.
    const ContextScope scope(m_context, m_surface);
    if (!scope.isCurrent())
        qWarning() << "The textures of a cancelled load are left to the OpenGL context";
    m_gpu.reset();
    m_textures.clear();
    m_previewTextures.clear();
}

// Returns as soon as the read is under way; the rest happens from the event loop.
void VolumeLoadJob::start()
{
    emit progress(VolumeRenderer::LoadReading, 0.0);
    if (m_aborted)
        return;
    // The task captures copies and never the job itself, because it may outlive it. The caller's
    // cancel check is therefore called on the reading thread, possibly after the job is gone, and
    // must be fit for that.
    const std::shared_ptr<ReadState> state = m_read;
    const VolumeLoader::CancelCheck alsoCancelled = m_cancelled;
    const LoadRequest request = m_request;
    m_watcher.setFuture(QtConcurrent::run([state, alsoCancelled, request] {
        // Its own reader: the renderer's may be gone before this ends.
        const VolumeLoader loader;
        state->prepared = readForLoad(
            loader, request, [&] { return state->cancelled || (alsoCancelled && alsoCancelled()); },
            [&](qint64 done, qint64 total) {
                state->stage = VolumeRenderer::LoadReading;
                state->done = done;
                state->total = total;
            },
            [&](qint64 done, qint64 total) {
                state->stage = VolumeRenderer::LoadScanning;
                state->done = done;
                state->total = total;
            });
    }));
    m_progressTimer.start();
}

// Reads and prepares on the calling thread and returns when the load has ended. The outcome is
// still announced through finished(), before this returns.
void VolumeLoadJob::runNow(QOpenGLTexture *reuse)
{
    emit progress(VolumeRenderer::LoadReading, 0.0);
    const auto reporter = [this](int stage) {
        return [this, stage](qint64 done, qint64 total) {
            // 50 of 200 gives 0.25. A total of 0 is raised to 1, so a source of unknown size does
            // not divide by zero.
            emit progress(stage, double(done) / double(std::max<qint64>(total, 1)));
        };
    };
    const VolumeLoader loader;
    prepareNow(readForLoad(loader, m_request, m_cancelled, reporter(VolumeRenderer::LoadReading),
                           reporter(VolumeRenderer::LoadScanning)),
               reuse);
}

// Takes voxels that are already read through the GPU stages in one go. When beginPreparing()
// returns false the failure has been announced or the job aborted, so there is nothing left to do
// here.
void VolumeLoadJob::prepareNow(PreparedVolume prepared, QOpenGLTexture *reuse)
{
    m_prepared = std::move(prepared);
    if (!beginPreparing(reuse))
        return;
    const ContextScope scope(m_context, m_surface);
    if (!scope.isCurrent()) {
        failWithoutContext();
        return;
    }
    // The shown level, then the one for previews.
    do {
        // m_gpu must be looked up anew on each pass: finishIfDone() replaces it with the preview's
        // preparation and returns false, which sends the outer loop round a second time.
        while (!m_gpu->step(stepBudgetMs)) {
            reportGpuProgress();
            // Asked between steps: smoothing a large volume takes seconds.
            if (m_cancelled && m_cancelled()) {
                m_outcome.error = VolumeRenderer::tr("Preparing the volume was cancelled.");
                qWarning().noquote() << m_outcome.error;
                // Reset while the scope still holds the context, since the unfinished textures go
                // with it.
                m_gpu.reset();
                finish(Result::Failed);
                return;
            }
        }
    } while (!finishIfDone());
}

void VolumeLoadJob::reportGpuProgress()
{
    // The level for previews is the end of the last stage.
    if (m_preparingPreview)
        emit progress(VolumeRenderer::LoadGradients, 1.0);
    else
        emit progress(loadStageOf(m_gpu->stage()), m_gpu->stageFraction());
}

void VolumeLoadJob::reportReadProgress()
{
    const qint64 total = m_read->total;
    // The total is 0 until the reader's first report, and nothing is emitted before then.
    if (total > 0)
        emit progress(m_read->stage, double(m_read->done) / double(total));
}

void VolumeLoadJob::readDone()
{
    m_progressTimer.stop();
    // Moved out, so the voxels live only as long as the upload needs them.
    m_prepared = std::move(m_read->prepared);
    // A new texture always: frames draw the previous one until this is done.
    if (beginPreparing(nullptr))
        m_stepTimer.start();
}

// Hands the read voxels to the preprocessor. True means that m_gpu is set and the caller should go
// on stepping; false means that the job has failed and said so, or was aborted by a signal
// handler.
bool VolumeLoadJob::beginPreparing(QOpenGLTexture *reuse)
{
    // Kept apart because finishIfDone() later writes the bits used into m_prepared.metaData, while
    // the preview level is described from the record as it was read.
    m_recordAsRead = m_prepared.metaData;
    if (!m_prepared.ok) {
        finish(Result::Failed);
        return false;
    }
    emit progress(VolumeRenderer::LoadReading, 1.0);
    if (m_aborted)
        return false;
    const ContextScope scope(m_context, m_surface);
    if (!scope.isCurrent()) {
        failWithoutContext();
        return false;
    }
    qDebug() << "Initializing volume 3D texture";
    // The voxels stay with the record (shared, not copied): the slice views
    // and the value readout read them once the volume is shown.
    // A coarser level goes to the GPU in their place, and its voxels only
    // live until uploaded.
    const bool level = m_prepared.level > 0;
    // Record and voxels must be of the same level: the level's record goes with levelVoxels, the
    // full record with voxels. If nothing is returned, error() takes its text from m_outcome.
    m_gpu = m_preprocessor.start(
        level ? volumelevels::levelRecord(m_prepared.metaData, m_prepared.level)
              : m_prepared.metaData,
        level ? std::exchange(m_prepared.levelVoxels, QByteArray()) : m_prepared.voxels,
        m_request.smooth, m_request.sigma, reuse, m_outcome, m_prepared.compact);
    if (!m_gpu) {
        finish(Result::Failed);
        return false;
    }
    emit progress(VolumeRenderer::LoadUploading, 0.0);
    return !m_aborted; // a handler of the signal may have stopped the job
}

// Does one slice of GPU work and restarts the timer, so input and frames are handled in between.
// The inner block closes the context scope before finishIfDone() and reportGpuProgress() emit
// their signals.
void VolumeLoadJob::gpuStep()
{
    {
        const ContextScope scope(m_context, m_surface);
        if (!scope.isCurrent()) {
            failWithoutContext();
            return;
        }
        // A texture waiting for storage goes to the allocation thread. The timer is then left
        // stopped, so no step touches the texture until allocationDone() resumes the work.
        if (QOpenGLTexture *texture = m_gpu->pendingTexture()) {
            if (startAllocation(*texture))
                return;
        }
        m_gpu->step(stepBudgetMs);
    }
    if (finishIfDone())
        return;
    reportGpuProgress();
    if (!m_aborted) // a handler of the signal may have stopped the job
        m_stepTimer.start();
}

// Returns true once finished() has been emitted. False means there is more to step, either in the
// current preparation or in the preview's, which has just taken its place in m_gpu.
bool VolumeLoadJob::finishIfDone()
{
    if (m_gpu->stage() != VolumePreprocessor::Stage::Done)
        return false;
    // Second pass: the shown level is already in m_textures, so a failure here costs only the
    // preview textures and the load still counts as loaded.
    if (m_preparingPreview) {
        m_previewOutcome = m_gpu->outcome();
        m_previewTextures = m_gpu->takeResults();
        m_gpu.reset();
        if (!m_previewOutcome.ok)
            qWarning() << "The level for previews could not be prepared; previews draw the "
                          "volume itself";
        finish(Result::Loaded);
        return true;
    }
    m_outcome = m_gpu->outcome();
    m_textures = m_gpu->takeResults();
    const int steps = m_gpu->steps();
    m_gpu.reset(); // its textures are handed over or already gone: no GL call
    if (!m_outcome.ok) {
        finish(Result::Failed);
        return true;
    }
    // The slice views and the readout use this record, so it takes over the bit count found during
    // preparation.
    m_prepared.metaData.actualbits = m_outcome.bitsUsed;
    qDebug() << "Volume prepared on the GPU in" << steps << "steps";
    if (beginPreview())
        return false;
    finish(Result::Loaded);
    return true;
}

// Starts the second pass if there are preview voxels. False is not an error: the caller then
// finishes with the shown level alone.
bool VolumeLoadJob::beginPreview()
{
    if (m_prepared.previewLevel <= 0 || m_prepared.previewVoxels.isEmpty() || m_aborted)
        return false;
    const ContextScope scope(m_context, m_surface);
    if (!scope.isCurrent())
        return false;
    // From here on finishIfDone() stores results as the preview's, and reportGpuProgress() holds
    // the progress at the end of the last stage.
    m_preparingPreview = true;
    m_gpu = m_preprocessor.start(volumelevels::levelRecord(m_recordAsRead, m_prepared.previewLevel),
                                 std::exchange(m_prepared.previewVoxels, QByteArray()),
                                 m_request.smooth, m_request.sigma, nullptr, m_previewOutcome,
                                 m_prepared.compact);
    if (!m_gpu)
        qWarning() << "The level for previews could not be prepared; previews draw the volume "
                      "itself";
    return m_gpu != nullptr;
}

// True means the thread is running and m_gpu must not be stepped until allocationDone(). On false
// nothing has changed, and the caller carries on with an ordinary step.
bool VolumeLoadJob::startAllocation(QOpenGLTexture &texture)
{
    TextureStorageThread::Request request;
    request.texture = texture.textureId();
    request.internalFormat = GLenum(texture.format());
    // The two single-channel formats are paired with GL_RED, every other one with GL_RGBA.
    request.format =
        texture.format() == QOpenGLTexture::R32F || texture.format() == QOpenGLTexture::R16_UNorm
            ? GL_RED
            : GL_RGBA;
    request.type = GL_FLOAT;
    request.width = texture.width();
    request.height = texture.height();
    request.depth = texture.depth();
    auto allocation = std::make_unique<TextureStorageThread>(m_context, request);
    if (!allocation->isUsable())
        return false; // allocated by the next step, here
    // Stored and connected before it starts, so that even an allocation that ends at once finds
    // its slot and its owner.
    m_allocation = std::move(allocation);
    connect(m_allocation.get(), &QThread::finished, this, &VolumeLoadJob::allocationDone);
    m_allocation->start();
    return true;
}

void VolumeLoadJob::allocationDone()
{
    // Taking the pointer out leaves m_allocation free for the next texture and deletes the thread
    // object when this returns. It is null if abort() ran while the signal was on its way.
    const std::unique_ptr<TextureStorageThread> allocation = std::move(m_allocation);
    if (!allocation || m_aborted)
        return;
    {
        const ContextScope scope(m_context, m_surface);
        // A failed allocation is not judged here: m_gpu is told of it, and finishIfDone() sees the
        // outcome once the stage is Done.
        m_gpu->storageAllocated(allocation->error() == GL_NO_ERROR, allocation->error(),
                                allocation->elapsedNs());
    }
    if (!finishIfDone())
        m_stepTimer.start();
}

// A load that failed while reading never got a GPU outcome, so the reader's message comes first. A
// failed preview is not reported here.
QString VolumeLoadJob::error() const
{
    return m_prepared.ok ? m_outcome.error : m_prepared.error;
}

// Called only after a successful read, so error() returns the text set here. It must be set before
// finish(), whose handlers may ask for it.
void VolumeLoadJob::failWithoutContext()
{
    m_outcome.error = contextUnavailableMessage();
    qWarning().noquote() << m_outcome.error;
    releaseTextures(); // the context may yet come back to free them
    finish(Result::Failed);
}

void VolumeLoadJob::finish(Result result)
{
    // Set before the signal, so that handlers already see the result.
    m_result = result;
    emit finished();
}
