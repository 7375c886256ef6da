// Parameters of the renderer: construction, accessors, setters and projection.

#include "renderer/volumerenderer.h"

#include "renderer/cropbox.h"
#include "renderer/rendermath.h"
#include "renderer/volumeloadjob.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QLineF>
#include <QTimer>
#include <QVector4D>

#include <utility>

// The shader sources are compiled into this library; a static library's
// resources must be registered by hand.
static void registerShaderSources()
{
    // The macro declares a function of its own and does not work inside a namespace, hence this
    // free function at file scope.
    Q_INIT_RESOURCE(shaders);
}

// The renderer's QObject part is already constructed when this runs, so it can be the timer's
// parent. The timer is therefore deleted by the QObject destructor, after the renderer's own
// destructor has deleted this object.
VolumeRendererPrivate::VolumeRendererPrivate(VolumeRenderer *renderer,
                                             const RendererCapabilities &capabilities)
    : loader(new VolumeLoader(renderer))
    , capabilities(capabilities)
    , previewTimer(new QTimer(renderer))
{
    previewTimer->setObjectName(QStringLiteral("previewTimer"));
    // A single shot that noteInteraction restarts: it fires once, previewQuietMs after the last
    // interaction, however many came before.
    previewTimer->setSingleShot(true);
    previewTimer->setInterval(VolumeRenderer::previewQuietMs);
}

VolumeRendererPrivate::~VolumeRendererPrivate() = default;

VolumeRenderer::VolumeRenderer(const RendererCapabilities &capabilities)
    : QObject(nullptr)
    , d(new VolumeRendererPrivate(this, capabilities))
{
    registerShaderSources();
    connect(d->previewTimer, &QTimer::timeout, this, &VolumeRenderer::quietAfterInteraction);
    // Whatever asks for a new picture makes a frame in steps out of date.
    connect(this, &VolumeRenderer::requestDraw, this, &VolumeRenderer::abandonSteppedFrame);
}

VolumeRenderer::~VolumeRenderer()
{
    delete d;
}

QString VolumeRenderer::errorMessage() const
{
    return m_errorMessage;
}

VolumeMetaData VolumeRenderer::metaData() const
{
    return d->metaData;
}

void VolumeRenderer::updateProjection()
{
    // The cached matrix is what panBy, zoomAt and cropHandlePixels work with. setViewState
    // rebuilds it before it emits its signals, so a slot that asks for the projection gets the one
    // that fits the new state.
    d->projection =
        rendermath::projectionMatrix(d->view.projection() == ViewState::Projection::Orthographic,
                                     d->viewportWidth, d->viewportHeight);
}

const ViewState &VolumeRenderer::viewState() const
{
    return d->view;
}

// The one place where a changed view takes effect: the new state is stored, then compared field by
// field with the old one, and only the differences have consequences. Setting an equal state does
// nothing. The order matters: derived values (projection, shape) first, then the signals, then a
// reload, and the request to draw last.
void VolumeRenderer::setViewState(const ViewState &state)
{
    // The new state is in place before any signal goes out, so that slots reading the accessors
    // see the new values. The old state lives on as a copy for the comparisons.
    const ViewState old = std::exchange(d->view, state);
    if (old.projection() != state.projection())
        updateProjection();
    // False, because the switch concerns the view and not the volume: a bad aspect is not reported
    // again.
    if (old.physicalProportions() != state.physicalProportions())
        updateShape(false);
    // With the preview switched off nothing should wait for the quiet time any more, so the timer
    // is stopped and what its timeout would have done is done now: a preview on screen is replaced
    // by the full picture.
    if (old.fastPreview() && !state.fastPreview() && d->previewTimer->isActive()) {
        d->previewTimer->stop();
        quietAfterInteraction();
    }
    if (old.distance() != state.distance())
        emit distanceChanged(state.distance());
    if (old.orientation() != state.orientation() || old.pan() != state.pan())
        emit cameraChanged();
    if (old.lightAzimuth() != state.lightAzimuth() || old.lightAngle() != state.lightAngle())
        emit lightParamsChanged(state.lightAzimuth(), state.lightAngle());
    if (old.crop() != state.crop())
        emit cropChanged();
    // Any change of the smoothing values prepares the volume again, sigma
    // also while smoothing is off (the window's controls avoid that load).
    if (old.smoothing() != state.smoothing() || old.sigma() != state.sigma())
        reloadForSmoothing();
    // Smoothing alone changes the picture only once the volume is prepared
    // again, which draws it.
    ViewState smoothedAsBefore = state;
    // This copy gets the old values of whatever does not show in the picture, and what still
    // differs from the old state calls for a draw. If sigma alone goes from 1 to 2, the copy
    // equals the old state and nothing is requested here; if the light moved as well, the copy
    // differs and a draw is requested.
    smoothedAsBefore.setSmoothing(old.smoothing());
    smoothedAsBefore.setSigma(old.sigma());
    // The slice views' layout and crosshair show in the picture only as the
    // planes' outlines.
    if (!old.slicePlanesShown() && !state.slicePlanesShown()) {
        // Skipped when the planes were shown before or are shown now, so that hiding them redraws
        // too.
        smoothedAsBefore.setLayout(old.layout());
        smoothedAsBefore.setCrosshair(old.crosshair());
        smoothedAsBefore.setSlicePlanes(old.slicePlanes());
    }
    if (smoothedAsBefore != old)
        emit requestDraw();
}

QQuaternion VolumeRenderer::orientation() const
{
    return d->view.orientation();
}
QVector2D VolumeRenderer::pan() const
{
    return d->view.pan();
}
float VolumeRenderer::distance() const
{
    return d->view.distance();
}
float VolumeRenderer::lightAzimuth() const
{
    return d->view.lightAzimuth();
}
float VolumeRenderer::lightAngle() const
{
    return d->view.lightAngle();
}
int VolumeRenderer::viewportWidth() const
{
    return d->viewportWidth;
}
int VolumeRenderer::viewportHeight() const
{
    return d->viewportHeight;
}
int VolumeRenderer::numSlices() const
{
    return d->numSlices;
}
int VolumeRenderer::numDrawnSlices() const
{
    return d->numDrawnSlices;
}
qint64 VolumeRenderer::lastFrameTime() const
{
    return d->lastFrameTime;
}
float VolumeRenderer::sliceDelta() const
{
    return d->view.sliceSpacing();
}
float VolumeRenderer::lowerWindowLimit() const
{
    return d->view.lowerWindow();
}
float VolumeRenderer::upperWindowLimit() const
{
    return d->view.upperWindow();
}
float VolumeRenderer::focalPlane() const
{
    return d->view.focalPlane();
}
float VolumeRenderer::blurAmount() const
{
    return d->view.blur();
}
float VolumeRenderer::gaussianSigma() const
{
    return d->view.sigma();
}
bool VolumeRenderer::applyDOF() const
{
    return d->view.depthOfField();
}
bool VolumeRenderer::renderBoundingBox() const
{
    return d->view.boundingBox();
}
bool VolumeRenderer::showLightDirection() const
{
    return d->view.showLight();
}
bool VolumeRenderer::smoothVolume() const
{
    return d->view.smoothing();
}
bool VolumeRenderer::fixSlicingMatrix() const
{
    return d->view.fixSlicingMatrix();
}
bool VolumeRenderer::physicalProportions() const
{
    return d->view.physicalProportions();
}
bool VolumeRenderer::fastPreview() const
{
    return d->view.fastPreview();
}
QVector3D VolumeRenderer::volumeExtent() const
{
    return d->shape.extent;
}
bool VolumeRenderer::isPreviewing() const
{
    // True from an interaction until the quiet time has passed. lastFrameWasPreview tells of the
    // frame already drawn instead, and the two differ between the timeout and the next frame.
    return d->view.fastPreview() && d->previewTimer->isActive();
}
bool VolumeRenderer::lastFrameWasPreview() const
{
    return d->lastFrameWasPreview;
}
VolumeRenderer::ProjectionType VolumeRenderer::projectionType() const
{
    return d->view.projection() == ViewState::Projection::Orthographic ? Orthographic : Perspective;
}
QMatrix4x4 VolumeRenderer::projection() const
{
    return d->projection;
}

void VolumeRenderer::setViewportSize(int width, int height)
{
    // Compared before the members are overwritten, and updateShape is called after, since it reads
    // the new size from them.
    const bool changed = width != d->viewportWidth || height != d->viewportHeight;
    d->viewportWidth = width;
    d->viewportHeight = height;
    if (changed)
        updateShape(false); // how thin a side may be drawn depends on the size
}

// The slots below are the renderer's public face on the view state: each
// changes one field through setViewState, so that what follows a change
// (signals, reloads, the projection) happens in one place.
namespace {

// Applies set to a copy of the renderer's state; false (nothing changes) when
// set refuses its value.
template <typename Set>
bool changeView(VolumeRenderer &renderer, Set set)
{
    // The setter works on a copy, so a refused value leaves the renderer's state as it was, with
    // no signal and no draw. True means the value was accepted, not that it differed from the old
    // one.
    ViewState next = renderer.viewState();
    if (!set(next))
        return false;
    renderer.setViewState(next);
    return true;
}

} // namespace

void VolumeRenderer::setLightParameters(float azimuth, float angle)
{
    // Both angles go in together: one signal for the pair, and a refusal drops both.
    if (!changeView(*this, [&](ViewState &s) { return s.setLight(azimuth, angle); }))
        qWarning() << "Ignoring non-finite light direction" << azimuth << angle;
}

void VolumeRenderer::lightDelta(float azimuth, float angle)
{
    setLightParameters(lightAzimuth() + azimuth, lightAngle() + angle);
}

void VolumeRenderer::setRotation(float x, float y)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setRotation(x, y); }))
        qWarning() << "Ignoring non-finite rotation" << x << y;
}

void VolumeRenderer::setOrientation(const QQuaternion &orientation)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setOrientation(orientation); }))
        qWarning() << "Ignoring an orientation that is not a turn" << orientation;
}

void VolumeRenderer::turn(float dx, float dy)
{
    // The turn starts from the current orientation, so dx and dy are the pixels moved since the
    // last call, not since the drag began.
    setOrientation(rendermath::trackballTurn(orientation(), dx, dy, trackballDegreesPerPixel));
}

void VolumeRenderer::turnAboutView(const QVector3D &viewAxis, float degrees)
{
    setOrientation(rendermath::turnAboutView(orientation(), viewAxis, degrees));
}

void VolumeRenderer::setPan(const QVector2D &pan)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setPan(pan); }))
        qWarning() << "Ignoring a pan that is not finite" << pan;
}

void VolumeRenderer::panBy(const QPointF &from, const QPointF &to)
{
    // The point under the cursor at the volume centre's depth follows it.
    const float depth = distance();
    // From a pixel to normalised device coordinates, then to the point in view space at the given
    // depth. Going through the projection matrix makes the same code serve both kinds of
    // projection.
    const auto at = [&](const QPointF &pixel) {
        return rendermath::viewPointAt(
            d->projection, rendermath::ndcOfPixel(pixel, d->viewportWidth, d->viewportHeight),
            depth);
    };
    // The pan grows by the distance between the two points: from x = 0.2 to x = 0.5 adds 0.3. As
    // it adds to the current pan, from must be the cursor's place at the last call; the start of
    // the drag would count earlier movement again.
    setPan(pan() + at(to) - at(from));
}

// Changes the distance and the pan in one state, so that no frame is requested with the new
// distance and the old pan.
void VolumeRenderer::zoomAt(const QPointF &pixel, float newDistance)
{
    const float before = distance();
    ViewState next = d->view;
    if (!next.setDistance(newDistance)) {
        qWarning() << "Ignoring non-finite distance" << newDistance;
        return;
    }
    // Takes the distance back from the state rather than newDistance, so that the pan fits the
    // value the setter stored.
    next.setPan(rendermath::panForZoom(
        d->projection, rendermath::ndcOfPixel(pixel, d->viewportWidth, d->viewportHeight),
        next.pan(), before, next.distance()));
    setViewState(next);
}

void VolumeRenderer::setDistance(float distance)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setDistance(distance); }))
        qWarning() << "Ignoring non-finite distance" << distance;
}

void VolumeRenderer::distanceDelta(float delta)
{
    setDistance(distance() + delta);
}

void VolumeRenderer::setRenderBoundingBox(bool b)
{
    // The comma makes the lambda return true whatever the setter gives back: a switch has no value
    // to refuse, so changeView's result is not looked at.
    changeView(*this, [&](ViewState &s) { return s.setBoundingBox(b), true; });
}

void VolumeRenderer::setFixSlicingMatrix(bool b)
{
    changeView(*this, [&](ViewState &s) { return s.setFixSlicingMatrix(b), true; });
}

void VolumeRenderer::setShowLightDirection(bool b)
{
    changeView(*this, [&](ViewState &s) { return s.setShowLight(b), true; });
}

void VolumeRenderer::setSliceDelta(float sliceDelta)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setSliceSpacing(sliceDelta); }))
        qWarning() << "Ignoring non-finite slice spacing" << sliceDelta;
}

void VolumeRenderer::setProjectionType(ProjectionType pt)
{
    const auto projection = pt == Orthographic ? ViewState::Projection::Orthographic
                                               : ViewState::Projection::Perspective;
    changeView(*this, [&](ViewState &s) { return s.setProjection(projection), true; });
}

void VolumeRenderer::setLowerWindowLimit(float w)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setLowerWindow(w); }))
        qWarning() << "Ignoring non-finite window limit" << w;
}

void VolumeRenderer::setUpperWindowLimit(float w)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setUpperWindow(w); }))
        qWarning() << "Ignoring non-finite window limit" << w;
}

void VolumeRenderer::setSmoothVolume(bool b)
{
    // A real change prepares a loaded volume again before this returns; lastReloadFailed() then
    // tells how that went.
    changeView(*this, [&](ViewState &s) { return s.setSmoothing(b), true; });
}

void VolumeRenderer::setGaussianSigma(float s)
{
    if (!changeView(*this, [&](ViewState &state) { return state.setSigma(s); }))
        qWarning() << "Ignoring Gaussian sigma" << s << "- it must be a positive number";
}

// Prepares the volume again with the view's current smoothing values. With more than one frame the
// shown one is requested again, otherwise the volume is loaded from its metadata. That is passed
// as a copy, so writing to the member during the load cannot change the argument.
void VolumeRenderer::reloadForSmoothing()
{
    // Cleared before the early return: without a volume there is nothing to prepare, and an
    // earlier failure must not linger.
    d->lastReloadFailed = false;
    if (!d->volumeLoaded)
        return;
    qDebug() << "Smoothing change requires reload...";
    // The metadata file is not read again. On failure the new value stays and
    // so does the previous texture.
    d->lastReloadFailed = d->frameVoxels.size() > 1 ? !loadNow(frameRequest(d->shownFrame), nullptr)
                                                    : !loadVolume(VolumeMetaData(d->metaData));
}

bool VolumeRenderer::lastReloadFailed() const
{
    return d->lastReloadFailed;
}

void VolumeRenderer::setPhysicalProportions(bool on)
{
    changeView(*this, [&](ViewState &s) { return s.setPhysicalProportions(on), true; });
}

void VolumeRenderer::updateShape(bool warn)
{
    // The level's voxels span the volume's box; their steps are its.
    const VolumeMetaData &m = d->shownRecord();
    // The viewport's size sets how thin a side may get, which is why setViewportSize comes here
    // too. The world placement is passed only for a volume that has an orientation, else null.
    d->shape = rendermath::volumeShape(
        m.width, m.height, m.depth, m.aspectX, m.aspectY, m.aspectZ, d->view.physicalProportions(),
        rendermath::minimumSideFor(d->viewportWidth, d->viewportHeight),
        m.oriented ? &m.world : nullptr);
    // Resizing and switching the proportions pass false, so they do not fill the log with the same
    // warning.
    if (warn && d->shape.badAspect) {
        qWarning() << "Volume aspect" << m.aspectX << m.aspectY << m.aspectZ
                   << "has values that are zero, negative or not finite; they count as 1";
    }
}

bool VolumeRenderer::cropHandlesShown() const
{
    return d->cropHandles;
}

void VolumeRenderer::setCropHandlesShown(bool shown)
{
    if (d->cropHandles == shown)
        return;
    // The handles are not part of the view state, so setViewState does not see this change and the
    // draw is requested here.
    d->cropHandles = shown;
    emit requestDraw();
}

// Returns one pixel per point in the same order, NaN where a point is behind the eye, so that
// callers can index the result by what they passed.
QVector<QPointF> VolumeRenderer::cropHandlePixels(const QVector<QVector3D> &cubePoints) const
{
    // The current view's camera, not the last frame's: a drag may come
    // between frames.
    const ViewState &view = d->view;
    // Applied from right to left: the volume's cube is given its shape, placed before the camera,
    // then projected.
    const QMatrix4x4 toClip =
        d->projection *
        rendermath::cameraModelView(view.distance(), view.orientation(), view.pan()) *
        d->shape.model;
    QVector<QPointF> pixels;
    for (const QVector3D &p : cubePoints) {
        // Dividing by w gives -1 to 1 on both axes, and y is flipped because pixels count
        // downwards. In a viewport of 800 x 600, x/w = 0.5 and y/w = 0.5 land on pixel (600, 150).
        const QVector4D c = toClip * QVector4D(p, 1.0f);
        // Behind the eye a point has no place in the picture.
        pixels << (c.w() > 0.0f ? QPointF((c.x() / c.w() * 0.5 + 0.5) * d->viewportWidth,
                                          (0.5 - c.y() / c.w() * 0.5) * d->viewportHeight)
                                : QPointF(qQNaN(), qQNaN()));
    }
    return pixels;
}

QPointF VolumeRenderer::cropHandlePosition(int face) const
{
    return cropHandlePixels({cropbox::faceCentre(d->view.crop(), face)}).first();
}

int VolumeRenderer::cropHandleAt(const QPointF &pixel, double reach) const
{
    // Handles that are not drawn cannot be picked.
    if (!d->cropHandles || !d->volumeLoaded)
        return -1;
    const QVector<QPointF> pixels = cropHandlePixels(cropbox::faceCentres(d->view.crop()));
    int nearest = -1;
    // Starting at reach makes it the largest distance that still counts, itself included. With a
    // reach of 10, face 1 at 8 pixels and face 3 at 5, face 3 wins; of two at the same distance,
    // the later face does.
    double best = reach;
    for (int face = 0; face < 6; ++face) {
        const double distance = QLineF(pixels[face], pixel).length();
        if (distance <= best) { // NaN (behind the eye) never is
            best = distance;
            nearest = face;
        }
    }
    return nearest;
}

// Moves one face of the crop box by the part of the mouse's movement that runs along the face's
// axis on screen. The face starts from where it is now, so from is the cursor's place at the last
// call, not at the start of the drag.
void VolumeRenderer::dragCropHandle(int face, const QPointF &from, const QPointF &to)
{
    if (face < 0 || face > 5 || !d->volumeLoaded)
        return;
    // The axis's picture near the face: pixels per fraction of the axis.
    constexpr float step = 0.05f;
    const QVector3D centre = cropbox::faceCentre(d->view.crop(), face);
    // Faces come in pairs, two to an axis: 0 and 1 give axis 0, 4 and 5 give axis 2. The short
    // step keeps the measure local, since in perspective the scale varies along the axis.
    const QVector<QPointF> ends =
        cropHandlePixels({centre, centre + cropbox::axisDirection(face / 2) * step});
    // Scaled up to the whole axis: ends 10 pixels apart at a step of 0.05 mean 200 pixels for the
    // full length.
    const QPointF along = (ends[1] - ends[0]) / double(step);
    // The dot product of the movement with this vector, divided by its squared length, is the
    // fraction of the axis to move. With 200 pixels to the axis, 50 pixels along it give 50 * 200
    // / 40000 = 0.25, and movement across it gives 0.
    const double squared = QPointF::dotProduct(along, along);
    // An axis seen end-on (or behind the eye) cannot be dragged along.
    if (!(squared > 1e-6))
        return;
    CropBox box = d->view.crop();
    box.setFace(face, box.face(face) + float(QPointF::dotProduct(to - from, along) / squared));
    ViewState state = d->view;
    // A box the state refuses is dropped without a warning, and the face stays where it was.
    if (state.setCrop(box))
        setViewState(state);
}

void VolumeRenderer::setFastPreview(bool on)
{
    // Switching on starts nothing by itself: previews begin with the next noteInteraction.
    // Switching off during the quiet time is finished by setViewState.
    changeView(*this, [&](ViewState &s) { return s.setFastPreview(on), true; });
}

void VolumeRenderer::noteInteraction()
{
    if (!d->view.fastPreview())
        return;
    // Starting a running timer begins its interval anew, so steady interaction keeps postponing
    // the full picture.
    d->previewTimer->start();
}

// Reached from the timer or from setViewState when the preview is switched off. In both cases the
// timer is no longer active, so isPreviewing() is already false when the draw is requested.
void VolumeRenderer::quietAfterInteraction()
{
    // The last frame may have been a preview: the full one replaces it.
    if (d->lastFrameWasPreview)
        emit requestDraw();
}

void VolumeRenderer::setApplyDOF(bool v)
{
    changeView(*this, [&](ViewState &s) { return s.setDepthOfField(v), true; });
}

void VolumeRenderer::setFocalPlane(float f)
{
    if (!changeView(*this, [&](ViewState &s) { return s.setFocalPlane(f); }))
        qWarning() << "Ignoring non-finite focal plane" << f;
}

void VolumeRenderer::setBlurAmount(float r)
{
    // The blur in use before stays when the new one is refused. An equal value is accepted but
    // causes no draw, as setViewState finds no difference.
    if (!changeView(*this, [&](ViewState &s) { return s.setBlur(r); }))
        qWarning() << "Ignoring non-finite blur" << r;
}
