#ifndef CALDRITH_VOLUMELEVELS_H
#define CALDRITH_VOLUMELEVELS_H

#include "volume/bricklayout.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Coarser copies of a volume for when the whole one does not fit the GPU:
// level 1 has half the voxels along each axis (rounded up), level 2 a
// quarter, each spread over the same extent as the file's voxels, so that
// the volume keeps its place, size and proportions.
namespace volumelevels {

constexpr int coarsest = 2;

// The voxels along an axis of n at a level.
quint32 voxelsAt(quint32 n, int level);
// The record of a level: its voxel counts, the spacing that spreads them
// over the file's extent (aspects, and the world matrix's steps, with its
// first voxel's centre where that voxel lies), the rest as the file's.
VolumeMetaData levelRecord(const VolumeMetaData &file, int level);

// The bricks a level's record takes on the GPU in a layout (one when it
// fits a texture; none when it cannot be split into textures that fit).
QVector<bricklayout::Brick> bricksOf(const VolumeMetaData &level, const VolumeLimits &limits,
                                     bool compact);
// What preparing it takes of the GPU's memory at its peak; negative when it
// cannot be split into textures that fit.
double neededBytes(const VolumeMetaData &level, const VolumeLimits &limits, bool compact);

// A level and the layout its voxels take on the GPU.
struct Fit
{
    int level = -1; // -1: none fits
    bool compact = false;
};
// The finest level that fits (split into bricks where it is larger than a
// texture), in the full layout or else in the compact one
// (compactBytesPerVoxel; 0: none): a compact level before a coarser full one.
Fit finestFit(const VolumeMetaData &file, const VolumeLimits &limits);

// The level previews draw: one coarser than the fit's, where that has at
// least previewLevelVoxels voxels (a smaller one fits a cache anyway, and
// would lose detail for little speed) and the budget holds both; -1: none.
constexpr qint64 previewLevelVoxels = qint64(128) * 128 * 128;
int previewLevel(const VolumeMetaData &file, const VolumeLimits &limits, const Fit &fit);

// A level's voxels from the file's (exactly those the record describes):
// along each axis, each voxel is the mean of the file's volume at its two
// halves' centres (linear between voxel centres), which for an even count
// is the mean of two voxels. cancelled is asked between layers; empty when
// it says so, or when there is not the memory to make it.
QByteArray downsample(const VolumeMetaData &file, const QByteArray &voxels, int level,
                      const std::function<bool()> &cancelled = {});

// "half", "a quarter": how much of each axis's resolution a level keeps.
QString levelName(int level);

} // namespace volumelevels

#endif
