#ifndef CALDRITH_VOLUMEINFO_H
#define CALDRITH_VOLUMEINFO_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

struct DicomScan;
struct VolumeMetaData;

// What Caldrith understood of a file, as --info prints it: format, size,
// voxel type as stored, byte order and compression, spacing with its unit,
// the data values' range and mapping, notes, a time series' frames (each
// with its time and range of values), and for DICOM the volume
// chosen and every volume found (numbered from 1, as --series takes them).
QJsonObject volumeInfo(const VolumeMetaData &metaData, const QByteArray &voxels,
                       const DicomScan *scan, int chosen);

// Reads the file (the series choice applies to DICOM folders) and prints
// its volumeInfo as one line of JSON on standard output. Returns the exit
// code: 0, or 3 with the reason on standard error when the file cannot be
// read. stop is asked between the reader's steps.
int printVolumeInfo(const QString &path, const QString &series, const std::function<bool()> &stop);

#endif
