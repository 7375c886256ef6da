#ifndef CALDRITH_VOLUMELOADER_H
#define CALDRITH_VOLUMELOADER_H

#include <QByteArray>
#include <QObject>
#include <QString>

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

// Reads metadata files and raw or gzip-compressed voxel data. Stateless.
class VolumeLoader : public QObject
{
    Q_OBJECT

public:
    explicit VolumeLoader(QObject *parent = nullptr);

    // Fills metaData from the INI file; false only when the file does not exist.
    bool getMetadata(const QFile &file, VolumeMetaData &metaData) const;

    // Every byte of the (decompressed) voxel data after the first skipBytes;
    // empty on any failure.
    QByteArray readVolume(const VolumeMetaData &metaData) const;

    // Inflates the first gzip member of an open file, appending to output.
    bool readGZippedVolume(QFile &file, QByteArray &output) const;
};

#endif
