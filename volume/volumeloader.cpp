#include "volume/volumeloader.h"

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"
#include "volume/inifile.h"
#include "volume/volumeformats.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace {

const char *const groupName = "CaldrithVolume";
constexpr int chunkSize = 16384;                // gzip input and skipped output, per step
constexpr qint64 rawChunkSize = 8 << 20;        // raw reads between two cancel checks
constexpr qint64 maxDescriptionBytes = 1 << 20; // a description is a few lines of text

using formatreaders::quoted;

// Hands a failure's text to the caller that asked for it (to show the user).
void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// Logs a failure and hands its text on.
void fail(QString *reason, const QString &text)
{
    qWarning().noquote() << text;
    setReason(reason, text);
}

using fileaccess::allocate;
using fileaccess::FileHandle;
using fileaccess::Opened;
using fileaccess::openRegularFile;
using fileaccess::readAt;

// The uncompressed size that a gzip file's trailer records (modulo 2^32);
// 0 when it cannot be read. Only a hint for the first allocation: a file
// with several members or trailing bytes records something else.
qint64 gzipSizeHint(int fd, qint64 compressed)
{
    uchar trailer[4];
    if (compressed < 18 || readAt(fd, reinterpret_cast<char *>(trailer), 4, compressed - 4) != 4)
        return 0;
    return qint64(trailer[0]) | qint64(trailer[1]) << 8 | qint64(trailer[2]) << 16 |
           qint64(trailer[3]) << 24;
}

// The stored voxels' type as messages name it.
QString storedTypeName(const VolumeMetaData &m)
{
    return m.format == VolumeFormat::Caldrith ? volumeDataTypeName(m.type)
                                              : voxelTypeName(m.fileType);
}

// "<what> <count> bytes after skipping <skip>, but <size> <type> voxels need <n> bytes"
QString shortDataMessage(const VolumeMetaData &m, const char *verb, qint64 count, qint64 skip,
                         qint64 voxels)
{
    return QStringLiteral("Volume data file %1 %2 %3 bytes after skipping %4, but %5 %6 voxels "
                          "need %7 bytes")
        .arg(quoted(m.dataFile), QLatin1String(verb))
        .arg(count)
        .arg(skip)
        .arg(volumeSizeText(m), storedTypeName(m))
        .arg(voxels);
}

// "<what> <count> bytes, no more than the <skip> bytes to skip (SkipBytes)"
QString nothingAfterSkipMessage(const VolumeMetaData &m, const char *verb, qint64 count,
                                qint64 skip)
{
    return QStringLiteral("Volume data file %1 %2 %3 bytes, no more than the %4 bytes to skip "
                          "(%5)")
        .arg(quoted(m.dataFile), QLatin1String(verb))
        .arg(count)
        .arg(skip)
        .arg(m.format == VolumeFormat::Caldrith ? QStringLiteral("SkipBytes")
                                                : QStringLiteral("the header's data offset"));
}

// The stored voxels' bytes when one volume can hold them, else -1 (logged,
// with the reason handed on).
qint64 readableBytes(const VolumeMetaData &m, QString *reason)
{
    const qint64 voxels = volumeVoxelBytes(m);
    if (voxels > 0 && voxels <= maxVolumeBytes())
        return voxels;
    fail(reason, QStringLiteral("Volume %1 of %2 %3 voxels cannot be read: %4")
                     .arg(quoted(m.name), volumeSizeText(m), storedTypeName(m),
                          voxels == 0 ? QStringLiteral("it has no voxels")
                                      : QStringLiteral("it needs more than the %1 bytes one "
                                                       "volume may have")
                                            .arg(maxVolumeBytes())));
    return -1;
}

QString outOfMemoryMessage(const VolumeMetaData &m, const char *verb, qint64 voxels)
{
    return QStringLiteral("Not enough memory to %1 the %2 bytes of volume data file %3")
        .arg(QLatin1String(verb))
        .arg(voxels)
        .arg(quoted(m.dataFile));
}

// Whether the reader was asked to stop; says so once it was.
bool stopped(const VolumeLoader::CancelCheck &cancelled, const VolumeMetaData &m, QString *reason)
{
    if (!cancelled || !cancelled())
        return false;
    fail(reason,
         QStringLiteral("Reading volume data file %1 was cancelled").arg(quoted(m.dataFile)));
    return true;
}

// A whole number from 0 to max: digits with an optional '+', nothing else.
bool parseWholeNumber(const QString &text, quint64 max, quint64 &value)
{
    const QString t = text.trimmed();
    const int start = t.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (t.size() == start)
        return false;
    value = 0;
    for (int i = start; i < t.size(); ++i) {
        const ushort c = t.at(i).unicode();
        if (c < '0' || c > '9')
            return false;
        if (value > (max - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// width x height x depth voxels of the given size, or -1 past 63 bits.
qint64 voxelBytes(const VolumeMetaData &m, quint64 bytes)
{
    for (const quint64 extent : {quint64(m.width), quint64(m.height), quint64(m.depth)}) {
        if (__builtin_mul_overflow(bytes, extent, &bytes))
            return -1;
    }
    return bytes > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(bytes);
}

} // namespace

qint64 volumeVoxelBytes(const VolumeMetaData &m)
{
    return voxelBytes(m, m.format == VolumeFormat::Caldrith ? (m.type == USHORT ? 2 : 1)
                                                            : quint64(voxelTypeBytes(m.fileType)));
}

qint64 volumeLoadedBytes(const VolumeMetaData &m)
{
    return voxelBytes(m, m.type == USHORT ? 2 : 1);
}

QString volumeSizeText(const VolumeMetaData &m)
{
    return QStringLiteral("%1x%2x%3").arg(m.width).arg(m.height).arg(m.depth);
}

qint64 maxVolumeBytes()
{
    // QByteArray's own limit, less its header.
    return std::numeric_limits<int>::max() - 64;
}

QString volumeLimitsError(const VolumeMetaData &m, const VolumeLimits &limits)
{
    const quint32 side = limits.maxSide;
    if (side == 0 || (m.width <= side && m.height <= side && m.depth <= side))
        return QString();
    return QStringLiteral("Volume of %1 voxels exceeds the largest 3D texture of this GPU (%2 per "
                          "side)")
        .arg(volumeSizeText(m))
        .arg(side);
}

bool parseVolumeDescription(const QByteArray &content, const QString &metadataPath,
                            VolumeMetaData &metaData, QString &error)
{
    const QString group = QLatin1String(groupName);
    const IniFile ini = IniFile::parse(content);
    const QString file = quoted(metadataPath);
    if (!ini.hasGroup(group)) {
        error = QStringLiteral("Metadata file %1 is not a Caldrith volume description: it has no "
                               "[%2] group")
                    .arg(file, group);
        return false;
    }
    const auto text = [&](const char *key) { return ini.value(group, QLatin1String(key)); };
    const auto refuse = [&](const char *key, const QString &why) {
        error = QStringLiteral("Metadata file %1: %2 = %3 %4")
                    .arg(file, QLatin1String(key), quoted(text(key)), why);
        return false;
    };

    VolumeMetaData m{};
    const QString typeText = text("Type").trimmed();
    if (typeText.isEmpty() || typeText.compare(QLatin1String("uchar"), Qt::CaseInsensitive) == 0) {
        m.type = UCHAR;
        m.fileType = VoxelType::UInt8;
    } else if (typeText.compare(QLatin1String("ushort"), Qt::CaseInsensitive) == 0) {
        m.type = USHORT;
        m.fileType = VoxelType::UInt16;
    } else
        return refuse("Type",
                      QStringLiteral("is not a voxel type Caldrith reads (uchar or ushort)"));

    // Every number of the format is stored in 32 bits (ActualBits is checked
    // against the type below).
    const auto number = [&](const char *key, quint64 &value) {
        constexpr quint64 max = std::numeric_limits<quint32>::max();
        value = 0;
        const QString t = text(key);
        if (t.trimmed().isEmpty() || parseWholeNumber(t, max, value))
            return true;
        return refuse(key, QStringLiteral("is not a whole number from 0 to %1").arg(max));
    };
    quint64 width, height, depth, skip, bits;
    if (!number("Width", width) || !number("Height", height) || !number("Depth", depth) ||
        !number("SkipBytes", skip) || !number("ActualBits", bits))
        return false;
    const quint64 typeBits = m.type == USHORT ? 16 : 8;
    if (bits > typeBits) {
        return refuse("ActualBits", QStringLiteral("is more than the %1 bits of a %2 voxel")
                                        .arg(typeBits)
                                        .arg(volumeDataTypeName(m.type)));
    }
    m.width = quint32(width);
    m.height = quint32(height);
    m.depth = quint32(depth);
    m.skipBytes = quint32(skip);
    m.actualbits = quint8(bits);
    m.aspectX = text("AspectX").trimmed().toFloat();
    m.aspectY = text("AspectY").trimmed().toFloat();
    m.aspectZ = text("AspectZ").trimmed().toFloat();
    m.source = ini.contains(group, QStringLiteral("Source")) ? text("Source")
                                                             : QStringLiteral("Unknown source");

    const QFileInfo info(metadataPath);
    m.name = info.completeBaseName();
    const QString dataFile = text("DataFile").trimmed();
    const QString directory = info.absolutePath();
    if (dataFile.isEmpty())
        m.dataFile = directory;
    else if (QDir::isAbsolutePath(dataFile))
        m.dataFile = dataFile;
    else
        m.dataFile = directory + QLatin1Char('/') + dataFile;
    metaData = m;
    return true;
}

QString volumeDataTypeName(VolumeDataType type)
{
    switch (type) {
    case UCHAR:
        return QStringLiteral("uchar");
    case USHORT:
        return QStringLiteral("ushort");
    }
    return QStringLiteral("unknown");
}

QDebug operator<<(QDebug dbg, const VolumeMetaData &metaData)
{
    dbg.nospace() << "(type=" << volumeDataTypeName(metaData.type)
                  << ",actualbits=" << unsigned(metaData.actualbits) << ",width=" << metaData.width
                  << ",height=" << metaData.height << ",depth=" << metaData.depth
                  << ",aspectX=" << metaData.aspectX << ",aspectY=" << metaData.aspectY
                  << ",aspectZ=" << metaData.aspectZ << ",dataFile=" << metaData.dataFile << ")";
    dbg.space();
    return dbg;
}

VolumeLoader::VolumeLoader(QObject *parent)
    : QObject(parent)
{
}

bool VolumeLoader::getMetadata(const QFile &file, VolumeMetaData &metaData, QString *reason) const
{
    return readHeader(file.fileName(), metaData, reason);
}

bool VolumeLoader::readHeader(const QString &path, VolumeMetaData &metaData, QString *reason,
                              const ReadOptions &options) const
{
    const QString name = quoted(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        qWarning() << "Metadata file " << path << " does not exist.";
        setReason(reason, QStringLiteral("Metadata file %1 does not exist.").arg(name));
        return false;
    }
    const DetectedFormat detected = detectVolumeFormat(path);
    if (!detected.readable) {
        fail(reason, notAVolumeMessage(path, detected.lookalike));
        return false;
    }
    if (!options.series.isEmpty() && detected.format != VolumeFormat::Dicom) {
        fail(reason, QStringLiteral("A DICOM series (%1) was asked for, but %2 is a %3 file")
                         .arg(options.series, name, volumeFormatName(detected.format)));
        return false;
    }
    if (detected.format != VolumeFormat::Caldrith)
        return readOtherHeader(detected.format, path, metaData, reason, options);
    FileHandle handle;
    QString detail;
    switch (openRegularFile(path, handle, detail)) {
    case Opened::Ok:
        break;
    case Opened::Failed:
        fail(reason, QStringLiteral("Could not open metadata file %1: %2").arg(name, detail));
        return false;
    case Opened::NotRegular:
        fail(reason,
             QStringLiteral("Metadata file %1 is %2, not a regular file").arg(name, detail));
        return false;
    }
    if (handle.size > maxDescriptionBytes) {
        fail(reason, QStringLiteral("Metadata file %1 holds %2 bytes, more than the %3 a volume "
                                    "description may have")
                         .arg(name)
                         .arg(handle.size)
                         .arg(maxDescriptionBytes));
        return false;
    }
    QByteArray content(int(handle.size), Qt::Uninitialized);
    const qint64 got = readAt(handle.fd, content.data(), handle.size, 0);
    if (got < 0) {
        fail(reason, QStringLiteral("Could not read metadata file %1: %2")
                         .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    content.truncate(int(got));
    QString error;
    if (!parseVolumeDescription(content, path, metaData, error)) {
        fail(reason, error);
        return false;
    }
    return true;
}

QByteArray VolumeLoader::readVolume(const VolumeMetaData &m, const CancelCheck &cancelled,
                                    QString *reason, const Progress &progress) const
{
    VolumeMetaData record = m;
    return read(record, cancelled, reason, progress);
}

QByteArray VolumeLoader::read(VolumeMetaData &m, const CancelCheck &cancelled, QString *reason,
                              const Progress &progress) const
{
    QByteArray data;
    if (m.format == VolumeFormat::Dicom) {
        if (readableBytes(m, reason) < 0)
            return QByteArray();
        QString error;
        data = formatreaders::readDicomVoxels(m, cancelled, progress, error);
        if (data.isEmpty()) {
            fail(reason, error);
            return QByteArray();
        }
    } else {
        data = readStoredVoxels(m, cancelled, reason, progress);
        if (data.isEmpty())
            return data;
        // A .qzvolume is little-endian and never swapped, as it always was.
        if (m.format != VolumeFormat::Caldrith && m.bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN))
            swapVoxelBytes(data, voxelTypeBytes(m.fileType));
    }
    // A .qzvolume record names only type (records made in code may leave
    // fileType as it is); the others say what they store.
    if (m.format == VolumeFormat::Caldrith || m.fileType == VoxelType::UInt8 ||
        m.fileType == VoxelType::UInt16) {
        if (m.format != VolumeFormat::Caldrith)
            m.type = m.fileType == VoxelType::UInt8 ? UCHAR : USHORT;
        m.values = unsignedValueMapping(m);
        return data;
    }
    ValueMapping values;
    values.unit = m.values.unit;
    if (!mapVoxelsToUnsigned16(data, m.fileType, m.rescaleSlope, m.rescaleIntercept, values)) {
        fail(reason, outOfMemoryMessage(m, "map", qint64(data.size())));
        return QByteArray();
    }
    m.type = USHORT;
    m.actualbits = 0;
    m.values = values;
    qDebug().noquote() << QStringLiteral("%1 voxels mapped onto 16 bits: %2")
                              .arg(voxelTypeName(m.fileType), windowValuesText(values, 0.0, 1.0));
    return data;
}

bool VolumeLoader::readOtherHeader(VolumeFormat format, const QString &path,
                                   VolumeMetaData &metaData, QString *reason,
                                   const ReadOptions &options) const
{
    VolumeMetaData m{};
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
        name.chop(3);
    m.name = QFileInfo(name).completeBaseName();
    m.source = QStringLiteral("Unknown source");
    m.format = format; // NIfTI's reader says which of its variants
    QString error;
    bool ok = false;
    switch (format) {
    case VolumeFormat::Caldrith:
        break;
    case VolumeFormat::Analyze:
    case VolumeFormat::Nifti1:
    case VolumeFormat::Nifti2:
        ok = formatreaders::readNiftiHeader(path, m, error);
        break;
    case VolumeFormat::Nrrd:
        ok = formatreaders::readNrrdHeader(path, m, error);
        break;
    case VolumeFormat::MetaImage:
        ok = formatreaders::readMetaImageHeader(path, m, error);
        break;
    case VolumeFormat::Dicom:
        ok = formatreaders::readDicomSeries(path, m, error, options.cancelled, options.scanProgress,
                                            options.series);
        break;
    }
    // Both the stored voxels and their 16-bit copy (for types that are
    // mapped) must fit one volume: checked here, before anything is read.
    m.type = m.fileType == VoxelType::UInt8 ? UCHAR : USHORT;
    const qint64 bytes = ok ? volumeVoxelBytes(m) : 0;
    const qint64 loaded = ok ? volumeLoadedBytes(m) : 0;
    if (ok && (bytes < 0 || bytes > maxVolumeBytes())) {
        error = QStringLiteral("%1 file %2 describes %3 %4 voxels, more than the %5 bytes one "
                               "volume may have")
                    .arg(volumeFormatName(m.format), quoted(path), volumeSizeText(m),
                         voxelTypeName(m.fileType))
                    .arg(maxVolumeBytes());
        ok = false;
    } else if (ok && (loaded < 0 || loaded > maxVolumeBytes())) {
        error = QStringLiteral("%1 file %2 describes %3 %4 voxels, which need %5 bytes once "
                               "mapped onto 16 bits, more than the %6 bytes one volume may have")
                    .arg(volumeFormatName(m.format), quoted(path), volumeSizeText(m),
                         voxelTypeName(m.fileType))
                    .arg(loaded < 0 ? QStringLiteral("more than 2^63") : QString::number(loaded))
                    .arg(maxVolumeBytes());
        ok = false;
    }
    if (ok && m.dataOffset < 0)
        ok = formatreaders::resolveDataAtEnd(m, bytes, path, error);
    if (!ok) {
        fail(reason, error);
        return false;
    }
    for (const QString &note : qAsConst(m.notes))
        qInfo().noquote() << QStringLiteral("%1: %2").arg(quoted(path), note);
    metaData = m;
    return true;
}

QByteArray VolumeLoader::readStoredVoxels(const VolumeMetaData &m, const CancelCheck &cancelled,
                                          QString *reason, const Progress &progress) const
{
    const QString file = quoted(m.dataFile);
    if (!QFileInfo::exists(m.dataFile)) {
        qWarning() << "Volume data file " << m.dataFile << " does not exist.";
        setReason(reason, QStringLiteral("Volume data file %1 does not exist.").arg(file));
        return QByteArray();
    }
    const qint64 voxels = readableBytes(m, reason);
    if (voxels < 0)
        return QByteArray();
    FileHandle handle;
    QString detail;
    switch (openRegularFile(m.dataFile, handle, detail)) {
    case Opened::Ok:
        break;
    case Opened::Failed:
        qWarning() << "Could not open volume file " << m.dataFile << ". Error: " << detail;
        setReason(reason, QStringLiteral("Could not open volume file %1: %2").arg(file, detail));
        return QByteArray();
    case Opened::NotRegular:
        fail(reason,
             QStringLiteral("Volume data file %1 is %2, not a regular file").arg(file, detail));
        return QByteArray();
    }
    const QFileInfo info(m.dataFile);
    // A .qzvolume's data is gzip by its suffix and SkipBytes counts in the
    // inflated data; other formats say where their (compressed) data starts.
    const bool native = m.format == VolumeFormat::Caldrith;
    const Compression compression =
        native ? (info.suffix() == QLatin1String("gz") ? Compression::Gzip : Compression::None)
               : m.compression;
    // The (compressed) data starts at dataOffset; skipBytes more are
    // skipped in the data itself (inflated, when compressed).
    qint64 skip = 0;
    if (m.dataOffset < 0 ||
        !fileaccess::addSizes(compression == Compression::None ? m.dataOffset : 0, m.skipBytes,
                              skip)) {
        fail(reason, QStringLiteral("Volume data file %1: the voxels start at byte %2, which "
                                    "no file reaches")
                         .arg(file)
                         .arg(m.dataOffset));
        return QByteArray();
    }
    qDebug() << (compression == Compression::Gzip   ? "Loading gzipped volume file "
                 : compression == Compression::Zlib ? "Loading compressed volume file "
                                                    : "Loading raw volume file ")
             << info.absoluteFilePath();

    QByteArray data;
    if (compression != Compression::None)
        return readCompressedVolume(handle.fd, handle.size, m.dataOffset, skip,
                                    compression == Compression::Zlib, m, voxels, data, cancelled,
                                    progress, reason)
                   ? data
                   : QByteArray();
    if (handle.size - skip < voxels) {
        fail(reason, skip > 0 && handle.size <= skip
                         ? nothingAfterSkipMessage(m, "holds", handle.size, skip)
                         : shortDataMessage(m, "holds", handle.size - skip, skip, voxels));
        return QByteArray();
    }
    data = allocate(voxels);
    if (data.isNull()) {
        fail(reason, outOfMemoryMessage(m, "read", voxels));
        return QByteArray();
    }
    for (qint64 done = 0; done < voxels;) {
        if (progress)
            progress(done, voxels);
        if (stopped(cancelled, m, reason))
            return QByteArray();
        const qint64 step = std::min(rawChunkSize, voxels - done);
        const qint64 got = readAt(handle.fd, data.data() + done, step, skip + done);
        if (got < 0) {
            const int code = errno;
            const QString error = QString::fromLocal8Bit(std::strerror(code));
            qWarning() << "Error (" << code << ") while loading volume: " << error;
            setReason(reason, QStringLiteral("Could not read %1: %2").arg(file, error));
            return QByteArray();
        }
        if (got < step) { // the file shrank since it was measured
            fail(reason, shortDataMessage(m, "holds", done + got, skip, voxels));
            return QByteArray();
        }
        done += got;
    }
    if (progress)
        progress(voxels, voxels);
    return data;
}

bool VolumeLoader::readCompressedVolume(int fd, qint64 compressedSize, qint64 start, qint64 skip,
                                        bool zlib, const VolumeMetaData &m, qint64 voxels,
                                        QByteArray &output, const CancelCheck &cancelled,
                                        const Progress &progress, QString *reason) const
{
    const QString notGzip =
        zlib ? QStringLiteral("Volume data file %1 is not valid zlib-compressed data or is "
                              "corrupted")
                   .arg(quoted(m.dataFile))
             : QStringLiteral("Volume data file %1 is not in valid .gz format or is corrupted")
                   .arg(quoted(m.dataFile));
    z_stream stream = {};
    // 15 + 16: a gzip wrapper is required; zlib streams and raw deflate are
    // refused (15 alone: the zlib wrapper is required).
    int ret = inflateInit2(&stream, zlib ? 15 : 15 + 16);
    if (ret != Z_OK) {
        qWarning() << "zLib error (" << ret << "), cant decompress volume";
        setReason(reason,
                  QStringLiteral("The decompressor could not start (zlib error %1)").arg(ret));
        return false;
    }
    struct StreamEnd
    {
        z_stream *stream;
        ~StreamEnd() { inflateEnd(stream); }
    } streamEnd{&stream};

    // The output grows towards what the description promises and never past
    // it: first to the size a gzip trailer records, so an honest file is
    // inflated into one allocation, then by doubling while data keeps coming
    // (a zlib stream records no size).
    const qint64 hint = zlib ? 0 : gzipSizeHint(fd, compressedSize) - skip;
    qint64 allocated = std::min(voxels, std::max(hint, qint64(chunkSize)));
    output = allocate(allocated);
    qint64 filled = 0;
    qint64 skipped = 0;
    char input[chunkSize];
    char discard[chunkSize];
    qint64 offset = start;
    bool ended = false; // the first member is complete
    while (filled < voxels && !ended) {
        if (output.isNull()) {
            fail(reason, outOfMemoryMessage(m, "inflate", voxels));
            return false;
        }
        if (stream.avail_in == 0) {
            if (progress)
                progress(skipped + filled, skip + voxels);
            if (stopped(cancelled, m, reason))
                return false;
            const qint64 got = readAt(fd, input, chunkSize, offset);
            if (got < 0) {
                const int code = errno;
                const QString error = QString::fromLocal8Bit(std::strerror(code));
                qWarning() << "Error (" << code << ") while reading from file: " << error;
                setReason(reason,
                          QStringLiteral("Could not read %1: %2").arg(quoted(m.dataFile), error));
                return false;
            }
            if (got == 0)
                break; // end of file: a member cut short
            offset += got;
            stream.avail_in = uInt(got);
            stream.next_in = reinterpret_cast<Bytef *>(input);
        }
        // The skipped bytes go through a small buffer, the voxels straight
        // into the result.
        const bool skipping = skipped < skip;
        const qint64 room = skipping ? std::min<qint64>(chunkSize, skip - skipped)
                                     : std::min<qint64>(allocated - filled, 1 << 30);
        stream.next_out = reinterpret_cast<Bytef *>(skipping ? discard : output.data() + filled);
        stream.avail_out = uInt(room);
        ret = inflate(&stream, Z_NO_FLUSH);
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR) {
            qWarning() << "zLib reported a data error. File is not in valid .gz format or "
                          "is corrupted.";
            setReason(reason, notGzip);
            return false;
        }
        if (ret == Z_MEM_ERROR) {
            qWarning() << "zLib reported not enough memory available.";
            setReason(reason, outOfMemoryMessage(m, "inflate", voxels));
            return false;
        }
        const qint64 produced = room - qint64(stream.avail_out);
        (skipping ? skipped : filled) += produced;
        ended = ret == Z_STREAM_END;
        if (!skipping && filled == allocated && filled < voxels) {
            allocated = std::min(voxels, allocated * 2);
            try {
                output.resize(int(allocated));
            } catch (const std::bad_alloc &) {
                output = QByteArray();
            }
        }
    }
    if (filled < voxels) {
        fail(reason, skip > 0 && filled == 0
                         ? nothingAfterSkipMessage(m, "inflates to", skipped, skip)
                         : shortDataMessage(m, "inflates to", filled, skip, voxels));
        output = QByteArray();
        return false;
    }
    output.resize(int(voxels));
    if (progress)
        progress(skip + voxels, skip + voxels);
    return true;
}

namespace formatreaders {

float spacingOf(double value)
{
    const double d = std::fabs(value);
    return std::isfinite(d) && d > 0.0 && d <= double(std::numeric_limits<float>::max())
               ? float(d)
               : 1.0f;
}

bool setExtents(const QStringList &sizes, VolumeMetaData &m, QString &why)
{
    quint64 extent[3] = {1, 1, 1};
    for (int i = 0; i < sizes.size(); ++i) {
        bool ok = false;
        const quint64 size = sizes.at(i).toULongLong(&ok);
        if (!ok || size == 0 || size > 0xffffffffULL) {
            why = QStringLiteral("holds a size that is not from 1 to 4294967295");
            return false;
        }
        if (i < 3) {
            extent[i] = size;
        } else if (size > 1) {
            why = QStringLiteral("has more than three axes longer than 1; Caldrith shows scalar "
                                 "3D volumes");
            return false;
        }
    }
    m.width = quint32(extent[0]);
    m.height = quint32(extent[1]);
    m.depth = quint32(extent[2]);
    return true;
}

bool textVoxelType(const QString &name, VoxelType &type)
{
    static const struct
    {
        const char *names;
        VoxelType type;
    } table[] = {
        {"|char|signed char|int8|int8_t|", VoxelType::Int8},
        {"|uchar|unsigned char|uint8|uint8_t|", VoxelType::UInt8},
        {"|short|short int|signed short|signed short int|int16|int16_t|", VoxelType::Int16},
        {"|ushort|unsigned short|unsigned short int|uint16|uint16_t|", VoxelType::UInt16},
        {"|int|signed int|int32|int32_t|", VoxelType::Int32},
        {"|uint|unsigned int|uint32|uint32_t|", VoxelType::UInt32},
        {"|float|", VoxelType::Float32},
        {"|double|", VoxelType::Float64},
    };
    const QString key = QLatin1Char('|') + name.trimmed().toLower() + QLatin1Char('|');
    for (const auto &entry : table) {
        if (QLatin1String(entry.names).contains(key)) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

bool resolveDataAtEnd(VolumeMetaData &m, qint64 bytes, const QString &header, QString &error)
{
    const qint64 size = QFileInfo(m.dataFile).size();
    if (size < bytes) {
        error = QStringLiteral("Volume data file %1 (named by %2) holds %3 bytes, but %4 %5 "
                               "voxels need %6 bytes")
                    .arg(quoted(m.dataFile), quoted(header))
                    .arg(size)
                    .arg(volumeSizeText(m), voxelTypeName(m.fileType))
                    .arg(bytes);
        return false;
    }
    m.dataOffset = size - bytes;
    return true;
}

} // namespace formatreaders
