#ifndef CALDRITH_FORMATREADERS_H
#define CALDRITH_FORMATREADERS_H

// The header readers of the formats other than .qzvolume, behind
// VolumeLoader. Each fills a record from the file's header alone: size,
// stored type and byte order, where the voxels are and how they are packed,
// spacing, rescale, a description; or says why it cannot (error, for the
// user). The voxels themselves are read by the loader's own raw and
// compressed reader (with progress and cancel), except DICOM's, whose
// slices GDCM decodes.

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace formatreaders {

// A path or value in double quotes, as every message of the readers has it.
inline QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Hands a failure's text to the caller that asked for it (to show the user).
inline void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// Logs a failure and hands its text on.
void fail(QString *reason, const QString &text);

// A .qzvolume description (see parseVolumeDescription).
bool readCaldrithHeader(const QString &path, VolumeMetaData &m, QString &error);
// A .qzvolume record (also one made in code) names only its type and data
// file: the stored type follows the type, the bytes are in the host's
// order, and the data is gzip when its file's suffix is .gz.
void completeCaldrithRecord(VolumeMetaData &m);
bool readNiftiHeader(const QString &path, VolumeMetaData &m, QString &error);
bool readNrrdHeader(const QString &path, VolumeMetaData &m, QString &error);
bool readMetaImageHeader(const QString &path, VolumeMetaData &m, QString &error);

// A file of a series (the series of that file, from its folder), a
// DICOMDIR or a folder (the volume choice names: see chooseDicomVolume;
// the others are named in the notes and the log).
bool readDicomSeries(const QString &path, VolumeMetaData &m, QString &error,
                     const VolumeLoader::CancelCheck &cancelled,
                     const VolumeLoader::Progress &progress, const QString &choice);
// The slices in position order, in the stored type (host byte order).
QByteArray readDicomVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress, QString &error);

// The stored voxels of a record's data file, raw or compressed: exactly
// seriesVoxelBytes() bytes after the data offset and skip; empty on any
// failure (logged, and its text in reason when given).
QByteArray readStoredVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                            QString *reason, const VolumeLoader::Progress &progress);
// "Not enough memory to <verb> the <n> bytes of volume data file <file>".
QString outOfMemoryMessage(const VolumeMetaData &m, const char *verb, qint64 voxels);
// The stored voxels' bytes when one volume can hold them, else -1 (logged,
// with the reason handed on).
qint64 readableVoxelBytes(const VolumeMetaData &m, QString *reason);

// The NIfTI version a header's first bytes show: 1 or 2 (with their
// magic), -1 for a 348-byte header without magic (Analyze 7.5, only read as
// a .hdr), 0 for none; swapped: its byte order is not the host's.
int niftiVersionOf(const QByteArray &head, bool &swapped);

// A spacing from a header as the record keeps it: its magnitude, or 1 when
// it is zero, not finite or beyond what a float holds.
float spacingOf(double value);

// Width, height and depth from a header's sizes (axes past the third must
// be 1, past the fourth when it counts the frames of a time series);
// false with why when one is not from 1 to 2^32 - 1.
bool setExtents(const QStringList &sizes, VolumeMetaData &m, QString &why,
                bool fourthIsTime = false);

// A voxel type's name as NRRD and MetaImage write it, or false.
bool textVoxelType(const QString &name, VoxelType &type);

// Shared by the text-header readers: where the voxels start when the header
// says "at the end of the file" (-1), for bytes of uncompressed voxels.
bool resolveDataAtEnd(VolumeMetaData &m, qint64 bytes, const QString &header, QString &error);

} // namespace formatreaders

#endif
