// Parameters of the renderer: construction, accessors, setters and projection.

#include "renderer/volumerenderer.h"

#include "renderer/rendermath.h"
#include "renderer/viewsettings.h"
#include "renderer/volumerenderer_p.h"

#include <QDebug>
#include <QTimer>

#include <cmath>

// The shader sources are compiled into this library; a static library's
// resources must be registered by hand.
static void registerShaderSources()
{
    Q_INIT_RESOURCE(shaders);
}

VolumeRendererPrivate::VolumeRendererPrivate(VolumeRenderer *renderer)
    : loader(new VolumeLoader(renderer))
    , previewTimer(new QTimer(renderer))
{
    previewTimer->setObjectName(QStringLiteral("previewTimer"));
    previewTimer->setSingleShot(true);
    previewTimer->setInterval(VolumeRenderer::previewQuietMs);
}

VolumeRendererPrivate::~VolumeRendererPrivate() = default;

VolumeRenderer::VolumeRenderer()
    : QObject(nullptr)
    , d(new VolumeRendererPrivate(this))
{
    registerShaderSources();
    connect(d->previewTimer, &QTimer::timeout, this, &VolumeRenderer::quietAfterInteraction);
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
    d->projection = rendermath::projectionMatrix(d->projectionType == Orthographic,
                                                 d->viewportWidth, d->viewportHeight);
}

float VolumeRenderer::xRot() const
{
    return d->xRot;
}
float VolumeRenderer::yRot() const
{
    return d->yRot;
}
float VolumeRenderer::distance() const
{
    return d->distance;
}
float VolumeRenderer::lightAzimuth() const
{
    return d->lightAzimuth;
}
float VolumeRenderer::lightAngle() const
{
    return d->lightAngle;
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
    return d->sliceDelta;
}
float VolumeRenderer::lowerWindowLimit() const
{
    return d->lowerWindowLimit;
}
float VolumeRenderer::upperWindowLimit() const
{
    return d->upperWindowLimit;
}
float VolumeRenderer::focalPlane() const
{
    return d->focalPlane;
}
float VolumeRenderer::blurAmount() const
{
    return d->blurAmount;
}
float VolumeRenderer::gaussianSigma() const
{
    return d->gaussianSigma;
}
bool VolumeRenderer::applyDOF() const
{
    return d->applyDOF;
}
bool VolumeRenderer::renderBoundingBox() const
{
    return d->renderBoundingBox;
}
bool VolumeRenderer::showLightDirection() const
{
    return d->showLightDirection;
}
bool VolumeRenderer::smoothVolume() const
{
    return d->smoothVolume;
}
bool VolumeRenderer::fixSlicingMatrix() const
{
    return d->fixSlicingMatrix;
}
bool VolumeRenderer::physicalProportions() const
{
    return d->physicalProportions;
}
bool VolumeRenderer::fastPreview() const
{
    return d->fastPreview;
}
QVector3D VolumeRenderer::volumeExtent() const
{
    return d->shape.extent;
}
bool VolumeRenderer::isPreviewing() const
{
    return d->fastPreview && d->previewTimer->isActive();
}
bool VolumeRenderer::lastFrameWasPreview() const
{
    return d->lastFrameWasPreview;
}
VolumeRenderer::ProjectionType VolumeRenderer::projectionType() const
{
    return d->projectionType;
}
QMatrix4x4 VolumeRenderer::projection() const
{
    return d->projection;
}

void VolumeRenderer::setViewportSize(int width, int height)
{
    const bool changed = width != d->viewportWidth || height != d->viewportHeight;
    d->viewportWidth = width;
    d->viewportHeight = height;
    if (changed)
        updateShape(false); // how thin a side may be drawn depends on the size
}

void VolumeRenderer::setLightParameters(float azimuth, float angle)
{
    if (!std::isfinite(azimuth) || !std::isfinite(angle)) {
        qWarning() << "Ignoring non-finite light direction" << azimuth << angle;
        return;
    }
    d->lightAzimuth = azimuth;
    d->lightAngle = viewsetting::lightAngle.clamp(angle);
    d->lightAzimuth = rendermath::wrapDegrees(d->lightAzimuth);
    emit lightParamsChanged(d->lightAzimuth, d->lightAngle);
    emit requestDraw();
}

void VolumeRenderer::lightDelta(float azimuth, float angle)
{
    setLightParameters(d->lightAzimuth + azimuth, d->lightAngle + angle);
}

void VolumeRenderer::setRotation(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        qWarning() << "Ignoring non-finite rotation" << x << y;
        return;
    }
    d->xRot = rendermath::wrapDegrees(x);
    d->yRot = rendermath::wrapDegrees(y);
    emit rotationChanged(d->xRot, d->yRot);
    emit requestDraw();
}

void VolumeRenderer::rotationDelta(float x, float y)
{
    setRotation(d->xRot + x, d->yRot + y);
}

void VolumeRenderer::setDistance(float distance)
{
    if (!std::isfinite(distance)) {
        qWarning() << "Ignoring non-finite distance" << distance;
        return;
    }
    d->distance = viewsetting::distance.clamp(distance);
    emit distanceChanged(d->distance);
    emit requestDraw();
}

void VolumeRenderer::distanceDelta(float delta)
{
    setDistance(d->distance + delta);
}

void VolumeRenderer::setRenderBoundingBox(bool b)
{
    d->renderBoundingBox = b;
    emit requestDraw();
}

void VolumeRenderer::setFixSlicingMatrix(bool b)
{
    d->fixSlicingMatrix = b;
    emit requestDraw();
}

void VolumeRenderer::setShowLightDirection(bool b)
{
    d->showLightDirection = b;
    emit requestDraw();
}

void VolumeRenderer::setSliceDelta(float sliceDelta)
{
    d->sliceDelta = sliceDelta;
    d->sliceLimitWarned = false;
    emit requestDraw();
}

void VolumeRenderer::setProjectionType(ProjectionType pt)
{
    d->projectionType = pt;
    updateProjection();
    emit requestDraw();
}

void VolumeRenderer::setLowerWindowLimit(float w)
{
    d->lowerWindowLimit = w;
    emit requestDraw();
}

void VolumeRenderer::setUpperWindowLimit(float w)
{
    d->upperWindowLimit = w;
    emit requestDraw();
}

void VolumeRenderer::setSmoothVolume(bool b)
{
    d->smoothVolume = b;
    reloadForSmoothing();
}

void VolumeRenderer::setGaussianSigma(float s)
{
    // A Gaussian needs a positive, finite sigma; anything else would give
    // non-finite weights.
    if (!(s > 0.0f) || !std::isfinite(s)) {
        qWarning() << "Ignoring Gaussian sigma" << s << "- it must be a positive number";
        return;
    }
    d->gaussianSigma = s;
    reloadForSmoothing();
}

void VolumeRenderer::reloadForSmoothing()
{
    d->lastReloadFailed = false;
    if (!d->volumeLoaded)
        return;
    qDebug() << "Smoothing change requires reload...";
    // The metadata file is not read again. On failure the new value stays and
    // so does the previous texture.
    d->lastReloadFailed = !loadVolume(VolumeMetaData(d->metaData));
}

bool VolumeRenderer::lastReloadFailed() const
{
    return d->lastReloadFailed;
}

void VolumeRenderer::setPhysicalProportions(bool on)
{
    d->physicalProportions = on;
    updateShape(false);
    emit requestDraw();
}

void VolumeRenderer::updateShape(bool warn)
{
    const VolumeMetaData &m = d->metaData;
    d->shape = rendermath::volumeShape(
        m.width, m.height, m.depth, m.aspectX, m.aspectY, m.aspectZ, d->physicalProportions,
        rendermath::minimumSideFor(d->viewportWidth, d->viewportHeight));
    if (warn && d->shape.badAspect) {
        qWarning() << "Volume aspect" << m.aspectX << m.aspectY << m.aspectZ
                   << "has values that are zero, negative or not finite; they count as 1";
    }
}

void VolumeRenderer::setFastPreview(bool on)
{
    d->fastPreview = on;
    if (!on && d->previewTimer->isActive()) {
        d->previewTimer->stop();
        quietAfterInteraction();
    }
}

void VolumeRenderer::noteInteraction()
{
    if (!d->fastPreview)
        return;
    d->previewTimer->start();
}

void VolumeRenderer::quietAfterInteraction()
{
    // The last frame may have been a preview: the full one replaces it.
    if (d->lastFrameWasPreview)
        emit requestDraw();
}

void VolumeRenderer::setApplyDOF(bool v)
{
    d->applyDOF = v;
    emit requestDraw();
}

void VolumeRenderer::setFocalPlane(float f)
{
    d->focalPlane = f;
    emit requestDraw();
}

void VolumeRenderer::setBlurAmount(float r)
{
    d->blurAmount = r;
    emit requestDraw();
}
