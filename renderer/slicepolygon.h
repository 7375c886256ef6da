#ifndef CALDRITH_SLICEPOLYGON_H
#define CALDRITH_SLICEPOLYGON_H

#include <QVector3D>
#include <QVector>

#include <array>

// The polygon where a plane of constant view-space depth cuts the proxy
// cube, ordered around its centre and laid out as a triangle fan of at most
// eight vertices (one slot of the slice ring).
namespace slicepolygon {

constexpr int maxFanVertices = 8;

struct Fan
{
    std::array<QVector3D, maxFanVertices> vertices;
    int count = 0;
};

// corners: the 8 cube corners in view space, in corner order (bit 0 -> +x,
// bit 1 -> +y, bit 2 -> +z). False when the plane misses the cube or grazes it
// in fewer than three points. Points that coincide (a plane through corners)
// are merged; a plane that touches the cube only in one corner or along one
// edge still gives a degenerate fan of three vertices, drawn like any slice.
// Pentagons and hexagons start with their centre and close with their first
// point again; triangles and quadrilaterals are their bare corners. The order
// is counter-clockwise as seen from the eye (x right, y up).
bool cut(const QVector<QVector3D> &corners, float z, Fan &fan);

// The points that span the part of the box (corners as cut takes them)
// between depths zLow and zHigh: its corners there and where the two planes
// cut it; none when none of it lies there. Whatever lies between the two
// planes within the box projects within their projection's bounds.
QVector<QVector3D> slab(const QVector<QVector3D> &corners, float zLow, float zHigh);

// A box among others, with the depths its corners span: a plane outside
// them misses it without being cut; and the brick (the texture) it samples.
struct Part
{
    QVector<QVector3D> corners;
    float minZ = 0.0f;
    float maxZ = 0.0f;
    int brick = 0;
};
Part part(QVector<QVector3D> corners, int brick = 0);

} // namespace slicepolygon

#endif
