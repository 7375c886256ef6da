#ifndef CALDRITH_VOLUMEWRITER_H
#define CALDRITH_VOLUMEWRITER_H

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>

// Writes volumes in the form VolumeLoader reads: a .qzvolume metadata file and
// its voxel file, raw or gzip. Used by the sample generator and by tests.
namespace volumewriter {

// Writes the metadata file. dataFile is stored as given (relative paths are
// resolved against the metadata file's folder when read); name is not stored.
bool writeMetadata(const QString &path, const VolumeMetaData &metaData, const QString &dataFile,
                   QString *error);

// Writes header followed by voxels; as one gzip member when gzip is set.
bool writeVoxels(const QString &path, const QByteArray &header, const QByteArray &voxels, bool gzip,
                 QString *error);

// Compresses data into one gzip member.
QByteArray gzipCompress(const QByteArray &data, int level = 6);

} // namespace volumewriter

#endif
