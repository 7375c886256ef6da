#ifndef CALDRITH_VOLUMEFORMATS_H
#define CALDRITH_VOLUMEFORMATS_H

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>

// What a path holds. The content decides first: a DICOM preamble, a NIfTI
// header (also inside gzip), NRRD's magic, a [CaldrithVolume] group, a
// MetaImage key on the first line. Then the name's suffix (.nii, .nii.gz,
// .hdr, .img, .nrrd, .nhdr, .mhd, .mha, .dcm, .dicom, .ima, .qzvolume); a
// folder is a DICOM series (unless named .qzvolume). A file that is none
// of these is not readable: lookalike then names what it seems to be ("a
// PNG image") when its first bytes tell. Other text is read as a
// description (which says what it misses). Nothing but regular files is
// read to decide: a pipe or a device goes by its name, and its reader
// refuses it.
struct DetectedFormat
{
    bool readable = true;
    VolumeFormat format = VolumeFormat::Caldrith;
    QString lookalike;
};
DetectedFormat detectVolumeFormat(const QString &path);
// The format of a readable path (detectVolumeFormat's).
VolumeFormat volumeFormatOf(const QString &path);
// "<path> is not a volume file Caldrith reads (it looks like ...)".
QString notAVolumeMessage(const QString &path, const QString &lookalike);

// Name filters for an open dialog: "All volumes (...)" first, then one per
// format, then "All files (*)".
QStringList volumeFileFilters();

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

// A data value as the window shows it: up to five significant digits, a
// true minus sign, and the unit when there is one ("−160 HU").
QString dataValueText(double value, const QString &unit);

// "−160 HU to 240 HU": the window limits (intensities 0 to 1) in data units.
QString windowValuesText(const ValueMapping &values, double lower, double upper);

// The window limits (intensities, clamped to 0..1, lower first) for data
// values low and high.
QPair<double, double> windowForValues(const ValueMapping &values, double low, double high);

// Reverses the byte order of every element of size bytes.
void swapVoxelBytes(QByteArray &voxels, int size);
void swapVoxelBytes(char *voxels, qint64 bytes, int size);

#endif
