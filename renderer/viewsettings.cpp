/*
 * Moves view settings between the optional values of a command line, a ViewState and the renderer,
 * in both directions. Settings are laid over a ViewState through its setters; for the renderer,
 * its state is copied out, changed and set back whole. A newly shown volume then gets a preset, a
 * slice spacing and a window in data units. The way back reads a state into settings, leaving
 * several defaults unset, and turns them into option text that a shell can take. Fixed
 * orientations for the six sides come from one table.
 */
#include "renderer/viewsettings.h"

#include "renderer/rendermath.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "volume/volumeformats.h"
#include "volume/volumelevels.h"

#include <QLocale>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <iterator>

// The flags work one way: a set noSmoothing switches smoothing off, an unset one leaves the
// state's choice alone. The setters' results are not looked at, so a value they refuse, such as a
// NaN, leaves that field as it was.
void applyViewSettings(const ViewSettings &view, ViewState &state)
{
    if (view.distance)
        state.setDistance(*view.distance);
    if (view.rotation)
        state.setRotation(view.rotation->first, view.rotation->second);
    // After the rotation, so that an orientation given as well replaces it whole.
    if (view.orientation)
        state.setOrientation(*view.orientation);
    if (view.pan)
        state.setPan(*view.pan);
    if (view.light)
        state.setLight(view.light->first, view.light->second);
    if (view.sliceSpacing)
        state.setSliceSpacing(*view.sliceSpacing);
    if (view.window) {
        state.setLowerWindow(view.window->first);
        state.setUpperWindow(view.window->second);
    }
    if (view.orthographic)
        state.setProjection(ViewState::Projection::Orthographic);
    if (view.noDepthOfField)
        state.setDepthOfField(false);
    if (view.focalPlane)
        state.setFocalPlane(*view.focalPlane);
    if (view.blur)
        state.setBlur(*view.blur);
    if (view.noSmoothing)
        state.setSmoothing(false);
    if (view.sigma)
        state.setSigma(*view.sigma);
    if (view.colourMap)
        state.setColourMap(*view.colourMap);
    if (view.opacity)
        state.setOpacity(*view.opacity);
    if (view.crop)
        state.setCrop(*view.crop);
    if (view.clipPlane)
        state.setClipPlane(true);
    if (view.noBoundingBox)
        state.setBoundingBox(false);
    if (view.noOrientationLabels)
        state.setOrientationLabels(false);
    if (view.noOrientationMarker)
        state.setOrientationMarker(false);
    if (view.showLight)
        state.setShowLight(true);
    if (view.layout)
        state.setLayout(*view.layout);
    if (view.noAspect)
        state.setPhysicalProportions(false);
    if (view.noPreview)
        state.setFastPreview(false);
}

void applyViewSettings(const ViewSettings &view, VolumeRenderer &renderer)
{
    // A copy is changed and then set as one state, so the renderer takes all the settings in a
    // single call.
    ViewState state = renderer.viewState();
    applyViewSettings(view, state);
    renderer.setViewState(state);
}

void setFunction(ViewState &state, const transferpresets::Function &function)
{
    state.setLowerWindow(function.lower);
    state.setUpperWindow(function.upper);
    state.setOpacity(function.curve);
    // A function without a colour map of its own leaves the state's in place.
    if (!function.colourMap.isEmpty())
        state.setColourMap(function.colourMap);
}

transferpresets::Function functionOf(const ViewState &state)
{
    transferpresets::Function f;
    f.lower = state.lowerWindow();
    f.upper = state.upperWindow();
    f.curve = state.opacity();
    f.colourMap = state.colourMap();
    return f;
}

// Neither view.window nor view.sliceSpacing is looked at here: where they were applied before,
// only the keep flags hold them against the volume's own. An asked preset that fits is used even
// with keep.function.
bool applyVolumeDefaults(const ViewSettings &view, KeptSettings keep, VolumeRenderer &renderer,
                         QString *why)
{
    const VolumeMetaData volume = renderer.metaData();
    ViewState state = renderer.viewState();
    bool fitted = true;
    std::optional<transferpresets::Function> function;
    if (view.preset) {
        function = transferpresets::toFunction(*view.preset, volume, why);
        fitted = function.has_value();
    }
    // Reached also when the asked preset did not fit. With keep.function, or when no shipped
    // preset has the default's name, function stays empty and the state keeps its window, curve
    // and colour map.
    if (!function && !keep.function) {
        const QVector<transferpresets::Preset> presets = transferpresets::shipped();
        if (const transferpresets::Preset *p =
                transferpresets::find(presets, transferpresets::defaultName(volume)))
            function = transferpresets::toFunction(*p, volume, nullptr);
    }
    if (function)
        setFunction(state, *function);
    if (!keep.sliceSpacing) {
        // Two slices a voxel of what is drawn: a coarser level's, when shown.
        const VolumeMetaData shown = volumelevels::levelRecord(volume, renderer.shownLevel());
        state.setSliceSpacing(rendermath::defaultSliceSpacing(renderer.volumeExtent(), shown.width,
                                                              shown.height, shown.depth));
    }
    // The state goes in before the data window: applyWindowValues writes to the renderer itself,
    // and setting this copy afterwards would put the copy's limits back.
    renderer.setViewState(state);
    applyWindowValues(view, renderer);
    return fitted;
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

void resetView(ViewState &state)
{
    // A default-constructed state is the source, so the start values are not repeated here.
    // Window, curve, crop, projection and the switches are not copied and stay as they are.
    const ViewState start;
    state.setOrientation(start.orientation());
    state.setPan(start.pan());
    state.setDistance(start.distance());
    state.setLight(start.lightAzimuth(), start.lightAngle());
}

void resetView(VolumeRenderer &renderer)
{
    ViewState state = renderer.viewState();
    resetView(state);
    renderer.setViewState(state);
}

// The table is static, so references to its rows stay valid. standardViewRow indexes it by the
// enum's value: the rows must keep StandardView's order. QT_TRANSLATE_NOOP only marks the labels;
// they are stored untranslated.
const StandardViewRow (&standardViews())[6]
{
    // The display space has x to the patient's left, y superior, z
    // anterior; the modelview turns about y first, then about x.
    static const StandardViewRow rows[6] = {
        {StandardView::Anterior, "anterior", QT_TRANSLATE_NOOP("StandardView", "&Anterior"), '1',
         0.0f, 0.0f},
        {StandardView::Posterior, "posterior", QT_TRANSLATE_NOOP("StandardView", "&Posterior"), '2',
         0.0f, 180.0f},
        {StandardView::Left, "left", QT_TRANSLATE_NOOP("StandardView", "&Left"), '3', 0.0f, -90.0f},
        {StandardView::Right, "right", QT_TRANSLATE_NOOP("StandardView", "&Right"), '4', 0.0f,
         90.0f},
        // From above the face points up: half a turn about y brings it to
        // the back, a quarter about x then up.
        {StandardView::Superior, "superior", QT_TRANSLATE_NOOP("StandardView", "&Superior"), '5',
         90.0f, 180.0f},
        {StandardView::Inferior, "inferior", QT_TRANSLATE_NOOP("StandardView", "&Inferior"), '6',
         -90.0f, 0.0f},
    };
    return rows;
}

const StandardViewRow &standardViewRow(StandardView view)
{
    return standardViews()[int(view)];
}

bool standardViewOfName(const QString &name, StandardView &view)
{
    for (const StandardViewRow &row : standardViews()) {
        // "LEFT" and "3" both give Left; "33" matches no row, and view then keeps its value.
        if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0 ||
            name == QLatin1Char(row.key)) {
            view = row.view;
            return true;
        }
    }
    return false;
}

void showStandardView(VolumeRenderer &renderer, StandardView view)
{
    const StandardViewRow &row = standardViewRow(view);
    renderer.setOrientation(row.orientation());
}

QQuaternion StandardViewRow::orientation() const
{
    return rendermath::orientationOfAngles(xRotation, yRotation);
}

std::optional<StandardView> faceOnView(const VolumeMetaData &m, const QMatrix4x4 &model,
                                       const QQuaternion &orientation)
{
    // Texture axes: x along the width, y along the depth, z along the height.
    const quint32 sides[3] = {m.width, m.depth, m.height};
    // The index of the first axis with one voxel, or 3 when there is none. For width 512, depth
    // 512 and height 1 it is 2, and the modulo below then picks columns 0 and 1.
    const int thin = int(std::find(std::begin(sides), std::end(sides), 1u) - std::begin(sides));
    if (thin == 3)
        return std::nullopt;
    // These two columns span the slice. Their cross product is perpendicular to it however the box
    // is turned, and normalising takes the box's size out of the angle test.
    const QVector3D a = model.column((thin + 1) % 3).toVector3D();
    const QVector3D b = model.column((thin + 2) % 3).toVector3D();
    const QVector3D normal = QVector3D::crossProduct(a, b).normalized();
    const QMatrix4x4 camera = rendermath::cameraModelView(1.0f, orientation);
    // The third row of the camera's rotation is the line of sight. Its dot product with the normal
    // is the cosine of the angle between them: 0 when edge-on, 0.5 at 60 degrees. The absolute
    // value below treats both faces of the slice alike.
    const QVector3D eye(camera(2, 0), camera(2, 1), camera(2, 2));
    // Up to 60 degrees off the normal the slice is seen well enough.
    if (std::fabs(QVector3D::dotProduct(eye, normal)) >= 0.5f)
        return std::nullopt;
    // The largest component names the axis nearest to the normal: (0.1, -0.9, 0.4) gives Inferior
    // by its y. On a tie x goes before y, and y before z.
    const QVector3D n(std::fabs(normal.x()), std::fabs(normal.y()), std::fabs(normal.z()));
    if (n.x() >= n.y() && n.x() >= n.z())
        return StandardView::Left;
    return n.y() >= n.z() ? StandardView::Inferior : StandardView::Anterior;
}

// The counterpart of applyViewSettings. The orientation holds the whole turn, so rotation stays
// unset, and the window is given as the state's own limits, so windowValues does too.
ViewSettings viewSettingsOf(const ViewState &state)
{
    ViewSettings view;
    view.distance = state.distance();
    view.orientation = state.orientation();
    if (!state.pan().isNull())
        view.pan = state.pan();
    view.light = qMakePair(state.lightAzimuth(), state.lightAngle());
    view.sliceSpacing = state.sliceSpacing();
    view.window = qMakePair(state.lowerWindow(), state.upperWindow());
    view.orthographic = state.projection() == ViewState::Projection::Orthographic;
    view.noDepthOfField = !state.depthOfField();
    if (state.depthOfField()) {
        view.focalPlane = state.focalPlane();
        view.blur = state.blur();
    }
    view.noSmoothing = !state.smoothing();
    if (state.smoothing())
        view.sigma = state.sigma();
    // The default map, the plain ramp and a full crop box are left unset; the view comes back the
    // same when the settings are applied to a state that starts with those.
    if (state.colourMap() != QLatin1String(colourmaps::defaultName))
        view.colourMap = state.colourMap();
    if (state.opacity() != opacitycurve::ramp())
        view.opacity = state.opacity();
    if (!state.crop().isFull())
        view.crop = state.crop();
    view.clipPlane = state.clipPlane();
    view.noBoundingBox = !state.boundingBox();
    view.noOrientationLabels = !state.orientationLabels();
    view.noOrientationMarker = !state.orientationMarker();
    view.showLight = state.showLight();
    view.noAspect = !state.physicalProportions();
    if (state.layout() != viewsetting::Layout::ThreeD)
        view.layout = state.layout();
    return view;
}

ViewSettings viewSettingsOf(const VolumeRenderer &renderer)
{
    return viewSettingsOf(renderer.viewState());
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
    if (view.orientation) {
        const QQuaternion &q = *view.orientation;
        arguments << option("orientation",
                            QStringList{shortestDecimal(q.scalar()), shortestDecimal(q.x()),
                                        shortestDecimal(q.y()), shortestDecimal(q.z())}
                                .join(QLatin1Char(',')));
    }
    if (view.pan)
        arguments << option("pan", pairText(qMakePair(view.pan->x(), view.pan->y())));
    if (view.light)
        arguments << option(lightAngle.name, pairText(*view.light));
    // Writes nothing for a value exactly at its row's default: a blur of 0.5 gives no option, 0.6
    // gives "--blur=0.6".
    auto ranged = [&](const ViewSettingRange &setting, const std::optional<float> &value) {
        if (value && *value != setting.defaultValue)
            arguments << option(setting.name, shortestDecimal(*value));
    };
    // Always, as the window: without them a volume starts with its own.
    if (view.sliceSpacing)
        arguments << option(sliceSpacing.name, shortestDecimal(*view.sliceSpacing));
    if (view.window)
        arguments << option(windowLimit.name, pairText(*view.window));
    if (view.windowValues) {
        // These are doubles, and 17 significant digits bring any double back unchanged; 0.1 is
        // written as 0.10000000000000001.
        arguments << option("window-values",
                            QString::number(view.windowValues->first, 'g', 17) + QLatin1Char(',') +
                                QString::number(view.windowValues->second, 'g', 17));
    }
    ranged(focalPlane, view.focalPlane);
    ranged(blurAmount, view.blur);
    ranged(gaussianSigma, view.sigma);
    if (view.colourMap && *view.colourMap != QLatin1String(colourmaps::defaultName))
        arguments << option("colormap", *view.colourMap);
    if (view.opacity && *view.opacity != opacitycurve::ramp())
        arguments << option("opacity", opacitycurve::text(*view.opacity));
    if (view.crop && !view.crop->isFull()) {
        QStringList limits;
        for (float v : view.crop->limits())
            limits << shortestDecimal(v);
        arguments << option("crop", limits.join(QLatin1Char(',')));
    }
    if (view.layout)
        arguments << option("layout", viewsetting::layoutName(*view.layout));
    const std::pair<bool, const char *> flags[] = {
        {view.clipPlane, "--clip-plane"},
        {view.orthographic, "--orthographic"},
        {view.noDepthOfField, "--no-dof"},
        {view.noSmoothing, "--no-smoothing"},
        {view.noBoundingBox, "--no-bounding-box"},
        {view.noOrientationLabels, "--no-orientation-labels"},
        {view.noOrientationMarker, "--no-orientation-marker"},
        {view.showLight, "--show-light"},
        {view.noAspect, "--no-aspect"},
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
    // A space, a quote or a letter outside ASCII is enough to need quotes. An empty argument needs
    // them too, as the shell would otherwise drop it.
    const bool quote =
        argument.isEmpty() ||
        std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return !plain.contains(c); });
    if (!quote)
        return argument;
    QString quoted = argument;
    // Nothing can be escaped inside single quotes, so each one closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. This comes before the outer quotes are
    // added, or they would be replaced as well.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
