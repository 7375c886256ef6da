#ifndef CALDRITH_VOLUMERENDERER_H
#define CALDRITH_VOLUMERENDERER_H

#include "renderer/capabilities.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QMatrix4x4>
#include <QObject>
#include <QPointF>
#include <QQuaternion>
#include <QString>
#include <QVector2D>
#include <QVector3D>
#include <QVector>
#include <qopengl.h>

class QOpenGLDebugMessage;
class ViewState;
struct GpuVolume;
struct LoadRequest;
struct VolumeRendererPrivate;

// The volume view: every rendering parameter, and the parts that draw with
// them (volume preprocessing, slices, depth of field, overlays), each owning
// its own GL objects. Parameter slots may be called at any time; the GL
// operations need the context the renderer was set up in to be current.
class VolumeRenderer : public QObject
{
    Q_OBJECT

public:
    enum ProjectionType
    {
        Perspective = 0,
        Orthographic = 1
    };

    explicit VolumeRenderer(const RendererCapabilities &capabilities = RendererCapabilities());
    ~VolumeRenderer() override;

    // One-time GL set-up, with the context current: requirement check,
    // diagnostics, the parts' programs and buffers. On false, errorMessage()
    // says why. The context and the surface it is current on are kept: loads
    // make them current for their GPU work.
    bool initialize();
    // Recreates the framebuffers at the viewport size (context current).
    // False, with a warning, when they cannot be made complete (for example a
    // size beyond what the driver can allocate); frames are then drawn
    // without depth of field. Does nothing before initialize().
    bool updateFBOs();
    // The viewport change (context current): the size in pixels, glViewport,
    // the projection and the framebuffers. False when the framebuffers could
    // not be made.
    bool resizeViewport(int width, int height);
    // Frees every GL object. Call with the context current before the context
    // goes away.
    void releaseGLResources();
    // Sends the driver's debug messages (GL_KHR_debug) to the log through
    // processLogMessage, as they come (--verbose runs); a driver sends them
    // in a context made with QSurfaceFormat::DebugContext. Needs
    // initialize(); false, with a log line, where the driver has no debug
    // output.
    bool startDebugLogging();

    // Draws one frame into the output framebuffer (context current): a
    // preview frame while the user interacts (see noteInteraction), a full
    // one otherwise.
    void draw();
    // A preview frame has its slices at least rendermath::previewSliceSpacing
    // apart (the opacity correction keeps the picture alike) and, in a large
    // viewport, accumulates at a reduced resolution; depth of field stays on
    // with its circles of confusion scaled to the spacing.
    enum FrameQuality
    {
        FullFrame,
        PreviewFrame
    };
    void drawFrame(FrameQuality quality);
    // A full frame in steps, for a window that must keep answering input:
    // begin one (a step of its own: the output and the images are cleared),
    // then draw steps of about budgetNs each (the GPU finishes
    // each step before it returns) from separate event-loop turns until one
    // returns true; the last step puts the picture into the output (which
    // the first one cleared: nothing else may draw into it meanwhile). Any
    // change of the view, a resize or another frame abandons it; the window
    // then begins again.
    void beginSteppedFrame();
    bool drawFrameStep(qint64 budgetNs);
    // The two as a window calls them, one per event-loop turn: begins a frame
    // when none is in progress (a step of its own; also after one was
    // abandoned), else draws its next step. True once a frame is complete.
    bool drawSteppedFrame(qint64 budgetNs);
    bool steppedFrameInProgress() const;
    // How much of it is drawn, 0 to 1.
    double steppedFrameProgress() const;
    void abandonSteppedFrame();
    // The last stepped frame that was completed.
    struct SteppedFrame
    {
        int steps = 0;
        qint64 longestStepNs = 0;
        qint64 workNs = 0; // all its steps' time together
    };
    SteppedFrame lastSteppedFrame() const;
    // Degrees a drag turns the volume per pixel.
    static constexpr float trackballDegreesPerPixel = 0.5f;
    // How long input must be still before a full frame is drawn again.
    static constexpr int previewQuietMs = 300;
    // Whether the next frame is a preview: input came within previewQuietMs
    // and fast previews are on.
    bool isPreviewing() const;
    bool lastFrameWasPreview() const;
    // Where frames go: the current context's default framebuffer unless set
    // (off-screen rendering draws into a framebuffer object of its own).
    void setOutputFramebuffer(GLuint framebuffer);
    GLuint outputFramebuffer() const;
    // Frames go to the current context's default framebuffer again.
    void useDefaultFramebuffer();

    QString errorMessage() const;
    VolumeMetaData metaData() const;

    // Reads a volume (metadata file, then voxel data) and prepares it on the
    // GPU, making the renderer's context current for that (and restoring the
    // previous one). The return value is the outcome: false, with a warning
    // and lastLoadError(), when the volume cannot be shown; the previous
    // volume then stays. Before initialize() the voxels are kept (pendingData,
    // requestUpdate) and prepared by processPendingVolume() once set up.
    // series: which of a DICOM folder's volumes (VolumeLoader::ReadOptions).
    // frame: of a time series, the one shown (from 0).
    bool loadVolume(const QString &fileName, VolumeMetaData *metaData,
                    const QString &series = QString(), int frame = 0);
    bool loadVolume(const VolumeMetaData &metaData);
    // Loading in the background, for the window (needs initialize()): the
    // description and voxels are read on a worker thread and prepared on the
    // GPU in short steps between events, so the previous volume is drawn and
    // input handled until the new one is ready. One load at a time: starting
    // one cancels the one in flight. Progress comes as loadProgress, the end
    // as loadFinished (exactly once per started load); on success the volume,
    // its record and the smoothing it was prepared with become the
    // renderer's, otherwise nothing changes.
    enum LoadStage
    {
        LoadReading,
        LoadUploading,
        LoadSmoothing,
        LoadGradients,
        LoadScanning // the files of a DICOM folder, before reading
    };
    enum LoadResult
    {
        LoadSucceeded,
        LoadFailed,
        LoadCancelled
    };
    void startLoad(const QString &fileName, bool smooth, float sigma,
                   const QString &series = QString(), int frame = 0);
    // A volume whose header was read already (a DICOM folder's volume the
    // user chose), read and prepared like a file.
    void startLoad(const VolumeMetaData &record, bool smooth, float sigma);
    // What a volume may be for this renderer's GPU (known once set up).
    VolumeLimits volumeLimits() const;

    // A time series: how many frames the shown volume has (1 for a volume;
    // 0 before one is shown) and which one is shown (from 0).
    int frameCount() const;
    int currentFrame() const;
    // Shows another frame: at once when the GPU holds it prepared, else once
    // it is prepared in the background (the shown frame is drawn
    // meanwhile; asking for another frame before then replaces the
    // request). frameShown says when. Out of range, or while no series is
    // shown, it does nothing. Frames are prepared ahead of the shown one
    // (the following ones, round the end) and kept as far as the GPU memory
    // budget holds them beside the shown one; the others are prepared when
    // asked for.
    void showFrame(int frame);
    // The same, prepared before returning (headless runs, movies); false
    // when the frame could not be shown (why in lastLoadError()).
    bool showFrameNow(int frame);
    // Whether a frame asked for is still being prepared.
    bool framePending() const;
    // The frames the GPU holds prepared, the shown one included, in order.
    QVector<int> preparedFrames() const;
    // How many frames the GPU memory budget lets it hold while one more is
    // prepared (the shown one included; 0: not even the shown one beside
    // it, which stays anyway, as the previous volume does during a load).
    // Besides the shown frame it holds at most this many prepared.
    int frameCapacity() const;
    // Whether frames are prepared ahead of the shown one (on, by default;
    // off: only when asked for).
    void setPrepareFramesAhead(bool on);
    // The shown volume again (its data file is read again), with this
    // smoothing. Fails at once when no volume is shown.
    void startReload(bool smooth, float sigma);
    bool isLoading() const;
    // The stage's name as the window shows it: "Reading", "Uploading",
    // "Smoothing", "Gradients", "Scanning".
    static QString loadStageName(int stage);

    // Asked between chunks while voxels are read (by a background load from
    // its reading thread); true stops the load (it then fails and the
    // previous volume stays).
    void setLoadCancelCheck(const VolumeLoader::CancelCheck &cancelled);
    // Asked before each slice of a frame; true abandons the rest of the
    // frame (a headless run asked to end does not finish a long frame).
    void setFrameStopCheck(const std::function<bool()> &stop);
    // Uploads, smooths and shades voxels of the current metadata (context
    // current); lastProcessingFailed() tells the outcome.
    void processVolume(const QByteArray &data);
    // The same without a copy: the voxels become the shown volume's
    // (voxels()) once prepared.
    void processVolume(QByteArray &&data);
    // Processes voxels read before set-up, if any (context current). True
    // when there were none or they are now shown.
    bool processPendingVolume();
    // Counts the volumes prepared on the GPU so far: a window can tell that a
    // frame shows a new one.
    quint64 processedVolumeCount() const;
    // The smoothing kernel for the current sigma: n^3 weights, n through n.
    QVector<float> computeGaussianKernel(int &n) const;

    // The shown volume's voxels as the loader handed them on (metaData()
    // describes them), kept for the slice views and the value readout;
    // empty before a volume is shown.
    QByteArray voxels() const;
    // Voxels read from disk and not yet processed; empty otherwise.
    const QByteArray &pendingData() const;
    void clearPendingData();
    bool volumeLoaded() const;
    // Whether the last processVolume() failed (the previous volume then stays).
    bool lastProcessingFailed() const;
    // Why the last load (or smoothing reload) failed, in words for the user;
    // the log has the same and more. Empty after one that worked.
    QString lastLoadError() const;
    // Whether the reload that the last smoothing change caused failed; the
    // volume on screen then still shows the previous smoothing.
    bool lastReloadFailed() const;

    // Milliseconds of the steps of the last load; -1 for a step not reached.
    struct LoadTimings
    {
        qint64 metadataMs = -1;
        qint64 readMs = -1;
        qint64 uploadMs = -1;
        qint64 computeMs = -1;
    };
    LoadTimings loadTimings() const;
    // Bytes the shown volume's textures hold (0: none).
    qint64 volumeTextureBytes() const;
    // The textures the shown volume is held in: more than one where a
    // single texture of this GPU cannot hold it (0: none shown).
    int textureCount() const;
    // The level of detail the shown volume is drawn at (volume/volumelevels.h):
    // 0 for its own voxels, 1 for half their resolution, 2 for a quarter, when
    // they exceed the GPU's largest texture or the memory budget.
    int shownLevel() const;
    // The level previews draw: one coarser where the shown one is large
    // (volumelevels::previewLevel), else the shown one.
    int previewLevel() const;
    // The note that says so, for the information box and the status bar
    // ("Shown at half resolution (...)"); empty at level 0.
    QString levelNote() const;
    // What the prepared volume may take of the GPU's memory (bytes; 0: the
    // default, three quarters of the driver's reported memory where it
    // tells, else 2 GiB).
    // Decides the level of the next load.
    void setGpuMemoryBudget(qint64 bytes);
    qint64 gpuMemoryBudget() const;

    // Where shader sources are read from: %1 is the base name, %2 the stage
    // ("vert", "geom", "frag", "compute"). The built-in ":/shaders/%1.%2"
    // unless changed (shader development and tests).
    void setShaderSourcePattern(const QString &pattern);

    // Whether a context of this version with these extensions can run the
    // renderer. Logs one line per feature tested, stops at the first missing
    // one and then sets errorMessage.
    static bool checkRequirements(int major, int minor, const QStringList &extensions,
                                  QString &errorMessage);

    // Rebuilds the projection from the viewport size and projection type.
    void updateProjection();

    // Every parameter of the picture. Setting a state does what each of its
    // changes needs: signals for camera and light, a new projection or
    // shape, a reload for other smoothing, a frame.
    const ViewState &viewState() const;
    void setViewState(const ViewState &state);

    // What the render window and the main window read and write.
    QQuaternion orientation() const;
    QVector2D pan() const;
    float distance() const;
    float lightAzimuth() const;
    float lightAngle() const;
    void setViewportSize(int width, int height);
    int viewportWidth() const;
    int viewportHeight() const;
    int numSlices() const;
    int numDrawnSlices() const;
    qint64 lastFrameTime() const;
    // The rate of the frames drawn lately (those that ended in the last
    // second before the last frame): meaningful while frames keep coming.
    double recentFrameRate() const;
    // How long the last full frame took to draw, from its start until the GPU
    // had finished it, in nanoseconds; 0 while not known yet. Collects
    // finished measurements, making the context current if needed.
    qint64 lastFullFrameDrawTime();

    // Parameters, for display and inspection.
    float sliceDelta() const;
    float lowerWindowLimit() const;
    float upperWindowLimit() const;
    float focalPlane() const;
    float blurAmount() const;
    float gaussianSigma() const;
    bool applyDOF() const;
    bool renderBoundingBox() const;
    bool showLightDirection() const;
    bool smoothVolume() const;
    bool fixSlicingMatrix() const;
    bool physicalProportions() const;
    bool fastPreview() const;
    // The volume's box in volume space (the longest side 1), as drawn.
    QVector3D volumeExtent() const;
    bool cropHandlesShown() const;
    // The crop face (0 to 5, see CropBox::setFace) whose handle is within
    // reach (in pixels of the viewport, y down) of a point; -1 for none or
    // when the handles are hidden.
    int cropHandleAt(const QPointF &pixel, double reach = 10.0) const;
    // Where a crop face's handle is in the viewport (pixels, y down; NaN
    // behind the eye).
    QPointF cropHandlePosition(int face) const;
    // Moves a crop face by a drag from one point to another (pixels of the
    // viewport): by as much of its axis as the drag covers along the axis's
    // picture.
    void dragCropHandle(int face, const QPointF &from, const QPointF &to);
    ProjectionType projectionType() const;
    QMatrix4x4 projection() const;

signals:
    void distanceChanged(float d);
    // The orientation or the pan changed.
    void cameraChanged();
    void lightParamsChanged(float azimuth, float angle);
    // The crop box changed (a handle was dragged, or the view was set).
    void cropChanged();
    void requestDraw();
    // Voxels were read before the renderer was set up and wait in
    // pendingData() for processPendingVolume().
    void requestUpdate();
    // A load's stage (LoadStage) and how much of it is done, 0 to 1; also
    // from loadVolume().
    void loadProgress(int stage, double fraction);
    // A background load ended: LoadResult; lastLoadError() says why it failed.
    void loadFinished(int result);
    // A frame was drawn (FrameQuality).
    void frameDrawn(int quality);
    // Another frame of a time series is shown (from 0); also when a series
    // is loaded.
    void frameShown(int frame);
    // A frame asked for could not be prepared (the log says why); the shown
    // one stays.
    void frameFailed(int frame);

public slots:
    void setLightParameters(float azimuth, float angle);
    void lightDelta(float azimuth, float angle);
    // An orientation of turns about x, then y (degrees), as --rotation gives.
    void setRotation(float x, float y);
    void setOrientation(const QQuaternion &orientation);
    // A trackball drag of (dx, dy) pixels (y down): see rendermath::trackballTurn.
    void turn(float dx, float dy);
    // A turn about one of the view's axes (x right, y up, z towards the eye).
    void turnAboutView(const QVector3D &viewAxis, float degrees);
    void setPan(const QVector2D &pan);
    // A drag from one viewport pixel to another (y down) moves the volume
    // with the cursor.
    void panBy(const QPointF &from, const QPointF &to);
    // The eye moves to this distance keeping the point under the pixel
    // where it is (at the volume centre's depth).
    void zoomAt(const QPointF &pixel, float newDistance);
    void setDistance(float d);
    void distanceDelta(float d);
    void setRenderBoundingBox(bool b);
    void setFixSlicingMatrix(bool b);
    void setShowLightDirection(bool b);
    void setSliceDelta(float sliceDelta);
    void setProjectionType(ProjectionType pt);
    void setLowerWindowLimit(float w);
    void setUpperWindowLimit(float w);
    void setSmoothVolume(bool b);
    void setGaussianSigma(float s);
    void setApplyDOF(bool v);
    void setFocalPlane(float d);
    void setBlurAmount(float R);
    // Stops a background load; the previous volume stays as it is.
    void cancelLoad();
    // The volume in its physical proportions (dimensions times aspects), or
    // the unit cube.
    void setPhysicalProportions(bool on);
    // Whether frames drawn while the user interacts are previews.
    void setFastPreview(bool on);
    // Handles on the crop box's faces, drawn with its outline, that a drag
    // moves (an editing aid, not part of the view).
    void setCropHandlesShown(bool shown);
    // Input that changes the view just came (a drag, the wheel, a slider
    // dragged): frames are previews until it has been still for
    // previewQuietMs, then one full frame is drawn.
    void noteInteraction();

private slots:
    void processLogMessage(const QOpenGLDebugMessage &msg);

private:
    friend class VolumeRendererTestAccess; // tests inspect the parts

    // Whether GL work may run now: initialised, and the context it was set up
    // in is current. Otherwise logs that operation was skipped (once set up).
    bool glReady(const char *operation) const;
    bool checkGLRequirements();
    bool createParts();
    void reloadForSmoothing();
    void startJob(LoadRequest request);
    void loadJobFinished();
    // The frames of a time series: the one asked for, else the next one to
    // prepare ahead (none: nothing to do).
    void scheduleFrames();
    void frameJobFinished();
    void stopFrameJob();
    // The series' prepared frames other than the shown one go (with the
    // context current).
    void dropPreparedFrames();
    // The shown frame becomes frame (whose level was prepared into made).
    void swapInFrame(int frame, GpuVolume &&made);
    LoadRequest frameRequest(int frame) const;
    // Stops and drops the load in flight; false when there was none.
    bool stopLoadJob();
    // A load run to its end before returning, with the view's smoothing.
    bool loadNow(LoadRequest request, VolumeMetaData *metaData);
    // What a load that ended means for the renderer, the one place for it:
    // on success the volume, its record, the smoothing it was prepared with
    // and the timings become the renderer's; otherwise only why it failed.
    bool adoptLoad(class VolumeLoadJob &job);
    // The frame's start (the output cleared, the camera, the slices'
    // set-up and their pass begun) and its continuation by at most maxSlices
    // slices; true, once the frame is complete in the output.
    // inOneGo: drawn at once to the end (drawFrame), not in steps.
    void beginFrame(FrameQuality quality, bool inOneGo);
    void beginVolume(FrameQuality quality, bool inOneGo);
    bool continueFrame(int maxSlices);
    // The patient's sides at the edges and the axes marker (oriented volumes).
    void drawOrientationMarks();
    // The crop box's handles, when they are shown (on its outline).
    void drawCropHandles();
    // Where the slice views' planes cut the box (while they are shown).
    void drawSlicePlanes();
    // Points of the unit cube in the viewport's pixels under the current view
    // (NaN behind the eye).
    QVector<QPointF> cropHandlePixels(const QVector<QVector3D> &cubePoints) const;
    void quietAfterInteraction();
    // The shown volume's box for the proportions setting; warns of bad aspects
    // when told to (a volume has just been adopted).
    void updateShape(bool warn);

    VolumeRendererPrivate *d;
    QString m_errorMessage;
};

#endif
