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

bool readNiftiHeader(const QString &path, VolumeMetaData &m, QString &error);
bool readNrrdHeader(const QString &path, VolumeMetaData &m, QString &error);
bool readMetaImageHeader(const QString &path, VolumeMetaData &m, QString &error);

// A file of a series (the series of that file, from its folder) or a
// folder (its largest series; the others are named in the log).
bool readDicomSeries(const QString &path, VolumeMetaData &m, QString &error);
// The slices in position order, in the stored type (host byte order).
QByteArray readDicomVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress, QString &error);

// The first bytes of a file whose header is text (NRRD, MetaImage): at most
// limit bytes, from a regular file only; fileSize receives its size.
bool readHeadOfFile(const QString &path, qint64 limit, QByteArray &head, qint64 &fileSize,
                    QString &error);

// Width, height and depth from a header's sizes (axes past the third must
// be 1); false with why when one is not from 1 to 2^32 - 1.
bool setExtents(const QStringList &sizes, VolumeMetaData &m, QString &why);

// A voxel type's name as NRRD and MetaImage write it, or false.
bool textVoxelType(const QString &name, VoxelType &type);

// Shared by the text-header readers: where the voxels start when the header
// says "at the end of the file" (-1), for bytes of uncompressed voxels.
bool resolveDataAtEnd(VolumeMetaData &m, qint64 bytes, const QString &header, QString &error);

} // namespace formatreaders

#endif
