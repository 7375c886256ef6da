#include "renderer/emptyspace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace emptyspace {

void placeCells(CellRanges &whole, const CellRanges &brick,
                const std::array<quint32, 3> &storedFrom, const std::array<quint32, 3> &from,
                const std::array<quint32, 3> &to)
{
    const int offset[3] = {int(storedFrom[0]) / cellSide, int(storedFrom[1]) / cellSide,
                           int(storedFrom[2]) / cellSide};
    const int first[3] = {int(from[0]) / cellSide, int(from[1]) / cellSide,
                          int(from[2]) / cellSide};
    const int last[3] = {CellRanges::cellsAlong(int(to[0])), CellRanges::cellsAlong(int(to[1])),
                         CellRanges::cellsAlong(int(to[2]))};
    for (int z = first[2]; z < last[2]; ++z) {
        for (int y = first[1]; y < last[1]; ++y) {
            for (int x = first[0]; x < last[0]; ++x) {
                const int bx = x - offset[0], by = y - offset[1], bz = z - offset[2];
                whole.packed[(z * whole.cellsY() + y) * whole.cellsX() + x] =
                    brick.packed[(bz * brick.cellsY() + by) * brick.cellsX() + bx];
            }
        }
    }
}

bool CellRanges::isConsistent() const
{
    return width > 0 && height > 0 && depth > 0 &&
           qint64(packed.size()) == qint64(cellsX()) * cellsY() * cellsZ();
}

Visibility::Visibility(float lowerWindow, float upperWindow, const QVector<float> &opacityTable)
    : m_lower(lowerWindow)
    , m_upper(upperWindow)
{
    m_seenBefore.resize(opacityTable.size() + 1);
    m_seenBefore[0] = 0;
    for (int i = 0; i < opacityTable.size(); ++i)
        m_seenBefore[i + 1] = m_seenBefore[i] + (opacityTable[i] > 0.0f ? 1 : 0);
}

double Visibility::tablePosition(double intensity) const
{
    // As the slice shader maps an intensity into the window.
    const double width = double(m_upper) - double(m_lower);
    const double s = width != 0.0 ? std::clamp((intensity - m_lower) / width, 0.0, 1.0)
                                  : (intensity >= m_lower ? 1.0 : 0.0);
    return s * double(m_seenBefore.size() - 2);
}

namespace {

// The GPU's float arithmetic may put an intensity a few of its last bits
// either way (0 stays 0): a limit equal to it may count it in.
constexpr double ulps = 1e-6;

} // namespace

double Visibility::lowestPosition(quint16 lowest) const
{
    return tablePosition(lowest / 65535.0 * (1.0 - ulps));
}

double Visibility::highestPosition(quint16 highest) const
{
    return tablePosition(highest / 65535.0 * (1.0 + ulps));
}

bool Visibility::anyVisible(quint16 lowest, quint16 highest) const
{
    const int entries = m_seenBefore.size() - 1;
    if (entries <= 0)
        return false;
    // The window maps the range onto an interval of the table (reversed by
    // a reversed window); the entries it touches decide, the neighbours of
    // an end between two. An end on an entry (below or above the window:
    // exactly the first or the last) reads that entry alone.
    int first, last;
    if (!m_lowestBelow.isEmpty()) {
        first = std::min(m_lowestBelow[lowest], m_highestBelow[highest]);
        last = std::max(m_lowestAbove[lowest], m_highestAbove[highest]);
    } else {
        const double a = lowestPosition(lowest);
        const double b = highestPosition(highest);
        first = int(std::floor(std::min(a, b)));
        last = int(std::ceil(std::max(a, b)));
    }
    first = std::max(first, 0);
    last = std::min(last, entries - 1);
    return m_seenBefore[last + 1] - m_seenBefore[first] > 0;
}

void Visibility::tabulate()
{
    // floor(min(a, b)) is the smaller of the floors, ceil(max(a, b)) the
    // larger of the ceilings: each end's own, looked up.
    constexpr int intensities = 65536;
    m_lowestBelow.resize(intensities);
    m_lowestAbove.resize(intensities);
    m_highestBelow.resize(intensities);
    m_highestAbove.resize(intensities);
    for (int v = 0; v < intensities; ++v) {
        const double a = lowestPosition(quint16(v));
        const double b = highestPosition(quint16(v));
        m_lowestBelow[v] = int(std::floor(a));
        m_lowestAbove[v] = int(std::ceil(a));
        m_highestBelow[v] = int(std::floor(b));
        m_highestAbove[v] = int(std::ceil(b));
    }
}

namespace {

// The fraction along an axis of voxels where the samples read by cells
// c and c + 1 begin: cell c's first voxel centre (the face for the first).
float spanStart(int cell, int voxels)
{
    return cell == 0 ? 0.0f : (float(cell * cellSide) + 0.5f) / float(voxels);
}

float spanEnd(int cell, int voxels)
{
    return cell + 1 >= CellRanges::cellsAlong(voxels) ? 1.0f : spanStart(cell + 1, voxels);
}

} // namespace

QVector<bool> seenSpans(const CellRanges &ranges, const Visibility &visibility)
{
    QVector<bool> seen;
    if (!ranges.isConsistent())
        return seen;
    const int cx = ranges.cellsX(), cy = ranges.cellsY(), cz = ranges.cellsZ();
    const int cells = ranges.packed.size();
    // A span's samples lie within the common range of its cell and the next
    // along each axis (the last cell's next is itself): an axis at a time.
    QVector<quint16> lowest(cells), highest(cells);
    for (int i = 0; i < cells; ++i) {
        lowest[i] = quint16(ranges.packed[i] >> 16);
        highest[i] = quint16(ranges.packed[i] & 0xffff);
    }
    // Along the axis of this stride, count cells long, from each cell but
    // the last of a line.
    const auto withNext = [&](int stride, int count) {
        const int line = stride * count;
        for (int start = 0; start < cells; start += line) {
            for (int i = start; i < start + line - stride; ++i) {
                lowest[i] = std::min(lowest[i], lowest[i + stride]);
                highest[i] = std::max(highest[i], highest[i + stride]);
            }
        }
    };
    withNext(1, cx);
    withNext(cx, cy);
    withNext(cx * cy, cz);
    // Many cells: each range's answer looked up (two positions an intensity,
    // made once, against two a cell).
    Visibility tabulated = visibility;
    if (cells > 2 * 65536)
        tabulated.tabulate();
    seen.resize(cells);
    for (int i = 0; i < cells; ++i)
        seen[i] = lowest[i] <= highest[i] && tabulated.anyVisible(lowest[i], highest[i]);
    return seen;
}

SpaceMap spaceMap(const CellRanges &ranges, const QVector<bool> &seen, double leastShare)
{
    SpaceMap map;
    if (seen.isEmpty() || seen.size() != ranges.packed.size())
        return map;
    map.width = ranges.width;
    map.height = ranges.height;
    map.depth = ranges.depth;
    map.cellsX = ranges.cellsX();
    map.cellsY = ranges.cellsY();
    map.cellsZ = ranges.cellsZ();
    const int cx = map.cellsX, cy = map.cellsY, cz = map.cellsZ;
    const auto index = [&](int x, int y, int z) { return int((qint64(z) * cy + y) * cx + x); };
    std::array<int, 3> lo{cx, cy, cz}, hi{-1, -1, -1};
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                if (!seen[index(x, y, z)])
                    continue;
                const std::array<int, 3> c{x, y, z};
                for (size_t a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
        }
    }
    if (hi[0] >= 0) {
        qint64 unseen = 0, all = 0;
        for (int z = lo[2]; z <= hi[2]; ++z) {
            for (int y = lo[1]; y <= hi[1]; ++y) {
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    ++all;
                    unseen += seen[index(x, y, z)] ? 0 : 1;
                }
            }
        }
        map.unseenShare = double(unseen) / double(all);
    }
    if (map.unseenShare < leastShare)
        return map;
    // The chessboard distance in two sweeps, each taking the 13 neighbours
    // already swept (exact for this metric); cells inside the grid without
    // bounds checks.
    QVector<quint8> d(seen.size());
    for (int i = 0; i < seen.size(); ++i)
        d[i] = seen[i] ? 0 : quint8(SpaceMap::maxDistance);
    struct Neighbour
    {
        int dx, dy, dz;
    };
    QVector<Neighbour> before; // in the forward sweep's order
    for (int dz = -1; dz <= 0; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dz < 0 || dy < 0 || (dy == 0 && dx < 0))
                    before.append({dx, dy, dz});
    const auto sweep = [&](int sign) {
        QVector<qint64> offsets;
        for (const Neighbour &n : before)
            offsets.append(sign * ((qint64(n.dz) * cy + n.dy) * cx + n.dx));
        const int z0 = sign > 0 ? 0 : cz - 1, y0 = sign > 0 ? 0 : cy - 1,
                  x0 = sign > 0 ? 0 : cx - 1;
        for (int z = z0; z >= 0 && z < cz; z += sign) {
            const bool zInside = sign > 0 ? z > 0 : z < cz - 1;
            for (int y = y0; y >= 0 && y < cy; y += sign) {
                const bool inside = zInside && y > 0 && y < cy - 1;
                for (int x = x0; x >= 0 && x < cx; x += sign) {
                    const int i = index(x, y, z);
                    int here = d[i];
                    if (here == 0)
                        continue;
                    if (inside && x > 0 && x < cx - 1) {
                        for (const qint64 offset : offsets)
                            here = std::min(here, d[int(i + offset)] + 1);
                    } else {
                        for (const Neighbour &n : before) {
                            const int nx = x + sign * n.dx, ny = y + sign * n.dy,
                                      nz = z + sign * n.dz;
                            if (nx >= 0 && ny >= 0 && nz >= 0 && nx < cx && ny < cy && nz < cz)
                                here = std::min(here, d[index(nx, ny, nz)] + 1);
                        }
                    }
                    d[i] = quint8(std::min(here, SpaceMap::maxDistance));
                }
            }
        }
    };
    sweep(1);
    sweep(-1);
    map.distance = d;
    return map;
}

QVector<CropBox> visibleBoxes(const CellRanges &ranges, const QVector<bool> &spans, int blockCells)
{
    QVector<CropBox> boxes;
    if (spans.isEmpty() || spans.size() != ranges.packed.size())
        return boxes;
    const std::array<int, 3> cells{ranges.cellsX(), ranges.cellsY(), ranges.cellsZ()};
    const std::array<int, 3> voxels{ranges.width, ranges.height, ranges.depth};
    const auto seen = [&](int x, int y, int z) {
        return spans[int((qint64(z) * cells[1] + y) * cells[0] + x)];
    };
    const int block = std::max(blockCells, 1);
    for (int bz = 0; bz < cells[2]; bz += block) {
        for (int by = 0; by < cells[1]; by += block) {
            for (int bx = 0; bx < cells[0]; bx += block) {
                std::array<int, 3> lo{std::numeric_limits<int>::max(),
                                      std::numeric_limits<int>::max(),
                                      std::numeric_limits<int>::max()};
                std::array<int, 3> hi{-1, -1, -1};
                const std::array<int, 3> start{bx, by, bz};
                for (int z = bz; z < std::min(bz + block, cells[2]); ++z) {
                    for (int y = by; y < std::min(by + block, cells[1]); ++y) {
                        for (int x = bx; x < std::min(bx + block, cells[0]); ++x) {
                            if (!seen(x, y, z))
                                continue;
                            const std::array<int, 3> c{x, y, z};
                            for (int a = 0; a < 3; ++a) {
                                lo[size_t(a)] = std::min(lo[size_t(a)], c[size_t(a)]);
                                hi[size_t(a)] = std::max(hi[size_t(a)], c[size_t(a)]);
                            }
                        }
                    }
                }
                if (hi[0] < start[0])
                    continue; // nothing of this block is seen
                CropBox box;
                for (size_t a = 0; a < 3; ++a) {
                    box.from[a] = spanStart(lo[a], voxels[a]);
                    box.to[a] = spanEnd(hi[a], voxels[a]);
                }
                boxes.append(box);
            }
        }
    }
    return boxes;
}

double volumeOf(const QVector<CropBox> &boxes)
{
    double volume = 0.0;
    for (const CropBox &b : boxes)
        volume +=
            double(b.to[0] - b.from[0]) * double(b.to[1] - b.from[1]) * double(b.to[2] - b.from[2]);
    return volume;
}

CropBox hullOf(const QVector<CropBox> &boxes)
{
    CropBox hull;
    hull.from = {1.0f, 1.0f, 1.0f};
    hull.to = {0.0f, 0.0f, 0.0f};
    for (const CropBox &b : boxes) {
        for (size_t k = 0; k < 3; ++k) {
            hull.from[k] = std::min(hull.from[k], b.from[k]);
            hull.to[k] = std::max(hull.to[k], b.to[k]);
        }
    }
    return hull;
}

std::optional<CropBox> drawnPart(const CropBox &visible, const CropBox &crop,
                                 const std::array<quint32, 3> &size)
{
    CropBox box;
    for (size_t k = 0; k < 3; ++k) {
        // The samples are kept within these (as the crop's texture range).
        const float half = 0.5f / float(std::max<quint32>(size[k], 1));
        float keptFrom = crop.from[k] + half, keptTo = crop.to[k] - half;
        if (keptFrom > keptTo)
            keptFrom = keptTo = (keptFrom + keptTo) / 2.0f;
        // A sample at a position between the crop's face and the kept
        // centre is taken at the centre: that stretch belongs to the box
        // holding the centre (boxes hold their start, not their end), and
        // a box wholly in such a stretch draws nothing of its own.
        if (visible.to[k] <= keptFrom || visible.from[k] > keptTo)
            return std::nullopt;
        box.from[k] = visible.from[k] <= keptFrom ? crop.from[k] : visible.from[k];
        box.to[k] = visible.to[k] > keptTo ? crop.to[k] : visible.to[k];
    }
    return box;
}

} // namespace emptyspace
