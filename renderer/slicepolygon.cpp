#include "renderer/slicepolygon.h"

#include <algorithm>
#include <cmath>

namespace slicepolygon {

namespace {

// Along x, then along y, then along z.
constexpr int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Cut points closer than this (in cube edge lengths) are one point.
constexpr float mergeDistance = 1e-5f;

} // namespace

bool cut(const QVector<QVector3D> &corners, float z, Fan &fan)
{
    std::array<QVector3D, 8> points;
    int n = 0;
    int hits = 0;
    QVector3D sum;
    for (const auto &edge : edges) {
        const QVector3D &a = corners[edge[0]];
        const QVector3D &b = corners[edge[1]];
        const float d = b.z() - a.z();
        if (std::fabs(d) < 1e-6f)
            continue; // parallel to the plane
        const float t = (z - a.z()) / d;
        if (!(t >= 0.0f && t <= 1.0f))
            continue; // misses the edge (or is not a number)
        ++hits;
        const QVector3D p = a + t * (b - a);
        const bool known = std::any_of(points.begin(), points.begin() + n, [&](const QVector3D &q) {
            return (p - q).lengthSquared() < mergeDistance * mergeDistance;
        });
        if (known || n == int(points.size()))
            continue;
        points[size_t(n++)] = p;
        sum += p;
    }
    if (hits < 3)
        return false;

    if (n < 3) {
        // Only a corner or an edge lies in the plane: a fan without area.
        fan.count = 3;
        for (int i = 0; i < 3; ++i)
            fan.vertices[size_t(i)] = points[size_t(std::min(i, n - 1))];
        return true;
    }

    const QVector3D centre = sum / float(n);
    std::array<float, 8> angles;
    std::array<int, 8> order;
    for (int k = 0; k < n; ++k) {
        angles[size_t(k)] = float(std::atan2(double(points[size_t(k)].y()) - centre.y(),
                                             double(points[size_t(k)].x()) - centre.x()));
        order[size_t(k)] = k;
    }
    // Insertion sort: at most eight points.
    for (int k = 1; k < n; ++k) {
        const int moving = order[size_t(k)];
        int j = k;
        for (; j > 0 && angles[size_t(order[size_t(j - 1)])] > angles[size_t(moving)]; --j)
            order[size_t(j)] = order[size_t(j - 1)];
        order[size_t(j)] = moving;
    }

    // A cut of a cube has at most six distinct points, so the centre and the
    // closing point always fit; the test only guards the slot's size.
    const bool withCentre = n >= 5 && n + 2 <= maxFanVertices;
    int count = 0;
    if (withCentre)
        fan.vertices[size_t(count++)] = centre;
    for (int k = 0; k < n; ++k)
        fan.vertices[size_t(count++)] = points[size_t(order[size_t(k)])];
    if (withCentre)
        fan.vertices[size_t(count++)] = points[size_t(order[0])];
    fan.count = count;
    return true;
}

QVector<QVector3D> slab(const QVector<QVector3D> &corners, float zLow, float zHigh)
{
    QVector<QVector3D> points;
    for (const QVector3D &c : corners) {
        if (c.z() >= zLow && c.z() <= zHigh)
            points.append(c);
    }
    for (const float z : {zLow, zHigh}) {
        Fan fan;
        if (cut(corners, z, fan)) {
            for (int i = 0; i < fan.count; ++i)
                points.append(fan.vertices[size_t(i)]);
        }
    }
    return points;
}

Part part(QVector<QVector3D> corners, int brick)
{
    Part p;
    p.brick = brick;
    p.corners = std::move(corners);
    if (p.corners.isEmpty())
        return p;
    p.minZ = p.maxZ = p.corners.front().z();
    for (const QVector3D &c : p.corners) {
        p.minZ = std::min(p.minZ, c.z());
        p.maxZ = std::max(p.maxZ, c.z());
    }
    return p;
}

} // namespace slicepolygon
