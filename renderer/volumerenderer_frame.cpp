// One frame: camera and light, then the parts in order: the slices (plain or
// with depth of field), the overlays.

#include "renderer/volumerenderer.h"

#include "renderer/colourmaps.h"
#include "renderer/contextscope.h"
#include "renderer/cropbox.h"
#include "renderer/emptyspace.h"
#include "renderer/glstate.h"
#include "renderer/orientationmarks.h"
#include "renderer/rendermath.h"
#include "renderer/sliceview.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

void VolumeRenderer::setOutputFramebuffer(GLuint framebuffer)
{
    d->outputFramebuffer = framebuffer;
    d->outputFramebufferSet = true;
}

void VolumeRenderer::useDefaultFramebuffer()
{
    d->outputFramebuffer = 0;
    d->outputFramebufferSet = false;
}

GLuint VolumeRenderer::outputFramebuffer() const
{
    if (d->outputFramebufferSet)
        return d->outputFramebuffer;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->defaultFramebufferObject() : 0;
}

void VolumeRenderer::draw()
{
    drawFrame(isPreviewing() ? PreviewFrame : FullFrame);
}

void VolumeRenderer::drawFrame(FrameQuality quality)
{
    if (!glReady("Drawing"))
        return;
    d->frameClock->beginFrame(quality == FullFrame);
    beginFrame(quality, true);
    continueFrame(std::numeric_limits<int>::max());
    d->frameClock->endFrame();
}

void VolumeRenderer::beginSteppedFrame()
{
    if (!glReady("Drawing"))
        return;
    // The cost of a slice depends on the size and on depth of field: a
    // measure from other frames is dropped.
    const FrameInProgress::Kind kind{d->viewportWidth, d->viewportHeight, d->view.depthOfField()};
    d->frame.sizing.beginFrame(kind == d->frame.kind);
    d->frame.kind = kind;
    // A step of its own: clearing the images of a large frame takes a while.
    QElapsedTimer timer;
    timer.start();
    beginFrame(FullFrame, false);
    d->gl->glFinish();
    d->frame.stepped = true;
    d->frame.steps = 1;
    d->frame.longestStepNs = d->frame.workNs = timer.nsecsElapsed();
}

bool VolumeRenderer::drawFrameStep(qint64 budgetNs)
{
    FrameInProgress &f = d->frame;
    if (!f.active || !f.stepped || !glReady("Drawing"))
        return true;
    const int count = f.sizing.next(budgetNs, f.sliceCount - f.slicesDone);
    QElapsedTimer timer;
    timer.start();
    const int before = f.slicesDone;
    const bool done = continueFrame(count);
    // The step's work ends here, not in the next step or at the swap: the
    // event loop runs between steps.
    d->gl->glFinish();
    const qint64 ns = timer.nsecsElapsed();
    const int drawn = f.slicesDone - before;
    f.sizing.record(drawn, ns);
    f.longestStepNs = std::max(f.longestStepNs, ns);
    f.workNs += ns;
    ++f.steps;
    if (done) {
        d->frameClock->recordFullFrame(f.workNs);
        d->lastSteppedFrame = {f.steps, f.longestStepNs, f.workNs};
    }
    return done;
}

bool VolumeRenderer::drawSteppedFrame(qint64 budgetNs)
{
    if (steppedFrameInProgress())
        return drawFrameStep(budgetNs);
    beginSteppedFrame();
    // (Not set up: nothing to go on with.)
    return !steppedFrameInProgress();
}

bool VolumeRenderer::steppedFrameInProgress() const
{
    return d->frame.active && d->frame.stepped;
}

double VolumeRenderer::steppedFrameProgress() const
{
    const FrameInProgress &f = d->frame;
    if (!f.active || f.sliceCount <= 0)
        return 0.0;
    // Depth of field's runs go whole, past what a step asks for; the steps
    // are sized by what they ask.
    const int through = f.dof && !f.slicesFinished
                            ? std::max(f.slicesDone, d->depthOfField->slicesThrough())
                            : f.slicesDone;
    return double(std::min(through, f.sliceCount)) / f.sliceCount;
}

void VolumeRenderer::abandonSteppedFrame()
{
    if (d->frame.active && d->frame.stepped)
        d->frame.active = false;
}

VolumeRenderer::SteppedFrame VolumeRenderer::lastSteppedFrame() const
{
    return d->lastSteppedFrame;
}

void VolumeRenderer::beginFrame(FrameQuality quality, bool inOneGo)
{
    QOpenGLFunctions_3_3_Core &gl = *d->gl;
    const ViewState &view = d->view;
    FrameInProgress &f = d->frame;
    f.active = true;
    f.stepped = false;
    f.quality = quality;
    f.volume = d->volumeLoaded;
    f.slicesDone = 0;
    f.sliceCount = 0;
    f.slicesFinished = !f.volume;
    f.output = outputFramebuffer();
    glstate::Framebuffers bindings(gl);
    glstate::Scissor noScissor(gl, false);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
    {
        glstate::ClearColor background(gl, 140.0f / 255.0f, 143.0f / 255.0f, 203.0f / 255.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    d->modelView = rendermath::cameraModelView(view.distance(), view.orientation(), view.pan());
    d->modelViewProjection = d->projection * d->modelView;
    d->lightVec = rendermath::lightDirection(view.lightAzimuth(), view.lightAngle());
    d->halfVec = rendermath::halfwayVector(d->lightVec, d->modelView);
    f.drawnSlices = 0;
    if (f.volume)
        beginVolume(quality, inOneGo);
}

bool VolumeRenderer::continueFrame(int maxSlices)
{
    FrameInProgress &f = d->frame;
    if (!f.active)
        return true;
    QOpenGLFunctions_3_3_Core &gl = *d->gl;
    const ViewState &view = d->view;
    glstate::Framebuffers bindings(gl);
    glstate::Capability noDepthTest(gl, GL_DEPTH_TEST, false);
    glstate::Scissor noScissor(gl, false);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, f.output);
    if (!f.slicesFinished) {
        const SlicePass::Use use(*d->slices, f.bricks, f.uniforms);
        f.slicesFinished = f.dof ? d->depthOfField->advance(*d->slices, f.stack, maxSlices)
                                 : d->plain->advance(*d->slices, f.stack, maxSlices);
        f.slicesDone =
            f.slicesFinished ? f.sliceCount : std::min(f.sliceCount, f.slicesDone + maxSlices);
        f.drawnSlices += d->slices->drawnSlices();
        if (!f.slicesFinished)
            return false;
        if (f.dof)
            d->depthOfField->finish(f.stack);
        else
            d->plain->finish(f.stack);
    }
    f.active = false;
    // The counts are the last complete frame's, not those of one in steps.
    d->numSlices = f.sliceCount;
    d->numDrawnSlices = f.drawnSlices;

    // Crop handles bring the outline they sit on with them.
    if (view.boundingBox() || (d->volumeLoaded && d->cropHandles))
        d->overlays->drawBoundingBox(d->modelViewProjection * d->shape.model *
                                     cropbox::cubeMatrix(view.crop()));
    if (d->volumeLoaded && d->cropHandles)
        drawCropHandles();
    if (d->volumeLoaded && view.slicePlanesShown())
        drawSlicePlanes();
    if (d->volumeLoaded && d->metaData.oriented)
        drawOrientationMarks();
    if (view.showLight())
        d->overlays->drawLine(d->modelViewProjection, QVector3D(0, 0, 0), d->lightVec,
                              QVector3D(1, 0, 0));

    // Blending leaves alpha below 1 where slices are translucent; a compositing
    // window manager would show the desktop through the window there.
    {
        glstate::ClearColor opaque(gl, 0.0f, 0.0f, 0.0f, 1.0f);
        glstate::ColourMask alphaOnly(gl, false, false, false, true);
        gl.glClear(GL_COLOR_BUFFER_BIT);
    }

    d->lastFrameTime = d->frameTimer.nsecsElapsed();
    d->frameTimer.restart();
    d->lastFrameWasPreview = f.quality == PreviewFrame;
    // The quiet period counts from the end of the last preview too: input
    // that arrived while it was drawn is handled only now.
    if (d->lastFrameWasPreview && d->previewTimer->isActive())
        d->previewTimer->start();
    emit frameDrawn(f.quality);
    return true;
}

void VolumeRenderer::drawCropHandles()
{
    // A square a handle: a stroke as wide as it is long.
    constexpr double half = 4.0;
    QVector<QLineF> squares;
    for (const QPointF &p : cropHandlePixels(cropbox::faceCentres(d->view.crop()))) {
        if (!qIsNaN(p.x()))
            squares << QLineF(p.x() - half + 1.0, p.y(), p.x() + half - 1.0, p.y());
    }
    const QSize viewport(d->viewportWidth, d->viewportHeight);
    d->overlays->drawStrokes(squares, viewport, float(2.0 * half + 2.0), QVector3D(0, 0, 0));
    d->overlays->drawStrokes(squares, viewport, float(2.0 * half), QVector3D(1.0f, 0.6f, 0.1f));
}

void VolumeRenderer::drawSlicePlanes()
{
    const sliceview::Vector through =
        d->view.crosshair().value_or(sliceview::centreOf(d->metaData));
    const QMatrix4x4 cubeToClip = d->modelViewProjection * d->shape.model;
    for (sliceview::Plane plane : sliceview::allPlanes) {
        const QColor c = sliceview::planeColour(plane);
        const QVector3D colour(float(c.redF()), float(c.greenF()), float(c.blueF()));
        const QVector<QVector3D> outline = sliceview::planeOutline(d->metaData, plane, through);
        for (int i = 0; i < outline.size(); ++i)
            d->overlays->drawLine(cubeToClip, outline[i], outline[(i + 1) % outline.size()],
                                  colour);
    }
}

void VolumeRenderer::drawOrientationMarks()
{
    const ViewState &view = d->view;
    const QSize viewport(d->viewportWidth, d->viewportHeight);
    const float stroke = float(std::max(1.5, orientationmarks::letterHeight(viewport) / 7.0));
    // A dark rim under each stroke keeps it readable over any picture.
    const auto draw = [&](const QVector<QLineF> &lines, const QVector3D &colour) {
        d->overlays->drawStrokes(lines, viewport, stroke + 2.0f, QVector3D(0, 0, 0));
        d->overlays->drawStrokes(lines, viewport, stroke, colour);
    };
    if (view.orientationLabels())
        draw(orientationmarks::edgeLetterStrokes(d->modelView, viewport), QVector3D(1, 1, 0.8f));
    if (view.orientationMarker()) {
        // Slicer's colours: R red, A green, S blue.
        for (const orientationmarks::MarkerAxis &axis :
             orientationmarks::markerAxes(d->modelView, viewport)) {
            const QVector3D colour = axis.letter == QLatin1Char('R') ? QVector3D(0.9f, 0.3f, 0.3f)
                                     : axis.letter == QLatin1Char('A')
                                         ? QVector3D(0.3f, 0.85f, 0.3f)
                                         : QVector3D(0.4f, 0.55f, 1.0f);
            draw(axis.strokes, colour);
        }
    }
}

double VolumeRenderer::recentFrameRate() const
{
    return d->frameClock ? d->frameClock->recentRate() : 0.0;
}

qint64 VolumeRenderer::lastFullFrameDrawTime()
{
    if (!d->frameClock)
        return 0;
    if (d->frameClock->pending()) {
        const ContextScope scope(d->context, d->surface);
        if (scope.isCurrent())
            d->frameClock->poll();
    }
    return d->frameClock->lastFullFrameNs();
}

namespace {

// Blocks along each axis whose visible parts are cut separately (64 boxes
// at most, each cut by every slice that reaches it): finer blocks leave out
// more, but on a software rasterizer each polygon costs more than the
// fragments it saves.
constexpr int visibleBlocksPerAxis = 4;
static_assert(visibleBlocksPerAxis * visibleBlocksPerAxis * visibleBlocksPerAxis <= maxMarchBoxes,
              "a march takes every block");
// The share of their hull above which the blocks are drawn as the hull.
constexpr double hullShareForBlocks = 0.7;

// The parts of a level that can be seen, decided again when the window or
// the opacity curve changed.
const QVector<CropBox> &visibleBoxes(GpuVolume &volume, const ViewState &view)
{
    GpuVolume::VisibleParts &parts = volume.visibleParts;
    if (!parts.decided || parts.lower != view.lowerWindow() || parts.upper != view.upperWindow() ||
        parts.curve != view.opacity()) {
        parts.decided = true;
        parts.spaceMapped = false;
        parts.space = emptyspace::SpaceMap();
        parts.lower = view.lowerWindow();
        parts.upper = view.upperWindow();
        parts.curve = view.opacity();
        const emptyspace::Visibility visibility(parts.lower, parts.upper,
                                                opacitycurve::table(parts.curve));
        const emptyspace::CellRanges &ranges = volume.cellRanges;
        const int cells = std::max({ranges.cellsX(), ranges.cellsY(), ranges.cellsZ()});
        parts.seen = emptyspace::seenSpans(ranges, visibility);
        parts.boxes = emptyspace::visibleBoxes(
            ranges, parts.seen, (cells + visibleBlocksPerAxis - 1) / visibleBlocksPerAxis);
        // Where the blocks leave out little of their hull, the hull alone is
        // cheaper: a polygon a slice instead of one a block.
        const CropBox hull = emptyspace::hullOf(parts.boxes);
        if (parts.boxes.size() > 1 &&
            emptyspace::volumeOf(parts.boxes) > hullShareForBlocks * emptyspace::volumeOf({hull}))
            parts.boxes = {hull};
    }
    return parts.boxes;
}

// The distance of each cell from one that can be seen, for the window and
// curve the visible parts were decided for (visibleBoxes first), where
// at least leastShare of the seen cells' hull cannot be seen.
const emptyspace::SpaceMap &spaceMap(GpuVolume &volume, double leastShare)
{
    GpuVolume::VisibleParts &parts = volume.visibleParts;
    if (!parts.spaceMapped) {
        parts.spaceMapped = true;
        parts.space = emptyspace::spaceMap(volume.cellRanges, parts.seen, leastShare);
    }
    return parts.space;
}

// Where a brick's texture lies in the whole volume's texture coordinates
// (texture axes: x along the width, y along the depth, z against the
// height) and its voxel's size in its own; a brick of no size is the whole.
SlicePass::BrickTexture brickTexture(const QOpenGLTexture &texture, const bricklayout::Brick &brick,
                                     const std::array<quint32, 3> &size)
{
    SlicePass::BrickTexture b;
    b.texture = texture.textureId();
    const QVector3D own(float(std::max(texture.width(), 1)), float(std::max(texture.height(), 1)),
                        float(std::max(texture.depth(), 1)));
    b.texel = QVector3D(1.0f, 1.0f, 1.0f) / own;
    if (brick.storedTo == std::array<quint32, 3>{0, 0, 0})
        return b;
    const QVector3D whole{float(size[0]), float(size[2]), float(size[1])};
    // Its first texel in the whole's: the height runs down the texture.
    const QVector3D first(float(brick.storedFrom[0]), float(brick.storedFrom[2]),
                          float(size[1] - brick.storedTo[1]));
    b.scale = whole / own;
    b.offset = -first / own;
    return b;
}

// The box a brick owns in the cube (its samples: low faces in, high faces
// out), its faces on the volume's surface far out; box: its voxels' box.
CubeBox ownedBox(CropBox box, const bricklayout::Brick &brick, const std::array<quint32, 3> &size)
{
    for (size_t a = 0; a < 3; ++a) {
        if (brick.from[a] == 0)
            box.from[a] = -10.0f;
        if (brick.to[a] >= size[a])
            box.to[a] = 10.0f;
    }
    // The first corner holds every low limit, the last every high one.
    const std::array<QVector3D, 8> corners = cropbox::cubeCorners(box);
    return {corners.front(), corners.back()};
}

// The bricks in the order the rays of this projection meet them: from where
// they start (the centre of projection), or the way they all go, which is
// what the projection takes to a point at infinity ahead.
QVector<int> bricksFrontToBack(const QVector<bricklayout::Brick> &bricks,
                               const QMatrix4x4 &sliceProjection, const QMatrix4x4 &inverseSlicing,
                               const std::array<quint32, 3> &size)
{
    const QVector4D eye = cropbox::fileFractions(
        inverseSlicing * (sliceProjection.inverted() * QVector4D(0.0f, 0.0f, 1.0f, 0.0f)));
    const bool parallel = std::fabs(eye.w()) <= 1e-6f * eye.toVector3D().length();
    std::array<double, 3> at;
    for (int a = 0; a < 3; ++a)
        at[size_t(a)] = parallel ? double(eye[a]) : double(eye[a] / eye.w()) * size[size_t(a)];
    return bricklayout::frontToBack(bricks, at, parallel);
}

} // namespace

void VolumeRenderer::beginVolume(FrameQuality quality, bool inOneGo)
{
    const ViewState &view = d->view;
    if (!view.fixSlicingMatrix())
        d->slicingModelView = d->modelView;
    // Fixed planes stay where they were; positions follow the current camera.
    const QMatrix4x4 sliceProjection =
        view.fixSlicingMatrix() ? d->projection * d->modelView * d->slicingModelView.inverted()
                                : d->projection;

    // The unit cube, made the volume's box and cut to the crop box, is what
    // is sliced; texture coordinates still come from the whole cube.
    const QMatrix4x4 slicingModel = d->slicingModelView * d->shape.model;
    const QMatrix4x4 inverseModel = slicingModel.inverted();
    QVector3D min, max;
    const QVector<QVector3D> corners =
        d->box.transformedCorners(slicingModel * cropbox::cubeMatrix(view.crop()), min, max);
    // Clipped in front of the focal plane, the stack ends there and the
    // plane, now its nearest, is in focus.
    float focalPlane = view.focalPlane();
    if (view.clipPlane()) {
        max.setZ(max.z() - (max.z() - min.z()) * focalPlane);
        focalPlane = 0.0f;
    }
    const float range = std::max(max.z() - min.z(), 0.0f);
    const bool preview = quality == PreviewFrame;
    // The finest spacing the view allows fits the ring (about 1,730 planes
    // across the diagonal); the limit keeps a frame from reusing its slots
    // whatever the spacing.
    const rendermath::SlicePlan full =
        rendermath::planSlices(range, view.sliceSpacing(), sliceRingSize);
    const rendermath::SlicePlan plan =
        preview ? rendermath::planSlices(range, rendermath::previewSpacing(view.sliceSpacing()),
                                         sliceRingSize)
                : full;
    const int divisor =
        preview ? rendermath::previewDivisor(d->viewportWidth, d->viewportHeight) : 1;

    FrameInProgress &f = d->frame;
    SlicePass::Uniforms &uniforms = f.uniforms;
    uniforms = SlicePass::Uniforms();
    uniforms.projection = sliceProjection;
    uniforms.inverseSlicing = inverseModel;
    uniforms.lowerWindow = view.lowerWindow();
    uniforms.upperWindow = view.upperWindow();
    uniforms.light = d->lightVec;
    uniforms.halfway = d->halfVec;
    uniforms.opacityExponent = rendermath::opacityExponent(plan.step);
    uniforms.transformGradient = d->shape.transformGradient;
    uniforms.gradient = d->shape.gradient;
    // Previews draw the coarser level where there is one.
    GpuVolume &drawn = preview && !d->preview.isEmpty() ? d->preview : d->shown;
    const VolumeMetaData &shown = drawn.record;
    cropbox::textureRange(view.crop(), {shown.width, shown.height, shown.depth},
                          uniforms.textureMin, uniforms.textureMax);
    const bool dof = view.depthOfField() && d->depthOfField->hasFramebuffers();
    uniforms.maxColour = dof ? std::numeric_limits<float>::max() : 1.0f;
    // A new colour map or curve is a new table: the volume's texture stays
    // as it is. A coloured curve's colours win over the map.
    const bool curveColours = opacitycurve::isColoured(view.opacity());
    const QString colourMap = curveColours ? QString() : view.colourMap();
    if (d->slicesColourMap != colourMap || (curveColours && d->slicesOpacity != view.opacity())) {
        if (curveColours) {
            d->slices->setColourTable(opacitycurve::colourTable(view.opacity()));
        } else if (const colourmaps::ColourMap *map = colourmaps::ofName(colourMap)) {
            d->slices->setColourTable(colourmaps::table(*map));
        }
        d->slicesColourMap = colourMap;
    }
    if (d->slicesOpacity != view.opacity()) {
        d->slices->setOpacityTable(opacitycurve::table(view.opacity()));
        d->slicesOpacity = view.opacity();
    }
    uniforms.coloursByWindow = curveColours;
    const QOpenGLTexture &first = *drawn.textures.front();
    uniforms.gradientsOnTheFly = first.format() == compactVolumeTextureFormat;
    uniforms.tables = curveColours || colourMap != QLatin1String(colourmaps::defaultName) ||
                      d->slicesOpacity != opacitycurve::ramp();
    const std::array<quint32, 3> size{shown.width, shown.height, shown.depth};
    f.bricks.clear();
    for (size_t i = 0; i < drawn.textures.size(); ++i)
        f.bricks.append(brickTexture(*drawn.textures[i], drawn.bricks.value(int(i)), size));
    DepthOfFieldPass::Frame &stack = f.stack;
    stack = DepthOfFieldPass::Frame();
    stack.corners = corners;
    const bool skipping = d->capabilities.skipEmptySpace && drawn.cellRanges.isConsistent();
    const bool bricked = drawn.bricks.size() > 1;
    // A volume in bricks is cut brick by brick (each part samples its
    // brick's texture), whether or not empty space is left out.
    stack.skipping = skipping || bricked;
    if (stack.skipping) {
        const QVector<CropBox> visible =
            skipping ? visibleBoxes(drawn, view) : QVector<CropBox>{CropBox()};
        const QVector<bricklayout::Brick> whole{bricklayout::Brick()};
        const QVector<bricklayout::Brick> &bricks = bricked ? drawn.bricks : whole;
        for (int b = 0; b < bricks.size(); ++b) {
            const std::optional<CropBox> brickBox =
                bricked
                    ? std::optional<CropBox>(cropbox::ofVoxels(bricks[b].from, bricks[b].to, size))
                    : std::nullopt;
            if (bricked)
                stack.ownedBoxes.append(ownedBox(*brickBox, bricks[b], size));
            for (const CropBox &box : visible) {
                const std::optional<CropBox> inBrick =
                    brickBox ? cropbox::intersection(box, *brickBox) : std::optional<CropBox>(box);
                const std::optional<CropBox> part =
                    inBrick ? emptyspace::drawnPart(*inBrick, view.crop(), size) : std::nullopt;
                if (!part)
                    continue;
                QVector<QVector3D> boxCorners;
                for (const QVector3D &c : cropbox::cubeCorners(*part))
                    boxCorners.append(slicingModel.map(c));
                stack.parts.append(slicepolygon::part(std::move(boxCorners), b));
            }
        }
    }
    stack.sliceProjection = sliceProjection;
    stack.inverseSlicing = inverseModel;
    stack.plan = plan;
    stack.minZ = min.z();
    stack.maxZ = max.z();
    stack.divisor = divisor;
    // A volume in bricks is marched brick by brick, in the order rays meet them.
    stack.marchable = d->capabilities.marchRays;
    if (bricked && stack.marchable)
        stack.brickOrder = bricksFrontToBack(drawn.bricks, sliceProjection, inverseModel, size);
    stack.inOneGo = inOneGo;
    stack.output = f.output;
    stack.width = d->viewportWidth;
    stack.height = d->viewportHeight;
    stack.stop = d->frameStopCheck;
    f.sliceCount = plan.count;
    f.dof = dof;
    glstate::Framebuffers bindings(*d->gl);
    glstate::Scissor noScissor(*d->gl, false);
    if (dof) {
        stack.projection = d->projection;
        stack.focalPlane = focalPlane;
        stack.blurAmount = view.blur();
        stack.blurScale = rendermath::blurScaleForStep(plan.step, full.step);
        d->depthOfField->begin(stack);
        uniforms.march = d->depthOfField->marching();
        uniforms.dof = uniforms.march;
    } else {
        d->plain->begin(stack);
        uniforms.march = d->plain->marching();
    }
    // Where much of what the rays cross cannot be seen, they jump over it
    // (not in depth of field's runs: each too short for it to pay).
    if (uniforms.march && !uniforms.dof && skipping) {
        const emptyspace::SpaceMap &space = spaceMap(drawn, d->capabilities.spaceSkipShare);
        if (!space.isEmpty()) {
            d->slices->setSpaceMap(space);
            uniforms.skipSpace = true;
        }
    }
}
