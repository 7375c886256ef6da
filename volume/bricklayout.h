#ifndef CALDRITH_BRICKLAYOUT_H
#define CALDRITH_BRICKLAYOUT_H

#include <QVector>
#include <QtGlobal>

#include <array>

// How a volume too large for one GPU texture is split into bricks, each a
// texture of its own. A brick draws its own voxels and holds a margin of its
// neighbours' around them, so that what it shows there is what one texture
// would show: smoothing reads up to four voxels either way, the gradient one
// more, and a sample between voxel centres the next.
namespace bricklayout {

// Voxels a brick holds beyond its own on each side where it has a neighbour.
constexpr quint32 margin = 8;
// Bricks begin at multiples of this along each axis: whole cells of the
// intensity ranges that decide what can be seen.
constexpr quint32 alignment = 8;

// File axes, voxel indices, from inclusive, to exclusive.
struct Brick
{
    std::array<quint32, 3> from{0, 0, 0}; // the voxels it draws
    std::array<quint32, 3> to{0, 0, 0};
    std::array<quint32, 3> storedFrom{0, 0, 0}; // the voxels its texture holds
    std::array<quint32, 3> storedTo{0, 0, 0};

    std::array<quint32, 3> storedSize() const;
    qint64 storedVoxels() const;
};

// What one texture may be: its largest side (0: any) and its largest size in
// bytes (0: any) at texelBytes a voxel.
struct TextureLimits
{
    quint32 maxSide = 0;
    qint64 maxBytes = 0;
    int texelBytes = 8;
};

// The bricks of a volume of size voxels (file axes), x fastest, then y, then
// z: the whole volume alone, with no margin, when it fits one texture; else
// the fewest splits (the longest side first) whose bricks fit. Empty when
// none do (a side limit too small for a brick and its margins).
QVector<Brick> layOut(const std::array<quint32, 3> &size, const TextureLimits &limits);

// What preparing takes of the GPU's memory at its peak: every brick's
// texture, and beside them the intermediates of the largest one while it
// is prepared (preparingBytes a voxel in all, texelBytes of it the result).
double peakBytes(const QVector<Brick> &bricks, int texelBytes, int preparingBytes);

// The bricks in the order rays from an eye meet them, nearest first. eye:
// where the rays start, in voxels along the file's axes (a voxel's edges at
// whole numbers); or, with parallel, the direction they all go in. A
// brick's key is how many slabs of bricks lie between it and the eye's slab
// along each axis, summed: along a ray from the eye each axis's slab only
// moves away from the eye's, so the key grows from each brick to the next,
// and bricks of one key never share a ray.
QVector<int> frontToBack(const QVector<Brick> &bricks, const std::array<double, 3> &eye,
                         bool parallel);

} // namespace bricklayout

#endif
