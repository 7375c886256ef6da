#ifndef CALDRITH_EMPTYSPACE_H
#define CALDRITH_EMPTYSPACE_H

#include "renderer/cropbox.h"

#include <QVector>

#include <array>

#include <optional>

// Which parts of a prepared volume can show anything under a window and an
// opacity curve, so that slices are cut only where they can. Free of GL: the
// gradient pass measures each cell's range of stored intensities; deciding
// from those ranges is a pass over cells, not voxels.
namespace emptyspace {

// Voxels along each side of a cell: one work group of the gradient pass.
constexpr int cellSide = 8;

// The stored intensity (16-bit steps: 0 to 65535, as the volume texture
// holds it) of each cell of cellSide^3 file voxels (the last cells along an
// axis may be thinner), in file axes, x fastest.
struct CellRanges
{
    int width = 0; // voxels
    int height = 0;
    int depth = 0;
    // Each cell's (lowest << 16) | highest.
    QVector<quint32> packed;

    bool isEmpty() const { return packed.isEmpty(); }
    int cellsX() const { return cellsAlong(width); }
    int cellsY() const { return cellsAlong(height); }
    int cellsZ() const { return cellsAlong(depth); }
    static int cellsAlong(int voxels) { return (voxels + cellSide - 1) / cellSide; }
    // Cells as many as the size asks for (false: a record not to be used).
    bool isConsistent() const;
    static quint32 pack(quint16 lowest, quint16 highest) { return quint32(lowest) << 16 | highest; }
};

// Copies a brick's cells into the whole volume's: those of the voxels it
// draws (from, to; file axes, whole cells but at the volume's far faces).
// The brick's cells start at its first stored voxel, storedFrom, a multiple
// of cellSide.
void placeCells(CellRanges &whole, const CellRanges &brick,
                const std::array<quint32, 3> &storedFrom, const std::array<quint32, 3> &from,
                const std::array<quint32, 3> &to);

// Whether any stored intensity in a range is seen: its opacity, through the
// window and the opacity table (entry i at i / (size - 1) of the way from the
// lower limit to the upper, linear between entries, as the slices read it),
// is above zero anywhere in it.
class Visibility
{
public:
    Visibility(float lowerWindow, float upperWindow, const QVector<float> &opacityTable);
    bool anyVisible(quint16 lowest, quint16 highest) const;
    // The same answers from then on, each range's entries looked up rather
    // than computed: worth it for many more ranges than 65536 intensities.
    void tabulate();

private:
    // Where an intensity (0 to 1) lands in the table, 0 to its last entry.
    double tablePosition(double intensity) const;
    // Where the lowest end of a range lands (a little below it), and the
    // highest (a little above).
    double lowestPosition(quint16 lowest) const;
    double highestPosition(quint16 highest) const;

    float m_lower;
    float m_upper;
    // How many entries before i are above zero (one more than the table).
    QVector<int> m_seenBefore;
    // Tabulated: for each stored intensity as a range's lowest end, the
    // entries below and above where it lands; the same as its highest
    // (together: a range's two ends are two reads, not four).
    struct Ends
    {
        int lowestBelow, lowestAbove, highestBelow, highestAbove;
    };
    QVector<Ends> m_ends;
};

// Whether the samples of each cell's span (from its first voxel centre to
// the next cell's, which read the cell and its next neighbours) can be seen,
// cells in CellRanges' order. Empty for ranges not to be used.
QVector<bool> seenSpans(const CellRanges &ranges, const Visibility &visibility);

// Boxes (fractions along the file's axes, as a crop box gives them) outside
// which no sample the slices take can be seen, from which spans can be
// (seenSpans). The volume is divided into blocks of blockCells^3 spans, and
// each block gives the smallest box around its spans that can be seen (none
// if none can): the boxes do not overlap and nothing outside them can be
// seen. Blocks as large as the volume give one box, the hull. None when
// nothing can be seen.
QVector<CropBox> visibleBoxes(const CellRanges &ranges, const QVector<bool> &seen, int blockCells);
inline QVector<CropBox> visibleBoxes(const CellRanges &ranges, const Visibility &visibility,
                                     int blockCells)
{
    return visibleBoxes(ranges, seenSpans(ranges, visibility), blockCells);
}

// How far each cell is, in cells along the farthest axis (a chessboard
// distance), from the nearest cell whose span can be seen: 0 for those,
// at most maxDistance (also where none can be). Every cell closer than a
// cell's distance cannot be seen either, so a ray may cross that whole cube
// without a sample. Cells in CellRanges' order.
struct SpaceMap
{
    static constexpr int maxDistance = 255;
    int width = 0; // voxels, as the ranges'
    int height = 0;
    int depth = 0;
    int cellsX = 0;
    int cellsY = 0;
    int cellsZ = 0;
    QVector<quint8> distance;
    // The share of the cells within the seen cells' hull that cannot be
    // seen: what a ray through the hull can jump over, roughly.
    double unseenShare = 0.0;
    bool isEmpty() const { return distance.isEmpty(); }
};
// From which spans can be seen (seenSpans); the distances only where the
// unseen share is at least leastShare (below, a map with the share alone).
SpaceMap spaceMap(const CellRanges &ranges, const QVector<bool> &seen, double leastShare = 0.0);
inline SpaceMap spaceMap(const CellRanges &ranges, const Visibility &visibility)
{
    return spaceMap(ranges, seenSpans(ranges, visibility));
}

// The boxes' volume (fractions of the whole), and their hull's.
double volumeOf(const QVector<CropBox> &boxes);
CropBox hullOf(const QVector<CropBox> &boxes);

// What of a visible box (from visibleBoxes) is drawn within a crop box:
// their common part, where samples are kept at the outermost voxel centres
// inside the crop: the stretch between such a centre and the crop's face
// goes with the box that holds the centre. Boxes that did not overlap do
// not overlap after. size: the voxels along the file's axes. None when
// nothing of the box is drawn.
std::optional<CropBox> drawnPart(const CropBox &visible, const CropBox &crop,
                                 const std::array<quint32, 3> &size);

} // namespace emptyspace

#endif
