#ifndef CALDRITH_VOLUMELOADJOB_H
#define CALDRITH_VOLUMELOADJOB_H

#include "renderer/volumepreprocessor.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QOpenGLContext;
class QSurface;
class TextureStorageThread;

// What a load reads: a description file, or the record of a volume already
// shown (its data file is read again), and the smoothing to prepare it with.
struct LoadRequest
{
    QString fileName; // empty: read record's data file
    VolumeMetaData record{};
    QString series;           // which of a DICOM folder's volumes (VolumeLoader::ReadOptions)
    VolumeLimits limits;      // what the GPU holds: checked before any voxel is read
    bool previewLevel = true; // a coarser level for previews where the volume is large
    bool smooth = true;
    float sigma = 0.6f;
    bool reload = false; // the shown volume again, with other smoothing
    // A time series: the frame shown first (from 0). A frame of the series
    // shown already is prepared from its voxels (frameVoxels, the record
    // that of the series), without reading the file again.
    int frame = 0;
    QByteArray frameVoxels;
};

// A volume read and checked, ready for the GPU: what the reading thread
// hands back.
struct PreparedVolume
{
    bool ok = false;
    VolumeMetaData metaData{};
    QByteArray voxels; // exactly the bytes metaData describes (of the frame shown)
    // A time series: every frame's voxels (voxels is one of them, shared);
    // empty for a volume and for a frame prepared from voxels read before.
    QVector<QByteArray> frames;
    int frame = 0;
    QString error; // why not, for the user (the log has it too)
    qint64 metadataMs = -1;
    qint64 readMs = -1;
    // The level of detail the GPU gets (volume/volumelevels.h): 0, the
    // voxels themselves; a coarser one when they do not fit its limits,
    // with its voxels (released once uploaded).
    int level = 0;
    QByteArray levelVoxels;
    // Prepared in the compact layout (intensity alone, gradients computed as
    // the slices are drawn): the full one does not fit.
    bool compact = false;
    // The coarser level previews draw (volumelevels::previewLevel; -1:
    // none) and its voxels (released once uploaded).
    int previewLevel = -1;
    QByteArray previewVoxels;
};

// Reads the request's header (when it names a file), checks it against the
// request's limits and reads its voxels, with the load's log lines.
// progress: voxel bytes read; scanProgress: files of a DICOM folder read.
// Safe on any thread.
PreparedVolume readForLoad(const VolumeLoader &loader, const LoadRequest &request,
                           const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress,
                           const VolumeLoader::Progress &scanProgress = VolumeLoader::Progress());

// Why a load stops when the renderer's context cannot be made current.
QString contextUnavailableMessage();

// The stage of a load (VolumeRenderer::LoadStage) a preprocessing stage is.
int loadStageOf(VolumePreprocessor::Stage stage);

// One load: in the background (start) or at once (runNow, prepareNow). In
// the background the description and voxels are read on a worker thread, then the GPU work runs in
// steps of about stepBudgetMs on this (the GUI) thread, each with the renderer's context made
// current and the previous one put back, so frames with the previous volume and input are handled
// in between. The storage of the large textures is allocated on a thread of its own, in a context
// sharing the renderer's objects. abort() (and deletion) cancels it: the reading thread stops at
// its next chunk and its result is dropped; the GPU textures made so far are freed (with the
// context made current for that).
class VolumeLoadJob : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 stepBudgetMs = 100;

    enum class Result
    {
        Running,
        Loaded,
        Failed
    };

    VolumeLoadJob(const LoadRequest &request, VolumePreprocessor &preprocessor,
                  QOpenGLContext *context, QSurface *surface,
                  const VolumeLoader::CancelCheck &cancelled, QObject *parent = nullptr);
    ~VolumeLoadJob() override;

    void start();
    // The whole load on this thread, before returning: reading, then the
    // GPU work in steps with the cancel check asked between them (a
    // headless run, a reload that must be done when the call returns).
    // reuse: the shown volume's texture, written over when the new volume
    // has its size (nothing is drawn meanwhile).
    void runNow(QOpenGLTexture *reuse);
    // The same from voxels read already (a volume read before set-up).
    void prepareNow(PreparedVolume prepared, QOpenGLTexture *reuse);
    // Stops the job for good; safe inside a handler of its own signals (delete
    // it later then).
    void abort();
    const LoadRequest &request() const { return m_request; }

    Result result() const { return m_result; }
    // After Loaded: the record as read (bits used set), the new textures, one
    // a brick of the outcome's (none when the reused one was written over),
    // the timings; after Failed: why.
    const VolumeMetaData &metaData() const { return m_prepared.metaData; }
    std::vector<VolumeTexture> takeTextures() { return std::move(m_textures); }
    // The same of the coarser level for previews (none when it was not
    // made or could not be).
    std::vector<VolumeTexture> takePreviewTextures() { return std::move(m_previewTextures); }
    const VolumePreprocessor::Outcome &previewOutcome() const { return m_previewOutcome; }
    const PreparedVolume &prepared() const { return m_prepared; }
    // The record as the reader gave it (before the GPU work set the bits
    // used).
    const VolumeMetaData &recordAsRead() const { return m_recordAsRead; }
    const VolumePreprocessor::Outcome &outcome() const { return m_outcome; }
    QString error() const;

signals:
    // stage: VolumeRenderer::LoadStage; fraction: of the stage, 0 to 1.
    void progress(int stage, double fraction);
    void finished();

private:
    struct ReadState;
    void readDone();
    // Starts the GPU work on the volume read; false when the job ended (or
    // was stopped) instead.
    bool beginPreparing(QOpenGLTexture *reuse);
    void reportReadProgress();
    void gpuStep();
    void reportGpuProgress();
    bool startAllocation(QOpenGLTexture &texture);
    void allocationDone();
    bool finishIfDone();
    // After the shown level: the preview's level on the GPU; false when
    // there is none to make or it could not begin.
    bool beginPreview();
    void failWithoutContext();
    void finish(Result result);
    void releaseTextures();

    LoadRequest m_request;
    VolumePreprocessor &m_preprocessor;
    QOpenGLContext *m_context;
    QSurface *m_surface;
    VolumeLoader::CancelCheck m_cancelled;
    std::shared_ptr<ReadState> m_read;
    QFutureWatcher<void> m_watcher;
    QTimer m_progressTimer;
    QTimer m_stepTimer;
    PreparedVolume m_prepared;
    VolumeMetaData m_recordAsRead{};
    std::unique_ptr<VolumePreprocessor::Job> m_gpu;
    std::unique_ptr<TextureStorageThread> m_allocation; // in flight
    VolumePreprocessor::Outcome m_outcome;
    std::vector<VolumeTexture> m_textures;
    VolumePreprocessor::Outcome m_previewOutcome;
    std::vector<VolumeTexture> m_previewTextures;
    bool m_preparingPreview = false;
    Result m_result = Result::Running;
    bool m_aborted = false;
};

#endif
