/*
 * Builds the corners of a cube centred on the origin and maps them through a matrix, collecting
 * their bounds.
 */
#include "renderer/box.h"

#include <limits>

Box::Box(float size)
    : m_size(size)
{
    const float h = size / 2.0f;
    for (int i = 0; i < 8; ++i) {
        // With size 1, corner 5 (binary 101) is (0.5, -0.5, 0.5).
        m_corners[size_t(i)] = QVector3D(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h);
    }
}

QVector<QVector3D> Box::transformedCorners(const QMatrix4x4 &m, QVector3D &min,
                                           QVector3D &max) const
{
    const float big = std::numeric_limits<float>::max();
    // The bounds start inside out, so that the first corner replaces both.
    min = QVector3D(big, big, big);
    max = -min;
    const bool identity = m.isIdentity();
    QVector<QVector3D> out;
    out.reserve(8);
    for (const QVector3D &c : m_corners) {
        const QVector3D p = identity ? c : m.map(c);
        out.append(p);
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], p[k]);
            max[k] = std::max(max[k], p[k]);
        }
    }
    return out;
}
