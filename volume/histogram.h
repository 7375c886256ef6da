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

// Otsu's threshold: the bin that starts the brighter of the two classes
// whose between-class variance is largest (0 for an empty histogram).
int otsuThreshold(const Counts &counts);

// A default window for the volume: from the 1st to the 99th percentile of
// the voxels that are not background. Background is the darker of the two
// classes Otsu's threshold splits the voxels into when it holds most of
// them (the noisy air around a scanned object), else the voxels of the
// lowest occupied bin (the zero outside a masked MRI). The whole range when
// that leaves less than two bins (a mask, a constant volume); none for an
// empty histogram.
std::optional<QPair<double, double>> percentileWindow(const Counts &counts, double low = 0.01,
                                                      double high = 0.99);

} // namespace histogram

#endif
