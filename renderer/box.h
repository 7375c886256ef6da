#ifndef CALDRITH_BOX_H
#define CALDRITH_BOX_H

#include <QMatrix4x4>
#include <QVector3D>
#include <QVector>

#include <array>

// Axis-aligned cube centred on the origin: the volume's proxy geometry.
// Corner i lies on the positive side of x when bit 0 of i is set, of y by
// bit 1 and of z by bit 2; every part of the renderer shares this numbering.
class Box
{
public:
    explicit Box(float size);

    float size() const { return m_size; }
    const QVector3D &corner(int i) const { return m_corners[size_t(i)]; }

    // The corners mapped as points by m (with the division by w), in corner
    // order, and their component-wise bounds.
    QVector<QVector3D> transformedCorners(const QMatrix4x4 &m, QVector3D &min,
                                          QVector3D &max) const;

private:
    float m_size;
    std::array<QVector3D, 8> m_corners;
};

#endif
