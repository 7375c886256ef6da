#ifndef CALDRITH_CROPBOX_H
#define CALDRITH_CROPBOX_H

#include <QMatrix4x4>
#include <QString>
#include <QVector3D>
#include <QVector4D>
#include <QVector>

#include <array>
#include <optional>

// The part of a volume that is drawn: along each of the file's own axes (0
// along the width, 1 the height, 2 the depth) the fractions from and to, 0
// to 1. A value: the view state holds one, frames cut their slices to it.
struct CropBox
{
    std::array<float, 3> from{0.0f, 0.0f, 0.0f};
    std::array<float, 3> to{1.0f, 1.0f, 1.0f};

    bool isFull() const;
    // Each limit from 0 to 1 and each axis at least cropbox::minimumSize
    // (to a float's rounding) thick.
    bool isValid() const;
    bool operator==(const CropBox &other) const { return from == other.from && to == other.to; }
    bool operator!=(const CropBox &other) const { return !(*this == other); }

    // The six limits in the order --crop takes them: X0,X1,Y0,Y1,Z0,Z1.
    std::array<float, 6> limits() const;
    // A box from six limits; none (with why) unless each is a number from 0
    // to 1 and each axis's first is below its second.
    static std::optional<CropBox> fromLimits(const std::array<double, 6> &limits, QString *why);

    // Moves one face (axis * 2, + 1 for the far one) to a fraction, kept
    // within 0 to 1 and at least minimumSize from the opposite face.
    void setFace(int face, float fraction);
    float face(int face) const { return face % 2 ? to[size_t(face / 2)] : from[size_t(face / 2)]; }
};

namespace cropbox {

// The thinnest a crop leaves an axis.
constexpr float minimumSize = 0.01f;

// Maps the unit cube [-0.5, 0.5]^3 (texture axes: x along the width, y
// along the depth, z against the height) onto the cropped part of it.
QMatrix4x4 cubeMatrix(const CropBox &box);
// The same box's eight corners in the unit cube's coordinates, in the
// proxy box's corner order, each computed from its own limits alone: boxes
// that share a face share those corners exactly.
std::array<QVector3D, 8> cubeCorners(const CropBox &box);

// A point of the unit cube's coordinates (w 1, or any but 0 as homogeneous
// coordinates) as fractions along the file's axes, with the same w; a
// direction (w 0) as the direction along the file's axes.
QVector4D fileFractions(const QVector4D &cube);

// The texture coordinates samples are kept within: the centres of the
// outermost voxels inside the box, so that a cropped volume looks as a file
// of only those voxels would (nothing of the voxels outside blends in).
// Texture axes; size: the voxels along width, height, depth.
void textureRange(const CropBox &box, const std::array<quint32, 3> &size, QVector3D &min,
                  QVector3D &max);

// The box of the voxels from (inclusive) to (exclusive) of a volume of size
// voxels (file axes): their outer faces as fractions.
CropBox ofVoxels(const std::array<quint32, 3> &from, const std::array<quint32, 3> &to,
                 const std::array<quint32, 3> &size);
// The part two boxes have in common; none when they do not overlap.
std::optional<CropBox> intersection(const CropBox &a, const CropBox &b);

// The centre of a face in the unit cube's coordinates, and the cube's
// direction in which that face's fraction grows.
QVector3D faceCentre(const CropBox &box, int face);
// The six faces' centres, face 0 first.
QVector<QVector3D> faceCentres(const CropBox &box);
QVector3D axisDirection(int axis);

} // namespace cropbox

#endif
