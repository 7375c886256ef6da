#include "renderer/viewsettings.h"

#include "renderer/volumerenderer.h"
#include "volume/volumeformats.h"

#include <cmath>

int ViewSettingRange::toSlider(float value) const
{
    const double position = inverse ? 1.0 / double(value) : double(value) * sliderScale;
    return int(std::lround(position));
}

float ViewSettingRange::fromSlider(int position) const
{
    return inverse ? 1.0f / float(position) : float(position) / float(sliderScale);
}

namespace viewsetting {

QVector<const ViewSettingRange *> all()
{
    return {&distance,   &lightAngle, &sliceSpacing, &windowLimit,
            &focalPlane, &blurAmount, &gaussianSigma};
}

} // namespace viewsetting

void applyViewSettings(const ViewSettings &view, VolumeRenderer &renderer)
{
    if (view.distance)
        renderer.setDistance(*view.distance);
    if (view.rotation)
        renderer.setRotation(view.rotation->first, view.rotation->second);
    if (view.light)
        renderer.setLightParameters(view.light->first, view.light->second);
    if (view.sliceSpacing)
        renderer.setSliceDelta(*view.sliceSpacing);
    if (view.window) {
        renderer.setLowerWindowLimit(view.window->first);
        renderer.setUpperWindowLimit(view.window->second);
    }
    if (view.orthographic)
        renderer.setProjectionType(VolumeRenderer::Orthographic);
    if (view.noDepthOfField)
        renderer.setApplyDOF(false);
    if (view.focalPlane)
        renderer.setFocalPlane(*view.focalPlane);
    if (view.blur)
        renderer.setBlurAmount(*view.blur);
    if (view.noSmoothing)
        renderer.setSmoothVolume(false);
    if (view.sigma)
        renderer.setGaussianSigma(*view.sigma);
    if (view.noBoundingBox)
        renderer.setRenderBoundingBox(false);
    if (view.showLight)
        renderer.setShowLightDirection(true);
    if (view.noAspect)
        renderer.setPhysicalProportions(false);
    if (view.noPreview)
        renderer.setFastPreview(false);
}

bool applyWindowValues(const ViewSettings &view, VolumeRenderer &renderer)
{
    if (!view.windowValues)
        return false;
    const QPair<double, double> window = windowForValues(
        renderer.metaData().values, view.windowValues->first, view.windowValues->second);
    renderer.setLowerWindowLimit(float(window.first));
    renderer.setUpperWindowLimit(float(window.second));
    return true;
}
