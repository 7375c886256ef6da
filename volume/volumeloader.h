#ifndef CALDRITH_VOLUMELOADER_H
#define CALDRITH_VOLUMELOADER_H

#include <QByteArray>
#include <QObject>
#include <QString>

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

// Description of one volume, read from a .qzvolume metadata file.
struct VolumeMetaData
{
    QString name;        // metadata file name without directory and last suffix
    VolumeDataType type; // voxel type
    quint8 actualbits;   // significant low-order bits per voxel; 0 = all
    quint32 width;
    quint32 height;
    quint32 depth;
    float aspectX;
    float aspectY;
    float aspectZ;
    quint32 skipBytes; // bytes to drop at the start of the (decompressed) voxel data
    QString dataFile;  // absolute path of the voxel data file
    QString source;    // where the data comes from; shown as a link when it is a URL
};

// One-line log form: (type="uchar",actualbits=0,width=...,dataFile="...")
QDebug operator<<(QDebug dbg, const VolumeMetaData &metaData);

// Bytes of voxels the record describes (width x height x depth x voxel
// size), or -1 when that does not fit in 63 bits.
qint64 volumeVoxelBytes(const VolumeMetaData &metaData);

// "WxHxD", as messages and the information box show a volume's size.
QString volumeSizeText(const VolumeMetaData &metaData);

// The most voxel bytes one volume may have: what one byte array can hold.
qint64 maxVolumeBytes();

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

    explicit VolumeLoader(QObject *parent = nullptr);

    // Fills metaData from the INI file. False when the file does not exist or
    // is not a valid description; the record is then untouched. Every
    // failure is logged; reason, when given, receives its text for the user.
    bool getMetadata(const QFile &file, VolumeMetaData &metaData, QString *reason = nullptr) const;

    // The voxel bytes the record promises: exactly volumeVoxelBytes() bytes
    // found after the first skipBytes of the (decompressed) data file; a
    // longer file's tail is not read. Empty on any failure (logged, and its
    // text in reason when given).
    QByteArray readVolume(const VolumeMetaData &metaData,
                          const CancelCheck &cancelled = CancelCheck(), QString *reason = nullptr,
                          const Progress &progress = Progress()) const;

private:
    // Inflates the first gzip member of an open file until skipBytes + voxels
    // bytes are out, into output (exactly voxels bytes on success).
    bool readGZippedVolume(int fd, qint64 compressedSize, const VolumeMetaData &metaData,
                           qint64 voxels, QByteArray &output, const CancelCheck &cancelled,
                           const Progress &progress, QString *reason) const;
};

#endif
