#ifndef CALDRITH_VOLUMELOADER_H
#define CALDRITH_VOLUMELOADER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "volume/worldmatrix.h"

#include <functional>

class QDebug;
class QFile;

// Voxel type; the value is the voxel width in bits.
enum VolumeDataType : qint32
{
    UCHAR = 8,
    USHORT = 16,
};

// Text name used in metadata files and in the log: "uchar", "ushort" or "unknown".
QString volumeDataTypeName(VolumeDataType type);

// The file formats a volume can come from.
enum class VolumeFormat
{
    Caldrith, // .qzvolume description and a raw or gzip voxel file
    Analyze,  // Analyze 7.5 .hdr/.img, read as NIfTI without orientation
    Nifti1,
    Nifti2,
    Nrrd,
    MetaImage,
    Dicom,
};

// "Caldrith volume", "NIfTI-1", "DICOM series", ...: as the information box says it.
QString volumeFormatName(VolumeFormat format);

// A voxel type as a file stores it.
enum class VoxelType
{
    UInt8,
    Int8,
    UInt16,
    Int16,
    UInt32,
    Int32,
    Float32,
    Float64,
};

// "unsigned 8-bit", "signed 16-bit", "32-bit float", ...
QString voxelTypeName(VoxelType type);
int voxelTypeBytes(VoxelType type);

// How a voxel file's bytes are packed.
enum class Compression
{
    None,
    Gzip, // a gzip member
    Zlib, // a zlib stream (MetaImage's CompressedData)
};

// The data value (in the file's units, after its rescale) that an
// intensity t of the prepared volume (0 to 1, what the window limits
// refer to) stands for: offset + scale * t.
struct ValueMapping
{
    double offset = 0.0;
    double scale = 1.0;
    QString unit; // "HU" where the file says; empty otherwise

    double toData(double intensity) const { return offset + scale * intensity; }
    // The intensity of a data value, not clamped; 0 when the mapping is constant.
    double toIntensity(double value) const { return scale != 0.0 ? (value - offset) / scale : 0.0; }
};

// Description of one volume, read from a .qzvolume metadata file or from the
// header of another format.
struct VolumeMetaData
{
    QString name;        // metadata file name without directory and last suffix
    VolumeDataType type; // voxel type
    quint8 actualbits;   // significant low-order bits per voxel; 0 = all
    quint32 width;
    quint32 height;
    quint32 depth;
    // A time series holds this many volumes of width x height x depth, one
    // after another in the data; 1 for a volume.
    quint32 frames = 1;
    double frameInterval = 0.0; // between frames, in frameUnit; 0: not said
    QString frameUnit;          // "s", "ms", ... where the file says
    float aspectX;
    float aspectY;
    float aspectZ;
    quint32 skipBytes; // bytes to drop at the start of the (decompressed) voxel data
    QString dataFile;  // absolute path of the voxel data file
    QString source;    // where the data comes from; shown as a link when it is a URL

    // The file as it is stored. The loader hands on the voxels as type
    // (8- or 16-bit unsigned): files of other types are mapped linearly onto
    // 16 bits, and values says what the prepared intensities stand for.
    VolumeFormat format = VolumeFormat::Caldrith;
    VoxelType fileType = VoxelType::UInt8;
    bool bigEndian = false;                      // byte order of the stored voxels
    Compression compression = Compression::None; // others than .qzvolume (which goes by suffix)
    qint64 dataOffset = 0;     // where the voxels (or the compressed stream) start in dataFile
    double rescaleSlope = 1.0; // data value = slope * stored + intercept
    double rescaleIntercept = 0.0;
    ValueMapping values;
    QString spacingUnit;    // unit of the aspects (the spacing) where the file gives one
    QStringList notes;      // what the reader says about the file (shown with the volume)
    QStringList sliceFiles; // DICOM: the slice files in position order
    // Where the voxels lie, when the file says (oriented); otherwise the
    // volume is shown along its axes, as the aspects make it.
    WorldMatrix world;
    bool oriented = false;
    QString modality; // "CT", "MR"... where the file says
    // How many voxels have each prepared intensity (histogram::); empty
    // until the voxels are read.
    QVector<quint64> histogram;
};

// One-line log form: (type="uchar",actualbits=0,width=...,dataFile="...")
QDebug operator<<(QDebug dbg, const VolumeMetaData &metaData);

// The intensity (0 to 1) one step of the voxels as the loader hands them on
// stands for: 1 / (2^typeBits - 1), stretched by 2^(typeBits - bits) when
// fewer bits are significant (as the GPU reads them).
double intensityPerStep(const VolumeMetaData &metaData);

// Bytes of stored voxels the record describes (width x height x depth x
// the file's voxel size), or -1 when that does not fit in 63 bits.
qint64 volumeVoxelBytes(const VolumeMetaData &metaData);

// Bytes of the voxels as the loader hands them on (type: 8- or 16-bit;
// files of other types are mapped onto 16 bits), or -1 when that does not
// fit in 63 bits.
qint64 volumeLoadedBytes(const VolumeMetaData &metaData);

// "WxHxD", as messages and the information box show a volume's size.
QString volumeSizeText(const VolumeMetaData &metaData);
// The same with the frames of a time series: "WxHxDxT" (T > 1).
QString seriesSizeText(const VolumeMetaData &metaData);

// Bytes of every frame of a time series (stored, and as the loader hands
// them on), or -1 when that does not fit in 63 bits; one frame's for a
// volume.
qint64 seriesVoxelBytes(const VolumeMetaData &metaData);
qint64 seriesLoadedBytes(const VolumeMetaData &metaData);

// The most voxel bytes one volume may have: what one byte array can hold.
// A time series is held to it for all its frames together.
qint64 maxVolumeBytes();

// The frames of a time series as the loader handed them on (all of them one
// after another), each copied into a byte array of its own (the series
// goes when the caller lets it go). Empty when the bytes are not what the
// record describes or there is no memory for a frame.
QVector<QByteArray> splitFrames(const VolumeMetaData &metaData, QByteArray series);

// What the place a volume is shown in can hold (the GPU's largest 3D
// texture), checked against a record before any voxel is read.
struct VolumeLimits
{
    quint32 maxSide = 0;        // voxels per side of one texture; 0: no limit
    qint64 maxTextureBytes = 0; // bytes of one texture; 0: no limit
    qint64 budgetBytes = 0;     // what preparing a volume may take of the GPU's memory; 0: any
    // What a voxel takes while it is prepared, at the most, and once it is.
    int bytesPerVoxel = 8;
    int texelBytes = 8;
    // The same in the compact layout (gradients computed when drawn); 0:
    // there is none.
    int compactBytesPerVoxel = 0;
    int compactTexelBytes = 2;
};
// Why a record exceeds the limits even at the coarsest level of detail
// (volume/volumelevels.h): "Volume of 16384x16384x8 voxels exceeds the
// largest 3D texture of this GPU (2048 per side), even at a quarter of its
// resolution"; empty when some level fits.
QString volumeLimitsError(const VolumeMetaData &metaData, const VolumeLimits &limits);

// The record described by the text of a .qzvolume file whose path is
// metadataPath (which gives the name and the folder of a relative DataFile).
// On false, error names the key and value that are refused.
bool parseVolumeDescription(const QByteArray &content, const QString &metadataPath,
                            VolumeMetaData &metaData, QString &error);

// Reads metadata files and raw or gzip-compressed voxel data. Stateless.
// Every failure is logged with its cause.
class VolumeLoader : public QObject
{
    Q_OBJECT

public:
    // Asked between chunks of reading; true stops the read. A background
    // read asks from its own thread.
    using CancelCheck = std::function<bool()>;
    // Told between chunks how many bytes of the data file's (decompressed)
    // content are through out of how many the read needs; from the reading
    // thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // How a path is read, beyond its name.
    struct ReadOptions
    {
        CancelCheck cancelled;
        // A DICOM folder's scan: files read of the files found.
        Progress scanProgress;
        // Which of a DICOM folder's volumes: empty for the largest (or the
        // opened file's), "N" for the Nth as listed (from 1), or a Series
        // Instance UID.
        QString series;
    };

    explicit VolumeLoader(QObject *parent = nullptr);

    // Fills metaData from the file's header (of any format the content or,
    // failing that, the name shows; a folder is a DICOM series). False when
    // the file does not exist, is not a volume Caldrith reads or its header
    // is refused; the record is then untouched. Every failure is logged;
    // reason, when given, receives its text for the user. Limits that the
    // header alone decides (the bytes one volume may have, also once mapped
    // onto 16 bits) are checked here, before any voxel is read.
    bool getMetadata(const QFile &file, VolumeMetaData &metaData, QString *reason = nullptr) const;
    bool readHeader(const QString &path, VolumeMetaData &metaData, QString *reason = nullptr,
                    const ReadOptions &options = ReadOptions()) const;

    // The voxel bytes the record promises: exactly seriesVoxelBytes() bytes
    // (every frame of a time series, one after another)
    // found after the first skipBytes of the (decompressed) data file; a
    // longer file's tail is not read. Empty on any failure (logged, and its
    // text in reason when given).
    QByteArray readVolume(const VolumeMetaData &metaData,
                          const CancelCheck &cancelled = CancelCheck(), QString *reason = nullptr,
                          const Progress &progress = Progress()) const;

    // As readVolume, and completes the record with what the voxels tell:
    // files of other types than 8- or 16-bit unsigned come back as 16-bit
    // (type, actualbits and values follow). The frames of a time series
    // share one mapping and one histogram, so that a window means the same
    // in each.
    QByteArray read(VolumeMetaData &metaData, const CancelCheck &cancelled = CancelCheck(),
                    QString *reason = nullptr, const Progress &progress = Progress()) const;

private:
    // Fills a record from the header through its format's reader, and
    // checks what the header alone decides (the bytes one volume may have).
    bool readFormatHeader(const struct VolumeFormatEntry &entry, const QString &path,
                          VolumeMetaData &metaData, QString *reason,
                          const ReadOptions &options) const;
};

#endif
