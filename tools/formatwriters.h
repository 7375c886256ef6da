#ifndef CALDRITH_FORMATWRITERS_H
#define CALDRITH_FORMATWRITERS_H

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// Writers of the formats other programs use, through the field's libraries
// where Debian has one (nifticlib, teem, GDCM) and as the format's own
// documentation describes it where it has none (MetaImage), so that the
// readers are checked against files they did not write themselves.
namespace formatwriters {

struct Volume
{
    QByteArray voxels; // host byte order, x fastest
    VoxelType type = VoxelType::UInt8;
    int width = 0;
    int height = 0;
    int depth = 0;
    // A time series: frames volumes of width x height x depth one after
    // another in voxels, frameInterval seconds apart (NIfTI, NRRD and
    // MetaImage write it as a fourth axis).
    int frames = 1;
    double frameInterval = 1.0;
    double spacing[3] = {1.0, 1.0, 1.0}; // millimetres
    double slope = 1.0;                  // data = slope * stored + intercept
    double intercept = 0.0;
    int bitsStored = 0; // DICOM: significant bits of 16-bit unsigned pixels; 0 = all
    QString description;
    // Where the voxels lie (RAS), written as each format keeps it; without
    // one, only the spacing (DICOM: the axes of LPS). spacing should be the
    // lengths of its first three columns.
    std::optional<WorldMatrix> world;
    // NIfTI: write the matrix as sform (code 1), as qform (code 1), or both.
    bool niftiSform = true;
    bool niftiQform = true;
    // NRRD: the space the directions are written in.
    bool nrrdRas = false; // else left-posterior-superior
};

// Stored value v of each voxel of 8- or 16-bit unsigned data becomes
// a * v + b in type (which must hold it exactly).
QByteArray convertVoxels(const QByteArray &voxels, VolumeDataType from, VoxelType to, double a,
                         double b);

// .nii, .nii.gz or .hdr (with its .img); NIfTI-2 when nifti2.
bool writeNifti(const Volume &volume, const QString &path, bool nifti2, QString *error);
// .nrrd (attached) or .nhdr (detached data beside it), raw or gzip.
bool writeNrrd(const Volume &volume, const QString &path, bool gzip, QString *error);
// .mha (one file) or .mhd (with a .raw or .zraw beside it).
bool writeMetaImage(const Volume &volume, const QString &path, bool compressed, bool bigEndian,
                    QString *error);
// One CT image file per slice, slice0000.dcm..., in folder; 8- or 16-bit
// integer types. Slice i lies at z = zPositions[i] (default i * spacing).
// multiFrame: one file, volume.dcm, with every slice as a frame.
bool writeDicomSeries(const Volume &volume, const QString &folder, const QString &seriesUid,
                      QString *error, const QVector<double> &zPositions = QVector<double>(),
                      bool multiFrame = false);

// Rewrites a DICOM file with its pixel data compressed in the transfer
// syntax given by UID (JPEG lossless, JPEG-LS, JPEG 2000, RLE), as PACS
// exports often store them.
bool compressDicomFile(const QString &path, const QString &transferSyntax, QString *error);

} // namespace formatwriters

#endif
