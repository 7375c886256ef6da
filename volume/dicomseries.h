#ifndef CALDRITH_DICOMSERIES_H
#define CALDRITH_DICOMSERIES_H

// DICOM as it is exported: the images of a folder (searched through its
// subfolders, as a CD or PACS export nests them), of a DICOMDIR, or beside
// one opened file, grouped into series by their Series Instance UID. A
// series whose slices repeat positions (several echoes, phases or
// acquisitions) is split into volumes by Echo Number, then Temporal
// Position Identifier (or Trigger Time), then Acquisition Number.

#include "volume/volumeloader.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <array>

// One image file (or one multi-frame file) as the scan read its header.
struct DicomSlice
{
    QString file;
    int frames = 1;
    quint32 columns = 0;
    quint32 rows = 0;
    int bitsAllocated = 0;
    int bitsStored = 0;
    int pixelRepresentation = 0;
    int samplesPerPixel = 1;
    QString photometric;
    bool hasPosition = false;
    std::array<double, 3> position{};
    bool hasOrientation = false;
    std::array<double, 6> orientation{};
    double instance = 0.0;
    QString echo;        // Echo Number(s)
    QString temporal;    // Temporal Position Identifier, else Trigger Time ("t" prefixed)
    QString acquisition; // Acquisition Number
    double slope = 1.0;
    double intercept = 0.0;
    QString rescaleType;
    std::array<double, 2> pixelSpacing{}; // row spacing, column spacing; 0 when absent
    double sliceThickness = 0.0;
    double spacingBetweenSlices = 0.0;
    QVector<std::array<double, 3>> framePositions; // of a multi-frame file's frames
    QString seriesUid;
    QString description;
    QString seriesNumber;
    QString modality;
    QString date;
};

// One volume a scan found: a series, or part of one.
struct DicomVolume
{
    QString seriesUid;
    QString description;
    QString seriesNumber;
    QString part; // "echo 2", "temporal position 3"...; empty for a whole series
    QString modality;
    QString date; // yyyy-MM-dd, of the series (else of the study)
    quint32 columns = 0;
    quint32 rows = 0;
    QVector<DicomSlice> slices;
    QString problem; // why it cannot be opened; empty when it can
    // A time series: its temporal positions, each the same slices, one after
    // another in slices (in time order); 1 for a volume.
    int timeFrames = 1;
    double frameInterval = 0.0; // ms, from trigger times; 0: not known

    // Slices of one volume (of each frame of a time series): the files, or a
    // multi-frame file's frames.
    int sliceCount() const;
    // "description (part, modality, N files)", as messages and notes name it;
    // without a description "Series 3 of 2024-05-01 (…)": the number and date
    // people know a series by (its UID only when it has neither).
    QString label() const;
};

struct DicomScan
{
    QString path; // what was scanned
    bool folder = false;
    QString opened; // the one file opened (its volume is preferred); empty for a folder or DICOMDIR
    QVector<DicomVolume> volumes;
    int preferred = -1; // the opened file's volume, else the largest
    int filesSeen = 0;
    int filesSkipped = 0; // not DICOM images (or unreadable): passed over quietly
    QStringList notes;
};

// Scans a folder (and its subfolders), a DICOMDIR (its listed files) or
// one DICOM file (the files of its folder). Asks cancelled and tells
// progress (files read of those found) between files. False with the
// reason when no DICOM image is found, when there are more files than
// Caldrith looks through, or when cancelled.
bool scanDicom(const QString &path, const VolumeLoader::CancelCheck &cancelled,
               const VolumeLoader::Progress &progress, DicomScan &scan, QString &error);

// The volume a choice names: empty for the preferred one, a number N for
// the Nth (from 1, in scan order), else a Series Instance UID (its first
// volume). -1 with the reason when it names none.
int chooseDicomVolume(const DicomScan &scan, const QString &choice, QString &error);

// The record of one volume of a scan: size, stored type, spacing, slice
// files in position order, rescale and unit, and notes naming the volumes
// not shown. False with the reason when it cannot be opened.
bool dicomVolumeRecord(const DicomScan &scan, int index, VolumeMetaData &m, QString &error);

#endif
