#ifndef CALDRITH_VOLUMEFORMATS_H
#define CALDRITH_VOLUMEFORMATS_H

#include "volume/formatregistry.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>

// Maps voxels of a file type other than 8- or 16-bit unsigned, in the
// host's byte order, onto 16-bit unsigned in place: a stored value v
// becomes round((v - min) * 65535 / (max - min)) from the smallest and
// largest finite value (all 0 when they are equal; values that are not
// finite become 0). values receives what an intensity stands for, with the
// file's rescale (data = slope * stored + intercept) applied. False only
// when memory for the result is short.
bool mapVoxelsToUnsigned16(QByteArray &voxels, VoxelType type, double slope, double intercept,
                           ValueMapping &values);

// The mapping of voxels that keep their 8- or 16-bit unsigned values: the
// type's full range (or the significant bits') times the record's rescale,
// in the unit the record names.
ValueMapping unsignedValueMapping(const VolumeMetaData &metaData);

// The smallest and largest data value (in the file's units, after its
// rescale) of voxels as the loader hands them on for the record.
QPair<double, double> dataValueRange(const VolumeMetaData &metaData, const QByteArray &voxels);

// A data value as the window shows it: up to five significant digits (or
// as many as given), a true minus sign, and the unit when there is one
// ("−160 HU").
QString dataValueText(double value, const QString &unit, int digits = 5);

// "−160 HU to 240 HU": the window limits (intensities 0 to 1) in data units.
QString windowValuesText(const ValueMapping &values, double lower, double upper);

// The window limits (intensities, clamped to 0..1, lower first) for data
// values low and high.
QPair<double, double> windowForValues(const ValueMapping &values, double low, double high);

// Reverses the byte order of every element of size bytes.
void swapVoxelBytes(QByteArray &voxels, int size);
void swapVoxelBytes(char *voxels, qint64 bytes, int size);

#endif
