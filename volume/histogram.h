#ifndef CALDRITH_HISTOGRAM_H
#define CALDRITH_HISTOGRAM_H

#include <QByteArray>
#include <QPair>
#include <QVector>

#include <optional>

struct VolumeMetaData;

// How many voxels have each prepared intensity: counts in bins evenly across
// 0 to 1 (256 for 8-bit voxels, 4096 for 16-bit ones). Free of GL.
namespace histogram {

using Counts = QVector<quint64>;

// The histogram of voxels as the loader hands them on for the record (its
// type and significant bits say what intensity each value is).
Counts of(const VolumeMetaData &metaData, const QByteArray &voxels);

// The intensity at which a bin starts; bin == size is 1.
double binStart(const Counts &counts, int bin);

// A default window for the volume: from the 1st to the 99th percentile of
// the voxels that are not background (those of the lowest occupied bin:
// air around a CT, the zero outside an MRI). The whole range when that
// leaves less than two bins (a mask, a constant volume); none for an empty
// histogram.
std::optional<QPair<double, double>> percentileWindow(const Counts &counts, double low = 0.01,
                                                      double high = 0.99);

} // namespace histogram

#endif
