#include "renderer/cropbox.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

bool CropBox::isFull() const
{
    return *this == CropBox();
}

namespace {

bool validAxis(double lo, double hi)
{
    // A face set through setFace is minimumSize from the other in float
    // arithmetic, which can fall a rounding short of it in double.
    return lo >= 0.0 && hi <= 1.0 && hi - lo >= double(cropbox::minimumSize) * 0.999;
}

} // namespace

bool CropBox::isValid() const
{
    // Comparisons with NaN are false, so a NaN limit makes the box invalid.
    for (size_t a = 0; a < 3; ++a) {
        if (!validAxis(double(from[a]), double(to[a])))
            return false;
    }
    return true;
}

std::array<float, 6> CropBox::limits() const
{
    // The order that fromLimits reads and setFace numbers: axis a has its from at 2a and its to at
    // 2a + 1.
    return {from[0], to[0], from[1], to[1], from[2], to[2]};
}

std::optional<CropBox> CropBox::fromLimits(const std::array<double, 6> &limits, QString *why)
{
    static const char *const axes[3] = {"X", "Y", "Z"};
    CropBox box;
    for (size_t a = 0; a < 3; ++a) {
        const double lo = limits[2 * a], hi = limits[2 * a + 1];
        const auto fail = [&](const char *text) {
            if (why)
                *why = QCoreApplication::translate("CropBox", text)
                           .arg(QLatin1String(axes[a]))
                           .arg(lo)
                           .arg(hi);
            return std::nullopt;
        };
        // Written as a negation so that a NaN fails here too.
        if (!(lo >= 0.0 && hi <= 1.0))
            return fail("%1 from %2 to %3 is not within 0 to 1");
        // Refuses reversed limits and also gaps that are positive but narrower than minimumSize.
        if (!validAxis(lo, hi))
            return fail("%1 from %2 to %3 leaves nothing (the second must be above the first)");
        box.from[a] = float(lo);
        box.to[a] = float(hi);
    }
    return box;
}

void CropBox::setFace(int face, float fraction)
{
    if (!std::isfinite(fraction) || face < 0 || face > 5)
        return;
    // Face 3 is the to side of axis 1. The opposite face stays where it is: the moved one stops
    // minimumSize short of it. The clamps expect a box that is already valid, since otherwise
    // their bounds could cross.
    const size_t a = size_t(face / 2);
    if (face % 2)
        to[a] = std::clamp(fraction, from[a] + cropbox::minimumSize, 1.0f);
    else
        from[a] = std::clamp(fraction, 0.0f, to[a] - cropbox::minimumSize);
}

namespace cropbox {

namespace {

// File axis a's fraction f as a texture coordinate's axis and value: the
// height runs against texture z.
int textureAxis(int axis)
{
    return axis == 0 ? 0 : axis == 1 ? 2 : 1;
}

} // namespace

QMatrix4x4 cubeMatrix(const CropBox &box)
{
    QMatrix4x4 m;
    if (box.isFull())
        return m; // exactly the identity: uncropped frames stay as they were
    QVector3D lo, hi;
    for (int a = 0; a < 3; ++a) {
        const int t = textureAxis(a);
        const float from = box.from[size_t(a)], to = box.to[size_t(a)];
        // Mirroring swaps the ends: from 0.2 to 0.5 on axis 1 becomes 0.5 to 0.8 in texture z.
        lo[t] = a == 1 ? 1.0f - to : from;
        hi[t] = a == 1 ? 1.0f - from : to;
    }
    // Texture coordinates run from 0 to 1 but the cube from -0.5 to 0.5, hence the shift by half.
    // Points are scaled first and moved second, as each call multiplies on the right. The range
    // 0.5 to 0.8 gives scale 0.3 and centre 0.15, so the cube covers 0 to 0.3.
    m.translate((lo + hi) / 2.0f - QVector3D(0.5f, 0.5f, 0.5f));
    m.scale(hi - lo);
    return m;
}

std::array<QVector3D, 8> cubeCorners(const CropBox &box)
{
    QVector3D lo, hi;
    for (int a = 0; a < 3; ++a) {
        const int t = textureAxis(a);
        const float from = box.from[size_t(a)], to = box.to[size_t(a)];
        lo[t] = (a == 1 ? 1.0f - to : from) - 0.5f;
        hi[t] = (a == 1 ? 1.0f - from : to) - 0.5f;
    }
    std::array<QVector3D, 8> corners;
    // The same bit numbering as the corners of Box.
    for (int i = 0; i < 8; ++i)
        corners[size_t(i)] =
            QVector3D(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
    return corners;
}

QVector4D fileFractions(const QVector4D &cube)
{
    // Texture coordinates are the cube's plus a half; the height runs
    // against texture z.
    const float half = 0.5f * cube.w();
    return QVector4D(cube.x() + half, half - cube.z(), cube.y() + half, cube.w());
}

void textureRange(const CropBox &box, const std::array<quint32, 3> &size, QVector3D &min,
                  QVector3D &max)
{
    for (int a = 0; a < 3; ++a) {
        const int t = textureAxis(a);
        // Half a voxel is taken off at both ends, so that linear filtering at the edge of the
        // range does not blend in the voxel beyond it. An uncropped axis of 100 voxels gives 0.005
        // to 0.995.
        const float half = 0.5f / float(std::max<quint32>(size[size_t(a)], 1));
        const float from = box.from[size_t(a)], to = box.to[size_t(a)];
        float lo = (a == 1 ? 1.0f - to : from) + half;
        float hi = (a == 1 ? 1.0f - from : to) - half;
        if (lo > hi)
            lo = hi = (lo + hi) / 2.0f; // thinner than a voxel: its middle
        min[t] = lo;
        max[t] = hi;
    }
}

QVector3D axisDirection(int axis)
{
    QVector3D d;
    d[textureAxis(axis)] = axis == 1 ? -1.0f : 1.0f;
    return d;
}

namespace {

// The face's own axis at its limit, the other two in the middle, mapped by
// the box's cube matrix.
QVector3D faceCentreIn(const QMatrix4x4 &cube, int face)
{
    // Face 2, the from side of axis 1, becomes (0, 0, -1) times -0.5, which is the z = 0.5 side of
    // the cube.
    return cube.map(axisDirection(face / 2) * (face % 2 ? 0.5f : -0.5f));
}

} // namespace

// to is one past the last voxel: with size 100, from 10 and to 20 cover voxels 10 to 19 and give
// 0.1 to 0.2.
CropBox ofVoxels(const std::array<quint32, 3> &from, const std::array<quint32, 3> &to,
                 const std::array<quint32, 3> &size)
{
    CropBox box;
    for (size_t k = 0; k < 3; ++k) {
        const float n = float(std::max<quint32>(size[k], 1));
        box.from[k] = float(from[k]) / n;
        box.to[k] = float(to[k]) / n;
    }
    return box;
}

std::optional<CropBox> intersection(const CropBox &a, const CropBox &b)
{
    CropBox box;
    for (size_t k = 0; k < 3; ++k) {
        box.from[k] = std::max(a.from[k], b.from[k]);
        box.to[k] = std::min(a.to[k], b.to[k]);
        // Boxes that merely touch, such as 0 to 0.5 and 0.5 to 1, have no intersection.
        if (box.from[k] >= box.to[k])
            return std::nullopt;
    }
    return box;
}

QVector3D faceCentre(const CropBox &box, int face)
{
    return faceCentreIn(cubeMatrix(box), face);
}

QVector<QVector3D> faceCentres(const CropBox &box)
{
    // Built once for the six faces, where faceCentre builds it on each call.
    const QMatrix4x4 cube = cubeMatrix(box);
    QVector<QVector3D> centres;
    for (int face = 0; face < 6; ++face)
        centres << faceCentreIn(cube, face);
    return centres;
}

} // namespace cropbox
