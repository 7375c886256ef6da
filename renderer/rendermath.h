#ifndef CALDRITH_RENDERMATH_H
#define CALDRITH_RENDERMATH_H

#include "volume/worldmatrix.h"

#include <QGenericMatrix>
#include <QMatrix4x4>
#include <QPointF>
#include <QQuaternion>
#include <QRect>
#include <QSize>
#include <QVector2D>
#include <QVector3D>
#include <QVector>

// Camera, light and slicing arithmetic of the renderer, free of GL so that
// tests can check it directly.
namespace rendermath {

// An angle brought into [0, 360]: values above 360 lose whole turns down to
// (0, 360] (so 720 gives 360), negative values gain whole turns up to [0, 360).
float wrapDegrees(float degrees);

// Perspective (60 degree vertical field of view, near 0.1, far 100) for the
// given viewport, or the fixed orthographic box [-1, 1]^2 x [0, 10].
QMatrix4x4 projectionMatrix(bool orthographic, int viewportWidth, int viewportHeight);

// The orientation of turns about x, then about y (degrees), as the camera
// applies them: Rx(x) * Ry(y).
QQuaternion orientationOfAngles(float xDegrees, float yDegrees);

// T(pan.x, pan.y, -distance) * R(orientation): the volume turned, then
// moved in the view plane and away from the eye.
QMatrix4x4 cameraModelView(float distance, const QQuaternion &orientation,
                           const QVector2D &pan = QVector2D());

// A trackball turn: a drag of (dx, dy) pixels (y down) turns the volume about
// the axis in the screen plane perpendicular to the drag, by degreesPerPixel
// along it; the turn is about the view's axes whatever the orientation.
// The turn, in degrees, of frame `index` of a turntable of `frames` frames
// turning `degrees` in all: a whole number of turns loops (its last frame
// one step short of its first), any other angle ends at the angle asked.
float turntableDegrees(double degrees, int index, int frames);

QQuaternion trackballTurn(const QQuaternion &orientation, float dx, float dy,
                          float degreesPerPixel);
// A turn by degrees about one of the view's own axes (x right, y up).
QQuaternion turnAboutView(const QQuaternion &orientation, const QVector3D &viewAxis, float degrees);

// The point of the view plane at depth -depth (view space) that a point of
// the viewport (normalised device coordinates) shows.
QVector2D viewPointAt(const QMatrix4x4 &projection, const QPointF &ndc, float depth);
// The pan after the eye's distance changes from one value to another that
// keeps the point under the cursor (ndc) where it is, for points at the
// volume centre's depth: zoom to the cursor.
QVector2D panForZoom(const QMatrix4x4 &projection, const QPointF &ndc, const QVector2D &pan,
                     float oldDistance, float newDistance);
// A viewport pixel (y down) in normalised device coordinates.
QPointF ndcOfPixel(const QPointF &pixel, int viewportWidth, int viewportHeight);

// Unit x turned by angle about z, then by azimuth about y: from the volume
// towards the light, in volume space.
QVector3D lightDirection(float azimuth, float angle);

// normalise(light + view direction), with the view direction (towards the eye,
// in volume space) taken from the third row of the modelview's rotation.
QVector3D halfwayVector(const QVector3D &light, const QMatrix4x4 &modelView);

// The display space volumes are drawn in: x towards the patient's left, y
// superior, z anterior, so that the unturned camera (looking along -z) sees
// the patient's face with the head up, as a radiograph is viewed. Its
// coordinates are a turn of RAS's (no mirror): (-x, z, y).
QVector3D displayFromRas(const QVector3D &ras);
QVector3D rasFromDisplay(const QVector3D &display);

// The proxy box of a volume in display space: a parallelepiped centred on
// the origin. Texture axis x runs along the file's width, y along its depth
// and z against its height (the volume is turned into a right-handed frame
// when it is prepared). A volume without a world matrix is read as if its
// axes were LPS's (DICOM's), so that it looks as it always has: width to
// the right, depth up, height towards the viewer.
struct VolumeShape
{
    // Lengths of the box's edges along texture x, y, z; the longest 1 with
    // physical proportions, else all 1 (before thin sides are thickened).
    QVector3D extent{1.0f, 1.0f, 1.0f};
    // Maps the unit cube [-0.5, 0.5]^3 onto the box; exactly the identity
    // for the unit cube (so that its frames are computed exactly as without
    // it).
    QMatrix4x4 model;
    // Turns a gradient of voxel differences in texture axes into its
    // direction in display space (the inverse transpose of a voxel step's
    // map, scaled so that its largest entry is 1); applied only when
    // transformGradient is set (it is not the identity).
    QMatrix3x3 gradient;
    bool transformGradient = false;
    // Some aspect was zero, negative or not finite and counts as 1.
    bool badAspect = false;

    bool isUnitCube() const { return model.isIdentity(); }
};
// The thinnest a side of the box is drawn, against the longest (1): thinner
// ones would fall between pixels and slices, and the volume would vanish.
constexpr float minimumSide = 0.01f;
// world: where the voxels lie (RAS), or null for a volume without one.
VolumeShape volumeShape(quint32 width, quint32 height, quint32 depth, float aspectX, float aspectY,
                        float aspectZ, bool physical, float thinnest = minimumSide,
                        const WorldMatrix *world = nullptr);
// The spacing a volume's slices start with: half its smallest voxel in the
// box (two slices per voxel, so the slices do not show as rings), within
// the slice spacing's range. extent: the box's (VolumeShape::extent), whose
// texture x, y, z hold width, depth and height voxels.
float defaultSliceSpacing(const QVector3D &extent, quint32 width, quint32 height, quint32 depth);
// The thinnest side for a viewport: minimumSide, or more in a small picture,
// so that a side still spans about two pixels at the start distance (where
// the box's longest side spans about 0.43 of the picture's smaller side);
// never more than largestMinimumSide, so that only sides that are thin by
// any measure are thickened.
constexpr float largestMinimumSide = 0.05f;
float minimumSideFor(int viewportWidth, int viewportHeight);

// Opacity is given per reference spacing: a slice's alpha a becomes
// 1 - (1 - a)^(spacing / referenceSliceSpacing), so that the spacing changes
// detail but not how opaque the volume looks.
constexpr float referenceSliceSpacing = 0.01f;
float opacityExponent(float spacing);

// Preview frames, drawn while the user interacts: slices at least
// previewSliceSpacing apart, into at most previewPixels pixels.
constexpr float previewSliceSpacing = 0.02f;
constexpr int previewPixels = 250000;
float previewSpacing(float spacing);
// The smallest whole divisor of both sides that brings the picture down to
// previewPixels (1: full resolution).
int previewDivisor(int width, int height);
// A picture's size divided by divisor, at least one pixel each way.
QSize reducedSize(int width, int height, int divisor);
// The factor for the circles of confusion of a frame whose slices lie step
// apart instead of fullStep: each slice blurs what lies behind it once more,
// so with fewer slices each blur must spread more for the same total
// (variances add): sqrt(step / fullStep).
float blurScaleForStep(float step, float fullStep);

// How a frame's depth range is cut into slices.
struct SlicePlan
{
    int count = 0;        // planes to draw
    float step = 0.0f;    // distance between them
    bool limited = false; // the requested spacing would need more planes than maxCount
};

// ceil(range / spacing) planes, spacing apart. A spacing that is not a
// positive number plans nothing; one that would need more than maxCount
// planes gets maxCount planes spread over the range.
SlicePlan planSlices(float range, float spacing, int maxCount);

// The depth-of-field split of a plan at the focal plane, a fraction of the
// depth range counted from the nearest corner (clamped to [0, 1]).
struct FocalSplit
{
    float zFocal = 0.0f; // view-space depth of the focal plane
    int nearCount = 0;   // slices in front of it, drawn front to back
    int farCount = 0;    // slices behind it, drawn back to front
};
FocalSplit splitAtFocalPlane(const SlicePlan &plan, float range, float maxZ, float focalPlane);

// The blur offset, in texture coordinates, of a slice at depth z: the
// projection of blurAmount * |zFocal - z|, times 0.005; (0, 0) where the
// projection's w is 0.
QVector2D circleOfConfusion(const QMatrix4x4 &projection, float blurAmount, float zFocal, float z);

// The pixels a polygon's or a cube's projection can cover: the bounds of its corners mapped
// by clip (view space to clip space) into a viewport of width x height, one
// pixel wider on every side. False when a corner lies at or behind the eye's
// plane (the projection is then unbounded).
bool projectedBounds(const QVector3D *points, int count, const QMatrix4x4 &clip, int width,
                     int height, QRect &bounds);
inline bool projectedBounds(const QVector<QVector3D> &corners, const QMatrix4x4 &clip, int width,
                            int height, QRect &bounds)
{
    return projectedBounds(corners.constData(), corners.size(), clip, width, height, bounds);
}

// Where a depth-of-field half's accumulation can differ from the constant it
// starts as, once one more slice is drawn: where it could differ before, grown
// by the pixels this slice's blur reaches (ceil of |coc| times the viewport's
// size, each axis), joined with the slice's own footprint. A null region
// means nothing differs yet.
QRect growBlurRegion(const QRect &region, const QVector2D &coc, const QSize &viewport,
                     const QRect &footprint);

// Whether a circle of confusion (in texture coordinates) reaches at most a
// pixel of an image of this size either way: its taps then fall between a
// pixel and its next neighbours.
bool withinAPixel(const QVector2D &coc, const QSize &image);

// The spread (variance, in pixels squared) along one axis of the blur by a
// circle of confusion of this many pixels: each tap splits its weight
// between the texels either side of it, so within a pixel (the taps weigh a
// pixel's neighbours c / 2 and itself 1 - c) it is c itself.
float blurSpread(float pixels);

// Consecutive slices of a depth-of-field half drawn as one run: what is
// accumulated so far is blurred once by the spread of the run's blurs
// together (spreads add), then the run's slices go on in one go. What the
// run's own slices miss is the blurs of those after them in the run.
struct BlurRun
{
    int blurs = 0;    // slices that blur
    QVector2D coc;    // the first one's circle of confusion (texture coordinates)
    QVector2D spread; // each axis, pixels squared
    QVector2D missed; // the spread after the first
    // Takes a slice's blur (coc in texture coordinates, of an image of this
    // size) when the run's spread stays within maxSpread and what its slices
    // miss within maxMissed, each axis; the first always. False: the run
    // stays as it was.
    bool join(const QVector2D &coc, const QSize &image, float maxSpread,
              const QVector2D &maxMissed);
    // What a run may miss, each axis, when the blurs after a slice (up to
    // the focal plane) spread by rest: missing at most a share of what its
    // first slice is blurred by in all, and never less than floor.
    static QVector2D allowedMiss(const QVector2D &rest, float share, float floor);
    // What the run is blurred by: a single slice's own circle of confusion
    // (wide false); otherwise, a spread within a pixel each axis, the near
    // blur's offset of that spread, and beyond it the offset of the wide
    // blur (four taps an axis, offset apart, weighted 1 3 3 1 / 8: spread
    // 3 / 4 offset^2).
    QVector2D blurOffset(const QSize &image, bool &wide) const;
};

// How many slices each step of a frame drawn in steps takes, so that a step
// lasts about its budget: as many as the cost per slice measured so far
// allows, never more than twice the last step's, a few first to measure.
// A frame starts from the costliest slices of the frame before it (of the
// same kind): the cost of a slice changes within a frame (depth of field's
// back half, hidden behind the front half, costs a fraction of it), and
// the last step's would let the next frame's first step take it all.
class FrameSteps
{
public:
    static constexpr int firstSlices = 4;
    // A frame begins: like the one before it (its measure holds) or not.
    void beginFrame(bool likeTheLast);
    // Slices for the next step, of remaining (at least 1).
    int next(qint64 budgetNs, int remaining) const;
    // A step drew slices in ns.
    void record(int slices, qint64 ns);

private:
    double m_sliceNs = 0.0;     // what a slice cost lately (0: not known)
    double m_costliestNs = 0.0; // the most a step's slice cost in this frame
    double m_startNs = 0.0;     // what this frame started from
    int m_lastCount = 0;        // the last step's slices
};

} // namespace rendermath

#endif
