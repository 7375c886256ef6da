#ifndef CALDRITH_SLICEVIEW_H
#define CALDRITH_SLICEVIEW_H

#include "volume/volumeloader.h"
#include "volume/worldmatrix.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector3D>
#include <QVector>

#include <array>
#include <optional>

// The slice views' geometry and pictures, free of GL: which world directions
// each view shows, the grid of pixels a volume's slice is resampled onto, the
// picture through the window and a colour map, and the data value of a
// voxel. They read the voxels as the loader hands them on (8- or 16-bit, the
// record says what they stand for), not the prepared texture, which holds
// smoothed intensities.
namespace sliceview {

// Axial: the patient's right on the picture's left, anterior up; coronal:
// right on the left, superior up; sagittal: anterior on the left, superior
// up (as 3D Slicer shows them).
enum class Plane
{
    Axial,
    Coronal,
    Sagittal
};
constexpr Plane allPlanes[] = {Plane::Axial, Plane::Coronal, Plane::Sagittal};
// "axial", as --slice-view takes it; "Axial" for labels.
QString planeName(Plane plane);
QString planeLabel(Plane plane);
std::optional<Plane> planeOfName(const QString &name);
// Slicer's colours of its slice views, for their labels and the planes'
// outlines in the 3D view: axial red, coronal green, sagittal yellow.
QColor planeColour(Plane plane);

using Vector = WorldMatrix::Vector;

// Whether the record says where its voxels lie (the letters of the
// patient's sides are shown only then).
bool hasOrientation(const VolumeMetaData &meta);
// The world slices are cut in: the record's matrix when it has a usable
// one, else its axes read as LPS (i towards the patient's left, j posterior,
// k superior) spaced by its aspects, as the 3D view draws such a volume.
WorldMatrix worldOf(const VolumeMetaData &meta);

// How one view samples a volume: its picture's directions in the world,
// and a grid of pixels over the volume's box (its voxels' cells) along them.
// A volume whose axes follow the world's (whatever their order and signs)
// has its voxel centres exactly on the grid's pixel and slice centres.
struct Geometry
{
    Plane plane = Plane::Axial;
    Vector right{}, up{}, normal{}; // unit world directions: picture x, picture up, slice order
    double rightStart = 0.0, upStart = 0.0, normalStart = 0.0; // the box's low side along each
    int columns = 1, rows = 1, slices = 1;
    double columnSpacing = 1.0, rowSpacing = 1.0, sliceSpacing = 1.0; // millimetres
    double width() const { return columns * columnSpacing; }
    double height() const { return rows * rowSpacing; }
};
Geometry geometryOf(const VolumeMetaData &meta, Plane plane);

// The slice a world point lies in, kept within the volume.
int sliceAt(const Geometry &g, const Vector &world);
// A point of the world on the picture: x right from the left edge, y down
// from the top, in pixels of the grid (pixel (0, 0) covers 0 to 1).
QPointF pixelOf(const Geometry &g, const Vector &world);
// The world point at a point of the picture on the plane through `through`.
Vector worldAt(const Geometry &g, const QPointF &pixel, const Vector &through);
// A point moved by whole pixels of the grid (x right, y down) and slices,
// kept within the volume's box.
Vector stepped(const Geometry &g, const Vector &world, int dx, int dy, int slices);
// The volume's middle voxel (of an even count the one after the middle).
Vector centreOf(const VolumeMetaData &meta);

// The voxel nearest a world point; none outside the volume.
std::optional<std::array<qint64, 3>> voxelAt(const VolumeMetaData &meta, const Vector &world);
// The data value of a voxel (in the file's units, as the record maps its
// stored values); voxels as the loader hands them on.
double valueAt(const VolumeMetaData &meta, const QByteArray &voxels,
               const std::array<qint64, 3> &index);
// "−43 HU", "1.25", "0.000123 mm²/s": the value to at most six significant
// digits (integers whole), with the unit when there is one.
QString valueText(double value, const QString &unit);
// Where a slice's centre lies along the view's normal (millimetres).
double slicePosition(const Geometry &g, int slice);
// A position in millimetres to a tenth, with a true minus sign ("−3.5").
QString millimetreText(double mm);
// The status bar's line for the voxel under the cursor: its index, where it
// is in millimetres and its value ("Voxel 12, 40, 7 · R 3.5 A −20 S 41 mm ·
// −43 HU"); without orientation the position is x, y, z.
QString readout(const VolumeMetaData &meta, const QByteArray &voxels, const Vector &world);

// A slice's picture: trilinear between voxel centres, through the window
// (lower to upper, intensities 0 to 1 as the view's window) and a colour
// map (colourmaps::); black outside the volume. columns x rows pixels.
QImage render(const VolumeMetaData &meta, const QByteArray &voxels, const Geometry &g, int slice,
              float lower, float upper, const QString &colourMap);

// Where a slice's picture goes in an area: as large as fits, centred, in
// the slice's physical proportions.
QRectF pictureRect(const Geometry &g, const QRectF &area);

// Where a view's plane through a point cuts the volume's box (its voxels'
// cells), as the 3D view draws the box: in its cube [-0.5, 0.5]^3 whose x
// runs along i, y along k and z against j; in order around the outline,
// empty where the plane misses the box.
QVector<QVector3D> planeOutline(const VolumeMetaData &meta, Plane plane, const Vector &through);

// Millimetres between two world points.
double distance(const Vector &a, const Vector &b);

} // namespace sliceview

#endif
