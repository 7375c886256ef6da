#include "renderer/viewsettings.h"

#include "renderer/volumerenderer.h"
#include "volume/volumeformats.h"

#include <QLocale>

#include <algorithm>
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

void resetView(VolumeRenderer &renderer)
{
    renderer.setRotation(0.0f, 0.0f);
    renderer.setDistance(viewsetting::distance.defaultValue);
    renderer.setLightParameters(viewsetting::lightAzimuth, viewsetting::lightAngle.defaultValue);
}

void showStandardView(VolumeRenderer &renderer, StandardView view)
{
    // The modelview turns about x first, then y: +90 about x brings the top
    // face to the eye, -90 about y the right one.
    switch (view) {
    case StandardView::Front:
        renderer.setRotation(0.0f, 0.0f);
        break;
    case StandardView::Side:
        renderer.setRotation(0.0f, -90.0f);
        break;
    case StandardView::Top:
        renderer.setRotation(90.0f, 0.0f);
        break;
    }
}

ViewSettings viewSettingsOf(const VolumeRenderer &renderer)
{
    ViewSettings view;
    view.distance = renderer.distance();
    view.rotation = qMakePair(renderer.xRot(), renderer.yRot());
    view.light = qMakePair(renderer.lightAzimuth(), renderer.lightAngle());
    view.sliceSpacing = renderer.sliceDelta();
    view.window = qMakePair(renderer.lowerWindowLimit(), renderer.upperWindowLimit());
    view.orthographic = renderer.projectionType() == VolumeRenderer::Orthographic;
    view.noDepthOfField = !renderer.applyDOF();
    if (renderer.applyDOF()) {
        view.focalPlane = renderer.focalPlane();
        view.blur = renderer.blurAmount();
    }
    view.noSmoothing = !renderer.smoothVolume();
    if (renderer.smoothVolume())
        view.sigma = renderer.gaussianSigma();
    view.noBoundingBox = !renderer.renderBoundingBox();
    view.showLight = renderer.showLightDirection();
    view.noAspect = !renderer.physicalProportions();
    return view;
}

QString shortestDecimal(float value)
{
    for (int digits = 1; digits < 9; ++digits) {
        const QString text = QString::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            return QString::number(text.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return QString::number(double(value), 'g', 9);
}

namespace {

QString option(const char *name, const QString &value)
{
    // "=" keeps a negative value from reading as an option of its own.
    return QStringLiteral("--%1=%2").arg(QLatin1String(name), value);
}

QString pairText(const QPair<float, float> &pair)
{
    return shortestDecimal(pair.first) + QLatin1Char(',') + shortestDecimal(pair.second);
}

} // namespace

QStringList viewSettingsArguments(const ViewSettings &view)
{
    using namespace viewsetting;
    QStringList arguments;
    if (view.distance)
        arguments << option(distance.name, shortestDecimal(*view.distance));
    if (view.rotation)
        arguments << option("rotation", pairText(*view.rotation));
    if (view.light)
        arguments << option(lightAngle.name, pairText(*view.light));
    auto ranged = [&](const ViewSettingRange &setting, const std::optional<float> &value) {
        if (value && *value != setting.defaultValue)
            arguments << option(setting.name, shortestDecimal(*value));
    };
    ranged(sliceSpacing, view.sliceSpacing);
    if (view.window && *view.window != qMakePair(windowLimit.low, windowLimit.high))
        arguments << option(windowLimit.name, pairText(*view.window));
    if (view.windowValues) {
        arguments << option("window-values",
                            QString::number(view.windowValues->first, 'g', 17) + QLatin1Char(',') +
                                QString::number(view.windowValues->second, 'g', 17));
    }
    ranged(focalPlane, view.focalPlane);
    ranged(blurAmount, view.blur);
    ranged(gaussianSigma, view.sigma);
    const std::pair<bool, const char *> flags[] = {
        {view.orthographic, "--orthographic"}, {view.noDepthOfField, "--no-dof"},
        {view.noSmoothing, "--no-smoothing"},  {view.noBoundingBox, "--no-bounding-box"},
        {view.showLight, "--show-light"},      {view.noAspect, "--no-aspect"},
        {view.noPreview, "--no-preview"},
    };
    for (const auto &[set, flag] : flags) {
        if (set)
            arguments << QLatin1String(flag);
    }
    return arguments;
}

QString shellQuoted(const QString &argument)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-");
    const bool quote =
        argument.isEmpty() ||
        std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return !plain.contains(c); });
    if (!quote)
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
