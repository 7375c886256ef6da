#ifndef CALDRITH_VOLUMERENDERER_P_H
#define CALDRITH_VOLUMERENDERER_P_H

// State record of VolumeRenderer: the view state, what the shown volume is,
// and the parts that own the GL objects. Only the renderer's own files (and tests)
// include this header.

#include "renderer/box.h"
#include "renderer/capabilities.h"
#include "renderer/depthoffieldpass.h"
#include "renderer/emptyspace.h"
#include "renderer/frameclock.h"
#include "renderer/overlaypass.h"
#include "renderer/plainpass.h"
#include "renderer/rendermath.h"
#include "renderer/slicepass.h"
#include "renderer/viewstate.h"
#include "renderer/volumepreprocessor.h"
#include "renderer/volumerenderer.h"
#include "volume/volumeloader.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QPointer>
#include <QStringList>
#include <QVector3D>

#include <map>
#include <memory>
#include <vector>

class QOpenGLDebugLogger;
class QOpenGLFunctions_3_3_Core;
class VolumeLoadJob;
class QSurface;
class QTimer;

// The frame being drawn: whole (drawFrame) or in steps between events
// (beginSteppedFrame, drawFrameStep), and what steps measure.
struct FrameInProgress
{
    bool active = false;
    bool stepped = false;
    VolumeRenderer::FrameQuality quality = VolumeRenderer::FullFrame;
    bool volume = false;         // the volume is drawn
    bool dof = false;            // with depth of field
    bool slicesFinished = false; // all slices drawn and merged into the output
    GLuint output = 0;
    SlicePass::Uniforms uniforms;
    QVector<SlicePass::BrickTexture> bricks; // the textures the slices sample
    DepthOfFieldPass::Frame stack;           // (the depth-of-field fields unused without it)
    int sliceCount = 0;
    int slicesDone = 0;
    int drawnSlices = 0; // slices that cut the box, so far
    // Steps: how many slices each takes (measured on frames of the same
    // kind), the longest step and all steps' time of this frame.
    struct Kind
    {
        int width = 0;
        int height = 0;
        bool dof = false;
        bool operator==(const Kind &o) const
        {
            return width == o.width && height == o.height && dof == o.dof;
        }
    } kind;
    rendermath::FrameSteps sizing;
    int steps = 0;
    qint64 longestStepNs = 0;
    qint64 workNs = 0;
};

// What the GPU holds of one level of detail of the shown volume.
struct GpuVolume
{
    int level = 0;           // volume/volumelevels.h; 0: the file's voxels
    VolumeMetaData record{}; // the level's
    // The preprocessor's result, a texture a brick of `bricks` (one: the
    // whole level); none until made.
    std::vector<VolumeTexture> textures;
    QVector<bricklayout::Brick> bricks;
    emptyspace::CellRanges cellRanges; // as preparing found them
    // The parts that can be seen, for the window and curve they were
    // decided for (decided again when either changes).
    struct VisibleParts
    {
        bool decided = false;
        float lower = 0.0f;
        float upper = 0.0f;
        opacitycurve::Curve curve;
        QVector<bool> seen; // each cell's span (emptyspace::seenSpans)
        QVector<CropBox> boxes;
        // How far each cell is from one that can be seen, made when a
        // march first asks for it.
        bool spaceMapped = false;
        emptyspace::SpaceMap space;
    } visibleParts;

    bool isEmpty() const { return textures.empty(); }
    // The one texture of a level not split: what a reload of its size writes over.
    QOpenGLTexture *singleTexture() const
    {
        return textures.size() == 1 ? textures.front().get() : nullptr;
    }
    // Takes what a load prepared: its textures (the present ones stay when
    // none came, the reused one written over) and what goes with them.
    void adopt(std::vector<VolumeTexture> made, const VolumePreprocessor::Outcome &outcome,
               const VolumeMetaData &file, int levelOfFile);
    void clear() { *this = GpuVolume(); }
};

struct VolumeRendererPrivate
{
    VolumeRendererPrivate(VolumeRenderer *renderer, const RendererCapabilities &capabilities);
    ~VolumeRendererPrivate();
    VolumeRendererPrivate(const VolumeRendererPrivate &) = delete;
    VolumeRendererPrivate &operator=(const VolumeRendererPrivate &) = delete;

    VolumeLoader *loader;
    Box box{1.0f};
    bool volumeLoaded = false;
    ViewState view; // every parameter of the picture
    const RendererCapabilities capabilities;
    VolumeMetaData metaData{};
    QByteArray pendingData;
    QByteArray voxels; // the shown volume's, as the loader handed them on
    // A time series: every frame's voxels (voxels is the shown one's), and
    // the shown frame. Empty for a volume.
    QVector<QByteArray> frameVoxels;
    int shownFrame = 0;
    // Frames prepared on the GPU besides the shown one.
    std::map<int, GpuVolume> preparedFrames;
    VolumeLoadJob *frameJob = nullptr; // the frame being prepared (a child)
    int frameJobFrame = -1;
    int wantedFrame = -1; // asked to be shown, not prepared yet
    bool prepareFramesAhead = true;
    GpuVolume shown;   // what full frames draw
    GpuVolume preview; // a level coarser, what previews draw (none: they draw `shown`)
    // The record of what the GPU holds (the file's until it holds something).
    const VolumeMetaData &shownRecord() const { return shown.isEmpty() ? metaData : shown.record; }
    qint64 gpuMemoryBudget = 0; // set before the preprocessor is made: given to it then
    QVector3D lightVec;
    QVector3D halfVec;
    QMatrix4x4 projection;
    QMatrix4x4 modelView;
    QMatrix4x4 modelViewProjection;
    QMatrix4x4 slicingModelView;
    int numSlices = 0;
    int numDrawnSlices = 0;
    int viewportWidth = 0;
    int viewportHeight = 0;
    QStringList supportedExtensions;
    QElapsedTimer frameTimer;
    qint64 lastFrameTime = 0;
    rendermath::VolumeShape shape; // the shown volume's box
    bool cropHandles = false;
    QString slicesColourMap; // the colour map in the slice pass's table (empty: the curve's)
    opacitycurve::Curve slicesOpacity; // the curve in its opacity table
    // Runs while input came within previewQuietMs (counted from the last
    // input or the last preview drawn).
    QTimer *previewTimer;
    bool lastFrameWasPreview = false;
    FrameInProgress frame;
    VolumeRenderer::SteppedFrame lastSteppedFrame;

    // The parts, made by initialize() with the context current and destroyed
    // by releaseGLResources() with it current again.
    QOpenGLFunctions_3_3_Core *gl = nullptr; // the context's, valid while it lives
    std::unique_ptr<VolumePreprocessor> preprocessor;
    std::unique_ptr<SlicePass> slices;
    std::unique_ptr<DepthOfFieldPass> depthOfField;
    std::unique_ptr<OverlayPass> overlays;
    std::unique_ptr<PlainPass> plain;
    std::unique_ptr<FrameClock> frameClock;
    QOpenGLDebugLogger *debugLogger = nullptr; // --verbose: the driver's messages (a child)

    QString shaderSourcePattern = QStringLiteral(":/shaders/%1.%2");
    VolumeRenderer::LoadTimings loadTimings;
    bool processingFailed = false;
    QString loadError; // why the last load failed, for the user
    bool lastReloadFailed = false;
    quint64 processedVolumes = 0;
    VolumeLoader::CancelCheck loadCancelCheck; // asked between chunks of reading
    std::function<bool()> frameStopCheck;      // asked between a frame's slices
    VolumeLoadJob *loadJob = nullptr;          // the background load in flight (a child)
    QPointer<QOpenGLContext> context;          // set once initialize() succeeded
    QSurface *surface = nullptr;               // the context was set up on it
    GLuint outputFramebuffer = 0;
    bool outputFramebufferSet = false;
};

#endif
