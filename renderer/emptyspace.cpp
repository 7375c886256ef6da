#include "renderer/emptyspace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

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
    if (!m_ends.isEmpty()) {
        const Ends &a = m_ends[lowest], &b = m_ends[highest];
        first = std::min(a.lowestBelow, b.highestBelow);
        last = std::max(a.lowestAbove, b.highestAbove);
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
    m_ends.resize(intensities);
    for (int v = 0; v < intensities; ++v) {
        const double a = lowestPosition(quint16(v));
        const double b = highestPosition(quint16(v));
        Ends &e = m_ends[v];
        e.lowestBelow = int(std::floor(a));
        e.lowestAbove = int(std::ceil(a));
        e.highestBelow = int(std::floor(b));
        e.highestAbove = int(std::ceil(b));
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

// Runs work(first, last) over [0, count) items of cellsEach cells in pieces
// on the global thread pool, the calling thread taking part; few cells in
// one piece. The pieces must write apart.
void inPieces(int count, qint64 cellsEach, const std::function<void(int, int)> &work)
{
    const int pieces = std::clamp(QThread::idealThreadCount(), 1, 16);
    if (pieces == 1 || count < pieces || qint64(count) * cellsEach < 65536) {
        work(0, count);
        return;
    }
    QVector<std::pair<int, int>> spans;
    for (int p = 0; p < pieces; ++p)
        spans.append({int(qint64(count) * p / pieces), int(qint64(count) * (p + 1) / pieces)});
    QtConcurrent::blockingMap(
        spans, [&](const std::pair<int, int> &span) { work(span.first, span.second); });
}

} // namespace

QVector<bool> seenSpans(const CellRanges &ranges, const Visibility &visibility)
{
    QVector<bool> seen;
    if (!ranges.isConsistent())
        return seen;
    const int cx = ranges.cellsX(), cy = ranges.cellsY(), cz = ranges.cellsZ();
    const int cells = ranges.packed.size();
    // Many cells: each range's answer looked up (two positions an intensity,
    // made once, against two a cell).
    Visibility tabulated = visibility;
    if (cells > 2 * 65536)
        tabulated.tabulate();
    seen.resize(cells);
    const quint32 *packed = ranges.packed.constData();
    bool *out = seen.data();
    // A span's samples lie within the common range of its cell and the next
    // along each axis (the last cell's next is itself): eight cells, taken a
    // plane of cells a piece.
    inPieces(cz, qint64(cx) * cy, [&](int firstZ, int lastZ) {
        // A row's ranges first, then their answers.
        QVector<quint32> lowest(cx), highest(cx);
        for (int z = firstZ; z < lastZ; ++z) {
            const qint64 nextZ = z + 1 < cz ? qint64(cx) * cy : 0;
            for (int y = 0; y < cy; ++y) {
                const int nextY = y + 1 < cy ? cx : 0;
                const qint64 row = (qint64(z) * cy + y) * cx;
                // The cell's row and the next ones along y, z and both.
                const quint32 *a = packed + row, *b = a + nextY, *c = a + nextZ, *e = c + nextY;
                quint32 *lo = lowest.data(), *hi = highest.data();
                for (int x = 0; x < cx; ++x) {
                    const int n = x + 1 < cx ? x + 1 : x;
                    const quint32 l = std::min({a[x] >> 16, a[n] >> 16, b[x] >> 16, b[n] >> 16,
                                                c[x] >> 16, c[n] >> 16, e[x] >> 16, e[n] >> 16});
                    const quint32 h =
                        std::max({a[x] & 0xffffu, a[n] & 0xffffu, b[x] & 0xffffu, b[n] & 0xffffu,
                                  c[x] & 0xffffu, c[n] & 0xffffu, e[x] & 0xffffu, e[n] & 0xffffu});
                    lo[x] = l;
                    hi[x] = h;
                }
                for (int x = 0; x < cx; ++x)
                    out[row + x] =
                        lo[x] <= hi[x] && tabulated.anyVisible(quint16(lo[x]), quint16(hi[x]));
            }
        }
    });
    return seen;
}

namespace {

// One more than a distance, at most the cap.
inline quint8 further(quint8 d)
{
    return quint8(d + (d < SpaceMap::maxDistance ? 1 : 0));
}

// The chessboard distance in two sweeps, each taking the 13 neighbours
// already swept (exact for this metric), over the cells with a border of
// cells that cannot be seen around them (no bounds checks). A row's 12
// neighbours in the rows swept before it are taken for the whole row
// first, then the one before along the row, cell after cell.
void chessboardSweeps(quint8 *padded, int cx, int cy, int cz)
{
    const qint64 px = cx + 2, py = cy + 2;
    const auto row = [&](int y, int z) { return padded + ((z + 1) * py + (y + 1)) * px + 1; };
    QVector<quint8> fromRows(cx);
    quint8 *near = fromRows.data();
    for (const int sign : {1, -1}) {
        for (int k = 0; k < cz; ++k) {
            const int z = sign > 0 ? k : cz - 1 - k;
            for (int j = 0; j < cy; ++j) {
                const int y = sign > 0 ? j : cy - 1 - j;
                quint8 *here = row(y, z);
                const quint8 *rows[4] = {row(y - 1, z - sign), row(y, z - sign),
                                         row(y + 1, z - sign), row(y - sign, z)};
                for (int x = 0; x < cx; ++x) {
                    quint8 m = here[x];
                    for (const quint8 *r : rows) {
                        const quint8 n = std::min({r[x - 1], r[x], r[x + 1]});
                        m = std::min(m, further(n));
                    }
                    near[x] = m;
                }
                if (sign > 0) {
                    for (int x = 0; x < cx; ++x)
                        here[x] = std::min(near[x], further(here[x - 1]));
                } else {
                    for (int x = cx - 1; x >= 0; --x)
                        here[x] = std::min(near[x], further(here[x + 1]));
                }
            }
        }
    }
}

} // namespace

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
    const bool *isSeen = seen.constData();
    const auto index = [&](int x, int y, int z) { return (qint64(z) * cy + y) * cx + x; };
    std::array<int, 3> lo{cx, cy, cz}, hi{-1, -1, -1};
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                if (!isSeen[index(x, y, z)])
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
                    unseen += isSeen[index(x, y, z)] ? 0 : 1;
                }
            }
        }
        map.unseenShare = double(unseen) / double(all);
    }
    if (map.unseenShare < leastShare)
        return map;
    QVector<quint8> padded(int(qint64(cx + 2) * (cy + 2) * (cz + 2)),
                           quint8(SpaceMap::maxDistance));
    const auto at = [&](int x, int y, int z) {
        return ((qint64(z) + 1) * (cy + 2) + y + 1) * (cx + 2) + x + 1;
    };
    quint8 *p = padded.data();
    for (int z = 0; z < cz; ++z)
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
                p[at(x, y, z)] = isSeen[index(x, y, z)] ? 0 : quint8(SpaceMap::maxDistance);
    chessboardSweeps(p, cx, cy, cz);
    QVector<quint8> d(seen.size());
    quint8 *distance = d.data();
    for (int z = 0; z < cz; ++z)
        for (int y = 0; y < cy; ++y)
            std::copy_n(p + at(0, y, z), cx, distance + index(0, y, z));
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
