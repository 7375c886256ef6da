#ifndef CALDRITH_SAMPLEVOLUMES_H
#define CALDRITH_SAMPLEVOLUMES_H

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Volumes computed from analytic functions, so that the program has content on
// a fresh machine and tests and benchmarks have data they control.
namespace samplevolumes {

// Marschner-Lobb test signal (fM = 6, alpha = 0.25) on [-1, 1]^3, in [0, 1].
double marschnerLobb(double x, double y, double z);

// n^3 8-bit voxels of the Marschner-Lobb signal, x fastest.
QByteArray marschnerLobbVolume(int n);

// Nested ellipsoids of increasing intensity, 16-bit little-endian voxels with
// values below 4096 (12 significant bits).
QByteArray nestedEllipsoidsVolume(int width, int height, int depth);

// 8-bit: background 0, a centred cube of constant 160 with sharp faces and a
// sphere of 240 inside it.
QByteArray stepsVolume(int n);

// A CT-like phantom in HU + 1024 (16-bit, 12 significant bits): air,
// fat, soft tissue, lungs, liver, a vertebra and a contrast-filled aorta.
QByteArray ctPhantomVolume(int width, int height, int depth);

// A T1-weighted brain as an MRI shows it (8-bit): scalp, dark skull, CSF,
// a folded cortex of grey matter over white matter, ventricles; 1 mm voxels.
QByteArray brainPhantomVolume(int width, int height, int depth);

// n^3 8-bit voxels of the Marschner-Lobb signal in frames of a time series
// (one after another), its amplitude pulsing over one period.
QByteArray pulsingSeries(int n, int frames);

// Writes a sample's voxels as NRRD (gzip), MetaImage (compressed), NIfTI
// (.nii.gz) and a DICOM series (<name>_dicom/) into directory; the CT
// phantom only as a DICOM series of signed 16-bit with a rescale to HU.
bool writeOtherFormats(const QString &name, const VolumeMetaData &metaData,
                       const QByteArray &voxels, const QString &directory, QString *error);

// Names accepted by writeSample, and the ones written by default.
QStringList availableSamples();
QStringList defaultSamples();

// Writes <name>.qzvolume and its voxel file into directory, and the same
// voxels in the other formats into its folder "formats"; a time series
// (ml128-series) as a 4D NIfTI, <name>.nii, alone.
bool writeSample(const QString &name, const QString &directory, QString *error);

} // namespace samplevolumes

#endif
