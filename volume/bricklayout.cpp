#include "volume/bricklayout.h"

#include <algorithm>

namespace bricklayout {

std::array<quint32, 3> Brick::storedSize() const
{
    return {storedTo[0] - storedFrom[0], storedTo[1] - storedFrom[1], storedTo[2] - storedFrom[2]};
}

qint64 Brick::storedVoxels() const
{
    const std::array<quint32, 3> s = storedSize();
    return qint64(s[0]) * s[1] * s[2];
}

namespace {

quint32 roundUp(quint32 n, quint32 step)
{
    return (n + step - 1) / step * step;
}

// Along one axis of n voxels cut into pieces of `piece` (the last may be
// shorter): the largest piece with its margins.
quint32 largestStored(quint32 n, quint32 piece)
{
    // 1000 voxels in pieces of 504: the first stores 0 to 512, the second 496 to 1000, so the
    // result is 512.
    quint32 largest = 0;
    for (quint32 from = 0; from < n; from += piece) {
        const quint32 to = std::min(n, from + piece);
        const quint32 lo = from >= margin ? from - margin : 0;
        const quint32 hi = std::min(n, to + margin);
        largest = std::max(largest, hi - lo);
    }
    return largest;
}

bool fits(const std::array<quint32, 3> &sides, const TextureLimits &limits)
{
    for (quint32 s : sides) {
        if (limits.maxSide > 0 && s > limits.maxSide)
            return false;
    }
    // Multiplied as doubles, since three sides of 32 bits can overflow an integer product.
    return limits.maxBytes <= 0 ||
           double(sides[0]) * sides[1] * sides[2] * limits.texelBytes <= double(limits.maxBytes);
}

} // namespace

QVector<Brick> layOut(const std::array<quint32, 3> &size, const TextureLimits &limits)
{
    if (size[0] == 0 || size[1] == 0 || size[2] == 0)
        return {};
    std::array<quint32, 3> piece = size;
    // An uncut axis has no neighbours and so no margin. Every combination of pieces occurs in the
    // grid, so the largest along each axis together make up a real brick.
    std::array<quint32, 3> largest = size;
    while (!fits(largest, limits)) {
        // The axis to cut further: one over the side limit before others,
        // the longest bricks first; only while its pieces can get shorter.
        int axis = -1;
        bool axisOver = false;
        for (int a = 0; a < 3; ++a) {
            if (piece[size_t(a)] <= alignment)
                continue;
            const bool over = limits.maxSide > 0 && largest[size_t(a)] > limits.maxSide;
            if (axis < 0 || over > axisOver ||
                (over == axisOver && largest[size_t(a)] > largest[size_t(axis)])) {
                axis = a;
                axisOver = over;
            }
        }
        if (axis < 0)
            return {};
        const size_t a = size_t(axis);
        // One piece more along the axis, each a whole number of cells.
        const quint32 pieces = (size[a] + piece[a] - 1) / piece[a];
        quint32 next = piece[a];
        // Rounding up can give the old length again, so n grows until the piece does shrink: 100
        // voxels in pieces of 16 stay at 16 for 8 to 12 pieces and reach 8 at 13.
        for (quint32 n = pieces + 1; next >= piece[a]; ++n)
            next = std::max(alignment, roundUp((size[a] + n - 1) / n, alignment));
        piece[a] = next;
        largest[a] = largestStored(size[a], next);
    }
    QVector<Brick> bricks;
    for (quint32 z = 0; z < size[2]; z += piece[2]) {
        for (quint32 y = 0; y < size[1]; y += piece[1]) {
            for (quint32 x = 0; x < size[0]; x += piece[0]) {
                Brick b;
                b.from = {x, y, z};
                for (size_t a = 0; a < 3; ++a) {
                    b.to[a] = std::min(size[a], b.from[a] + piece[a]);
                    // Compared before subtracting, because the unsigned difference would wrap
                    // below zero.
                    b.storedFrom[a] = b.from[a] < margin ? 0 : b.from[a] - margin;
                    b.storedTo[a] = std::min(size[a], b.to[a] + margin);
                }
                bricks.append(b);
            }
        }
    }
    return bricks;
}

double peakBytes(const QVector<Brick> &bricks, int texelBytes, int preparingBytes)
{
    double all = 0.0;
    qint64 largest = 0;
    for (const Brick &b : bricks) {
        all += double(b.storedVoxels()) * texelBytes;
        largest = std::max(largest, b.storedVoxels());
    }
    // Only the intermediates are added here, as the result's own bytes are already in the sum.
    return all + double(largest) * std::max(preparingBytes - texelBytes, 0);
}

QVector<int> frontToBack(const QVector<Brick> &bricks, const std::array<double, 3> &eye,
                         bool parallel)
{
    std::array<QVector<quint32>, 3> starts; // each axis's slabs, by their first voxel
    for (const Brick &b : bricks) {
        for (size_t a = 0; a < 3; ++a)
            starts[a].append(b.from[a]);
    }
    for (QVector<quint32> &s : starts) {
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
    }
    const auto slabOfBrick = [&](const Brick &b, size_t a) {
        return int(std::lower_bound(starts[a].begin(), starts[a].end(), b.from[a]) -
                   starts[a].begin());
    };
    // The slab that holds a position: -1 before the first.
    const auto slabAt = [&](double v, size_t a) {
        return int(std::upper_bound(starts[a].begin(), starts[a].end(), v,
                                    [](double x, quint32 s) { return x < double(s); }) -
                   starts[a].begin()) -
               1;
    };
    QVector<int> keys;
    for (const Brick &b : bricks) {
        int key = 0;
        for (size_t a = 0; a < 3; ++a) {
            const int slab = slabOfBrick(b, a);
            if (parallel)
                key += eye[a] > 0.0 ? slab : eye[a] < 0.0 ? -slab : 0;
            else
                key += std::abs(slab - slabAt(eye[a], a));
        }
        keys.append(key);
    }
    QVector<int> order(bricks.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int i, int j) { return keys[i] < keys[j]; });
    return order;
}

} // namespace bricklayout
