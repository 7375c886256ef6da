#ifndef CALDRITH_VIEWSTATE_H
#define CALDRITH_VIEWSTATE_H

#include "renderer/colourmaps.h"
#include "renderer/cropbox.h"
#include "renderer/opacitycurve.h"
#include "renderer/viewsettingrange.h"
#include "volume/worldmatrix.h"

#include <QJsonObject>
#include <QQuaternion>
#include <QString>
#include <QStringList>
#include <QVector2D>
#include <QVector>

#include <optional>

// Everything a picture depends on beyond the voxels: camera, light, window,
// slicing, depth of field, the smoothing asked for, overlays, proportions and
// previews. A plain value: frames draw a const one, the window shows one, view
// files hold one. Every setter keeps its field in range (the settings table's
// rows, viewsetting::), so a state is valid however it was made; setters of
// numbers refuse values that are not finite (false, nothing changes).
class ViewState
{
public:
    enum class Projection
    {
        Perspective,
        Orthographic
    };

    // Camera: the volume's orientation (a unit quaternion; false, nothing
    // changes, for one that is not finite or zero), or one given as turns
    // about x, then y, in degrees; the pan in the view plane (each side kept
    // within panLimit); the eye's distance from the volume's centre.
    const QQuaternion &orientation() const { return m_orientation; }
    bool setOrientation(const QQuaternion &orientation);
    bool setRotation(float x, float y);
    static constexpr float panLimit = 10.0f;
    const QVector2D &pan() const { return m_pan; }
    bool setPan(const QVector2D &pan);
    float distance() const { return m_distance; }
    bool setDistance(float distance);
    Projection projection() const { return m_projection; }
    void setProjection(Projection projection) { m_projection = projection; }

    // Light: azimuth (0 to 360) and elevation (-90 to 90), in degrees.
    float lightAzimuth() const { return m_lightAzimuth; }
    float lightAngle() const { return m_lightAngle; }
    bool setLight(float azimuth, float angle);

    // The intensity window, 0 to 1 of the volume's mapped range. Each limit
    // is kept on its own (the window's controls keep lower <= upper).
    float lowerWindow() const { return m_lowerWindow; }
    float upperWindow() const { return m_upperWindow; }
    bool setLowerWindow(float limit);
    bool setUpperWindow(float limit);

    // How opaque the volume is between the window's limits (see
    // opacitycurve::); false, nothing changes, for a curve that is not valid.
    const opacitycurve::Curve &opacity() const { return m_opacity; }
    bool setOpacity(const opacitycurve::Curve &curve);

    // The colours intensities are shown in: a colour map's name
    // (colourmaps::names(); false, nothing changes, for another).
    const QString &colourMap() const { return m_colourMap; }
    bool setColourMap(const QString &name);

    // Slicing: the spacing of the slices, and whether their planes stay where
    // they were when the camera turns.
    float sliceSpacing() const { return m_sliceSpacing; }
    bool setSliceSpacing(float spacing);
    bool fixSlicingMatrix() const { return m_fixSlicingMatrix; }
    void setFixSlicingMatrix(bool on) { m_fixSlicingMatrix = on; }

    bool depthOfField() const { return m_depthOfField; }
    void setDepthOfField(bool on) { m_depthOfField = on; }
    float focalPlane() const { return m_focalPlane; }
    bool setFocalPlane(float plane);
    float blur() const { return m_blur; }
    bool setBlur(float blur);

    // The smoothing asked for (the shown volume may still be prepared with
    // another until a load ends). Sigma must be positive.
    bool smoothing() const { return m_smoothing; }
    void setSmoothing(bool on) { m_smoothing = on; }
    float sigma() const { return m_sigma; }
    bool setSigma(float sigma);

    bool boundingBox() const { return m_boundingBox; }
    void setBoundingBox(bool on) { m_boundingBox = on; }
    bool showLight() const { return m_showLight; }
    void setShowLight(bool on) { m_showLight = on; }
    // The volume in its physical proportions, or the unit cube.
    bool physicalProportions() const { return m_physicalProportions; }
    void setPhysicalProportions(bool on) { m_physicalProportions = on; }
    // The patient's sides at the picture's edges, and the axes marker in a
    // corner (both only for volumes with an orientation).
    bool orientationLabels() const { return m_orientationLabels; }
    void setOrientationLabels(bool on) { m_orientationLabels = on; }
    bool orientationMarker() const { return m_orientationMarker; }
    void setOrientationMarker(bool on) { m_orientationMarker = on; }
    // The part of the volume drawn (false, nothing changes, for a box that
    // is not valid), and whether what lies in front of the focal plane is
    // clipped away.
    const CropBox &crop() const { return m_crop; }
    bool setCrop(const CropBox &box);
    bool clipPlane() const { return m_clipPlane; }
    void setClipPlane(bool on) { m_clipPlane = on; }
    // Whether frames drawn while the user interacts are previews.
    bool fastPreview() const { return m_fastPreview; }
    void setFastPreview(bool on) { m_fastPreview = on; }

    // The views the window shows (see viewsetting::Layout).
    viewsetting::Layout layout() const { return m_layout; }
    void setLayout(viewsetting::Layout layout) { m_layout = layout; }
    // The point the slice views cut through, in millimetres of the world
    // (RAS); none: the volume's centre. False, nothing changes, for a point
    // that is not finite.
    const std::optional<WorldMatrix::Vector> &crosshair() const { return m_crosshair; }
    bool setCrosshair(const std::optional<WorldMatrix::Vector> &point);
    // Whether the 3D view outlines the slice views' planes (while they are
    // shown).
    bool slicePlanes() const { return m_slicePlanes; }
    void setSlicePlanes(bool on) { m_slicePlanes = on; }
    // Whether the 3D picture has the outlines now: asked for, and the slice
    // views shown.
    bool slicePlanesShown() const
    {
        return m_slicePlanes && m_layout != viewsetting::Layout::ThreeD;
    }

    bool operator==(const ViewState &other) const;
    bool operator!=(const ViewState &other) const { return !(*this == other); }

private:
    QQuaternion m_orientation;
    QVector2D m_pan;
    float m_distance = viewsetting::distance.defaultValue;
    Projection m_projection = Projection::Perspective;
    float m_lightAzimuth = viewsetting::lightAzimuth;
    float m_lightAngle = viewsetting::lightAngle.defaultValue;
    float m_lowerWindow = viewsetting::windowLimit.low;
    float m_upperWindow = viewsetting::windowLimit.high;
    float m_sliceSpacing = viewsetting::sliceSpacing.defaultValue;
    bool m_fixSlicingMatrix = false;
    bool m_depthOfField = true;
    float m_focalPlane = viewsetting::focalPlane.defaultValue;
    float m_blur = viewsetting::blurAmount.defaultValue;
    bool m_smoothing = true;
    float m_sigma = viewsetting::gaussianSigma.defaultValue;
    bool m_boundingBox = true;
    bool m_showLight = false;
    bool m_physicalProportions = true;
    bool m_fastPreview = true;
    bool m_orientationLabels = true;
    bool m_orientationMarker = true;
    CropBox m_crop;
    QString m_colourMap = QLatin1String(colourmaps::defaultName);
    opacitycurve::Curve m_opacity = opacitycurve::ramp();
    bool m_clipPlane = false;
    viewsetting::Layout m_layout = viewsetting::Layout::ThreeD;
    std::optional<WorldMatrix::Vector> m_crosshair;
    bool m_slicePlanes = true;
};

// A path through views (keyframes), as a movie follows it.
namespace viewpath {

// The view at t (0: a, 1: b) between two keyframes: the orientation by
// spherical interpolation, the distance, pan, light (the shorter way round),
// window, slice spacing, focal plane, blur and crop linearly; everything
// else (colours, curve, switches, smoothing) is a's, and b's at t = 1.
ViewState between(const ViewState &a, const ViewState &b, float t);
// Frame `index` of `frames` along the keyframes (at least one), spread
// evenly: the first frame is the first keyframe, the last the last.
ViewState along(const QVector<ViewState> &keys, int index, int frames);
// Frame `index` of a movie that starts from `start`: along the keyframes
// when there are two or more (with start's smoothing, so that no frame asks
// for the volume to be prepared again), else a turntable turning `degrees`
// about the view's vertical axis (rendermath::turntableDegrees).
ViewState movieFrame(const ViewState &start, const QVector<ViewState> &keys, double degrees,
                     int index, int frames);

} // namespace viewpath

// View files: the state as JSON, every field by name with a version number.
namespace viewfile {

constexpr int version = 1;

QJsonObject toJson(const ViewState &state);

// The fields the object names, set on base; the rest of base stays. Unknown
// fields, fields of the wrong kind and values out of range are warnings
// (the latter clamped); an object that is not a view (no version, or a
// newer version than this program reads) is an error: nullopt and error says
// why.
std::optional<ViewState> fromJson(const QJsonObject &object, const ViewState &base,
                                  QStringList *warnings, QString *error);

// Writes the state to a file under a temporary name renamed when complete.
bool write(const QString &fileName, const ViewState &state, QString *error);

// Reads a view file (a regular file of at most 1 MiB) onto base.
std::optional<ViewState> read(const QString &fileName, const ViewState &base, QStringList *warnings,
                              QString *error);

} // namespace viewfile

#endif
