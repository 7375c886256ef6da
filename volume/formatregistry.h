#ifndef CALDRITH_FORMATREGISTRY_H
#define CALDRITH_FORMATREGISTRY_H

// The volume formats Caldrith reads, one row each: its name, the suffixes
// its files carry, what its first bytes look like, and its readers. File
// detection, the open dialog's filters, --list-formats and the loader read
// this table; a new format is a row here and a reader file of its own.

#include "volume/volumeloader.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

struct VolumeFormatEntry
{
    // What a file's first bytes say about it for this format: it is one;
    // it is one if its name says so too; it may be one when nothing else
    // claims it (checked after the names); it is not.
    enum class Claim
    {
        No,
        Yes,
        IfNamed,
        Weak,
    };
    using Probe = Claim (*)(const QByteArray &head, const QString &path);
    // Fills a record from the header (name and source are set beforehand to
    // the file's name and "Unknown source"); false with the reason.
    using HeaderReader = bool (*)(const QString &path, VolumeMetaData &m, QString &error,
                                  const VolumeLoader::ReadOptions &options);
    // The voxels of a record, in the stored type and the host's byte order;
    // empty with the reason on failure.
    using VoxelReader = QByteArray (*)(const VolumeMetaData &m,
                                       const VolumeLoader::CancelCheck &cancelled,
                                       const VolumeLoader::Progress &progress, QString &error);

    VolumeFormat format; // what detection gives (the header reader may name a variant)
    const char *name;    // "NIfTI": the dialog's filter and --list-formats
    // Lower case, with the dot; an entry without a dot is a whole file name
    // ("dicomdir"). The first ones are what the dialog offers.
    QStringList suffixes;
    Probe probe;
    HeaderReader readHeader;
    // Null: the stored voxels are read from the record's data file (raw,
    // gzip or zlib) by the chunked reader.
    VoxelReader readVoxels = nullptr;
    // A folder is read as this format (a DICOM series).
    bool readsFolders = false;
    // Completes a record from what the format leaves implicit (also for
    // records made in code); null when its header reader says everything.
    void (*completeRecord)(VolumeMetaData &m) = nullptr;
    // How a record of this row is named to the user (the information box,
    // --info, messages): the row's format first, then the variants a
    // header can turn out to be.
    QVector<QPair<VolumeFormat, const char *>> shownAs{};
};

// Every format, in the order the open dialog lists them.
const QVector<VolumeFormatEntry> &volumeFormatRegistry();
// The row that reads records of this format (or variant).
const VolumeFormatEntry &volumeFormatEntry(VolumeFormat format);
// The row whose suffix (or whole name) ends the path's name; null for none.
const VolumeFormatEntry *volumeFormatOfName(const QString &path);
// A row's suffixes as people read them: ".nii", and whole names in capitals
// ("DICOMDIR").
QStringList suffixNames(const VolumeFormatEntry &entry);
// One line per format, its name and suffixes: "NIfTI: .nii .nii.gz .hdr ...".
QStringList volumeFormatListing();

// What a path holds. The content decides first (each row's probe: a DICOM
// preamble, a NIfTI header, also inside gzip, NRRD's magic, a
// [CaldrithVolume] group, a MetaImage key on the first line); then the
// name's suffix; a folder is a DICOM series (unless named .qzvolume). A
// file that is none of these is not readable: lookalike then names what it
// seems to be ("a PNG image") when its first bytes tell. Other text is read
// as a description (which says what it misses). Nothing but regular files
// is read to decide: a pipe or a device goes by its name, and its reader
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

#endif
