#ifndef CALDRITH_VIEWSETTINGS_H
#define CALDRITH_VIEWSETTINGS_H

#include "renderer/cropbox.h"
#include "renderer/opacitycurve.h"
#include "renderer/transferpresets.h"
#include "renderer/viewsettingrange.h"

#include <QMatrix4x4>
#include <QPair>
#include <QQuaternion>
#include <QStringList>
#include <QVector2D>
#include <QVector>

#include <optional>

class ViewState;
class VolumeRenderer;
struct VolumeMetaData;

// View settings chosen for one run (the command line); unset ones keep the
// renderer's values. Nothing is stored.
struct ViewSettings
{
    std::optional<float> distance;
    std::optional<QPair<float, float>> rotation; // about x, about y (degrees)
    std::optional<QQuaternion> orientation;      // after rotation: the full one
    std::optional<QVector2D> pan;
    std::optional<QPair<float, float>> light; // azimuth, angle (degrees)
    std::optional<float> sliceSpacing;
    std::optional<QPair<float, float>> window;         // lower, upper
    std::optional<QPair<double, double>> windowValues; // lower, upper, in the volume's data units
    std::optional<float> focalPlane;
    std::optional<float> blur;
    std::optional<float> sigma;
    bool orthographic = false;
    bool noDepthOfField = false;
    bool noSmoothing = false;
    std::optional<QString> colourMap;
    std::optional<opacitycurve::Curve> opacity;
    // Applied once a volume is read (it needs the volume's values).
    std::optional<transferpresets::Preset> preset;
    std::optional<CropBox> crop; // none: the whole volume
    bool clipPlane = false;
    bool noBoundingBox = false;
    bool noOrientationLabels = false;
    bool noOrientationMarker = false;
    bool showLight = false;
    bool noAspect = false;  // the unit cube instead of physical proportions
    bool noPreview = false; // every frame full, also while interacting
    std::optional<viewsetting::Layout> layout;
};

// Sets the fields that the settings name (all but windowValues, which needs
// a volume), on a state or on the renderer's.
void applyViewSettings(const ViewSettings &view, ViewState &state);
void applyViewSettings(const ViewSettings &view, VolumeRenderer &renderer);

// Sets the window from windowValues through the shown volume's data values;
// false (and nothing changes) when the settings have none.
bool applyWindowValues(const ViewSettings &view, VolumeRenderer &renderer);

// A preset's window, curve and colour map on a state.
void setFunction(ViewState &state, const transferpresets::Function &function);
// The window, curve and colour map of a state.
transferpresets::Function functionOf(const ViewState &state);

// What a newly shown volume starts with: the preset the settings ask for,
// or else (unless kept) the volume's default preset; its own slice spacing
// (unless kept); then the settings' window in data units. False, with why,
// when the asked preset does not fit the volume (the default is used then).
struct KeptSettings
{
    bool function = false; // window, curve and colour map
    bool sliceSpacing = false;
};
bool applyVolumeDefaults(const ViewSettings &view, KeptSettings keep, VolumeRenderer &renderer,
                         QString *why);

// Camera (orientation, pan, distance) and light back to where a new window
// starts.
void resetView(ViewState &state);
void resetView(VolumeRenderer &renderer);

// The volume seen from one side of the patient, as 3D Slicer's view
// buttons show it: superior up, anterior up from above and below. A volume
// without orientation is seen along its axes (Anterior from the front, its
// -height face; Left from its +width face; Superior from its +depth face).
// Distance and light stay.
enum class StandardView
{
    Anterior,
    Posterior,
    Left,
    Right,
    Superior,
    Inferior
};
struct StandardViewRow
{
    StandardView view;
    const char *name;  // as --standard-view takes it: "anterior"
    const char *label; // for menus: "&Anterior"
    char key;          // '1' to '6'
    float xRotation, yRotation;
    QQuaternion orientation() const;
};
const StandardViewRow (&standardViews())[6];
const StandardViewRow &standardViewRow(StandardView view);
// The view a name (any case) or key ("1" to "6") gives; false for others.
bool standardViewOfName(const QString &name, StandardView &view);
void showStandardView(VolumeRenderer &renderer, StandardView view);
// A volume with one voxel along an axis (a single slice) seen edge-on at
// the given rotation is a line: the standard view that looks along that
// axis instead, as slice views show such a slice (Inferior for an axial
// one, Anterior for a coronal one, Left for a sagittal one). None for other
// volumes and views. model: the volume's box (rendermath::VolumeShape).
std::optional<StandardView> faceOnView(const VolumeMetaData &m, const QMatrix4x4 &model,
                                       const QQuaternion &orientation);

// Everything of the renderer's current view that a snapshot can reproduce
// (not the fixed slicing matrix, nor fast previews, which a snapshot never
// draws). Settings that do not show are left unset (the focal plane without
// depth of field, sigma without smoothing).
ViewSettings viewSettingsOf(const ViewState &state);
ViewSettings viewSettingsOf(const VolumeRenderer &renderer);

// The command-line options that give these settings: camera, light, slice
// spacing and window always (a volume would otherwise start with its own),
// the rest where they differ from the defaults; numbers as short as
// they can be and still read back to the same float.
QStringList viewSettingsArguments(const ViewSettings &view);

// One argument as a POSIX shell reads it back (single quotes where needed).
QString shellQuoted(const QString &argument);

#endif
