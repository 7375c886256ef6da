/*
 * Reads a volume in two steps, first the header into a VolumeMetaData, then the voxels. readHeader
 * detects the format and passes on to readFormatHeader, which runs the format's own reader and
 * turns down volumes too large for one buffer. read takes that record, fetches the voxels through
 * the format's readVoxels or the shared plain reader, and returns them as unsigned 8 or 16 bits
 * with the record's type, values and histogram set to match. The byte counts behind the checks are
 * made with overflow tests and are -1 when they do not fit.
 */
#include "volume/volumeloader.h"

#include "volume/volumelevels.h"

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"
#include "volume/formatregistry.h"
#include "volume/histogram.h"
#include "volume/volumeformats.h"
#include "volume/volumelevels.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

using formatreaders::fail;
using formatreaders::outOfMemoryMessage;
using formatreaders::quoted;
using formatreaders::setReason;

// Tests each multiplication, because three 32-bit extents can exceed 64 bits: 4194304 voxels per
// side are 2^66. The result is -1 for a count a qint64 cannot hold, so callers have to look for a
// negative size before they compare it with a limit.
qint64 voxelBytes(const VolumeMetaData &m, quint64 bytes)
{
    for (const quint64 extent : {quint64(m.width), quint64(m.height), quint64(m.depth)}) {
        if (__builtin_mul_overflow(bytes, extent, &bytes))
            return -1;
    }
    return bytes > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(bytes);
}

} // namespace

double intensityPerStep(const VolumeMetaData &metaData)
{
    const int typeBits = metaData.type == USHORT ? 16 : 8;
    const int bits =
        metaData.actualbits > 0 && metaData.actualbits < typeBits ? metaData.actualbits : typeBits;
    // The intensity between two neighbouring stored values: 1 / 255 for full 8 bits, 16 / 65535
    // for 12 significant bits in 16. dataValueRange uses the same factor and unsignedValueMapping
    // its inverse, so the three have to change together.
    return std::ldexp(1.0, typeBits - bits) / (std::ldexp(1.0, typeBits) - 1.0);
}

qint64 volumeVoxelBytes(const VolumeMetaData &m)
{
    // The format's completeRecord works on a copy: the count comes from the completed record,
    // while the caller's stays as it was.
    if (const auto complete = volumeFormatEntry(m.format).completeRecord) {
        VolumeMetaData record = m;
        complete(record);
        return voxelBytes(record, quint64(voxelTypeBytes(record.fileType)));
    }
    return voxelBytes(m, quint64(voxelTypeBytes(m.fileType)));
}

qint64 volumeLoadedBytes(const VolumeMetaData &m)
{
    // Counts by type, not by fileType: a Float64 voxel takes 8 bytes in volumeVoxelBytes but 2
    // here, once type is USHORT.
    return voxelBytes(m, m.type == USHORT ? 2 : 1);
}

QString volumeSizeText(const VolumeMetaData &m)
{
    return QStringLiteral("%1x%2x%3").arg(m.width).arg(m.height).arg(m.depth);
}

QString seriesSizeText(const VolumeMetaData &m)
{
    // A single volume reads 64x64x30, a series of 200 frames 64x64x30x200.
    return m.frames > 1 ? volumeSizeText(m) + QStringLiteral("x%1").arg(m.frames)
                        : volumeSizeText(m);
}

namespace {
qint64 timesFrames(const VolumeMetaData &m, qint64 bytes)
{
    qint64 all = -1;
    // A record with 0 frames counts as one volume. A size that is already -1 is returned before
    // the multiplication, so it cannot turn into another negative number.
    if (bytes < 0 || !fileaccess::multiplySizes(bytes, qint64(std::max<quint32>(m.frames, 1)), all))
        return -1;
    return all;
}
} // namespace

qint64 seriesVoxelBytes(const VolumeMetaData &m)
{
    return timesFrames(m, volumeVoxelBytes(m));
}

qint64 seriesLoadedBytes(const VolumeMetaData &m)
{
    return timesFrames(m, volumeLoadedBytes(m));
}

QVector<QByteArray> splitFrames(const VolumeMetaData &m, QByteArray series)
{
    const qint64 frame = volumeLoadedBytes(m);
    const int count = int(std::max<quint32>(m.frames, 1));
    // Only a buffer of exactly the expected size is cut up, so that no frame reads past the end
    // and no bytes are left over.
    if (frame <= 0 || series.size() != timesFrames(m, frame))
        return {};
    // A single frame shares the series' buffer instead of copying it.
    if (count == 1)
        return {series};
    QVector<QByteArray> frames;
    frames.reserve(count);
    try {
        // Each frame is a deep copy, so the series and its frames need about twice the memory for
        // a while. If that runs out, the result is empty rather than a part of the frames. The
        // offset is widened before multiplying to keep it in 64 bits.
        for (int i = 0; i < count; ++i)
            frames.push_back(QByteArray(series.constData() + qint64(i) * frame, int(frame)));
    } catch (const std::bad_alloc &) {
        return {};
    }
    return frames;
}

qint64 maxVolumeBytes()
{
    // QByteArray's own limit, less its header.
    return std::numeric_limits<int>::max() - 64;
}

QString volumeLimitsError(const VolumeMetaData &m, const VolumeLimits &limits)
{
    // An empty text means that some level fits in one of the layouts.
    if (volumelevels::finestFit(m, limits).level >= 0)
        return QString();
    // The message quotes the last attempt of finestFit: the coarsest level, in the compact layout
    // where there is one.
    const VolumeMetaData coarsest = volumelevels::levelRecord(m, volumelevels::coarsest);
    const bool compact = limits.compactBytesPerVoxel > 0;
    const double bytes = volumelevels::neededBytes(coarsest, limits, compact);
    if (bytes < 0.0) {
        return QStringLiteral("Volume of %1 voxels exceeds the largest 3D texture of this GPU (%2 "
                              "per side), even at a quarter of its resolution")
            .arg(volumeSizeText(m))
            .arg(limits.maxSide);
    }
    // The need is rounded up and the budget down, so the two do not read as equal: 512.2 MiB
    // against 512 is shown as 513 and 512.
    return QStringLiteral("Volume of %1 voxels needs %2 MiB of GPU memory even at a quarter of its "
                          "resolution, more than the budget of %3 MiB")
        .arg(volumeSizeText(m))
        .arg(std::ceil(bytes / 1048576.0), 0, 'f', 0)
        .arg(limits.budgetBytes / 1048576);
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
    // Turns automatic spacing, switched off by nospace(), on again for whatever is streamed next.
    dbg.space();
    return dbg;
}

VolumeLoader::VolumeLoader(QObject *parent)
    : QObject(parent)
{
}

bool VolumeLoader::getMetadata(const QFile &file, VolumeMetaData &metaData, QString *reason) const
{
    // Only the name is used; whether the file is open, or where it stands, plays no part.
    return readHeader(file.fileName(), metaData, reason);
}

bool VolumeLoader::readHeader(const QString &path, VolumeMetaData &metaData, QString *reason,
                              const ReadOptions &options) const
{
    const QString name = quoted(path);
    // exists() follows links and is false for a link whose target is gone. isSymLink() lets such a
    // path go on to detectVolumeFormat instead of being reported as missing.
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
    // Only DICOM input is chosen by series; with another format the option would go unheeded and
    // the caller would get something else than asked for.
    if (!options.series.isEmpty() && detected.format != VolumeFormat::Dicom) {
        fail(reason, QStringLiteral("A DICOM series (%1) was asked for, but %2 is a %3 file")
                         .arg(options.series, name, volumeFormatName(detected.format)));
        return false;
    }
    return readFormatHeader(volumeFormatEntry(detected.format), path, metaData, reason, options);
}

QByteArray VolumeLoader::readVolume(const VolumeMetaData &m, const CancelCheck &cancelled,
                                    QString *reason, const Progress &progress) const
{
    // read changes its record, setting type, values and histogram. A copy keeps the caller's
    // record as it was, so a caller that needs those results has to use read itself.
    VolumeMetaData record = m;
    return read(record, cancelled, reason, progress);
}

QByteArray VolumeLoader::read(VolumeMetaData &m, const CancelCheck &cancelled, QString *reason,
                              const Progress &progress) const
{
    QByteArray data;
    const VolumeFormatEntry &entry = volumeFormatEntry(m.format);
    // Done before anything else uses the record, as in volumeVoxelBytes, so that the size counted
    // there and the voxels read here follow from the same completed record.
    if (entry.completeRecord)
        entry.completeRecord(m);
    if (entry.readVoxels) {
        // The size is checked before the format's own reader starts, and a negative one ends the
        // load.
        if (formatreaders::readableVoxelBytes(m, reason) < 0)
            return QByteArray();
        QString error;
        data = entry.readVoxels(m, cancelled, progress, error);
        // An empty array is how a reader signals failure; its text arrives in error and is passed
        // on from here.
        if (data.isEmpty()) {
            fail(reason, error);
            return QByteArray();
        }
    } else {
        data = formatreaders::readStoredVoxels(m, cancelled, reason, progress);
        if (data.isEmpty())
            return data;
        // Swaps only when file and host differ, and only voxels from the plain reader. A format's
        // readVoxels has to return host byte order itself, since nothing below swaps again.
        if (m.bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN))
            swapVoxelBytes(data, voxelTypeBytes(m.fileType));
    }
    // 8- and 16-bit unsigned voxels are handed on as they are.
    if (m.fileType == VoxelType::UInt8 || m.fileType == VoxelType::UInt16) {
        // Type comes first because unsignedValueMapping chooses between 8 and 16 bits by it; the
        // histogram comes last, from the record with both set.
        m.type = m.fileType == VoxelType::UInt8 ? UCHAR : USHORT;
        m.values = unsignedValueMapping(m);
        m.histogram = histogram::of(m, data);
        return data;
    }
    ValueMapping values;
    // The mapping fills in offset and scale only, and values replaces m.values below, so the unit
    // would be lost if it were not carried over here.
    values.unit = m.values.unit;
    if (!mapVoxelsToUnsigned16(data, m.fileType, m.rescaleSlope, m.rescaleIntercept, values)) {
        fail(reason, outOfMemoryMessage(m, "map", qint64(data.size())));
        return QByteArray();
    }
    m.type = USHORT;
    // Mapped voxels use all 16 bits. A count kept from the file, say 12, would make
    // intensityPerStep and dataValueRange stretch every value 16 times.
    m.actualbits = 0;
    m.values = values;
    m.histogram = histogram::of(m, data);
    qDebug().noquote() << QStringLiteral("%1 voxels mapped onto 16 bits: %2")
                              .arg(voxelTypeName(m.fileType), windowValuesText(values, 0.0, 1.0));
    return data;
}

bool VolumeLoader::readFormatHeader(const VolumeFormatEntry &entry, const QString &path,
                                    VolumeMetaData &metaData, QString *reason,
                                    const ReadOptions &options) const
{
    // Filled apart from the caller's record, which changes only after every check has passed;
    // after a failure metaData is still what it was.
    VolumeMetaData m{};
    QString name = QFileInfo(path).fileName();
    // With .gz removed, completeBaseName drops one more suffix: scan.nii.gz becomes scan, and
    // brain.v2.nii.gz becomes brain.v2.
    if (name.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
        name.chop(3);
    m.name = QFileInfo(name).completeBaseName();
    // Name and source are set before the format's reader runs, so that it can replace them.
    m.source = QStringLiteral("Unknown source");
    m.format = entry.format;
    QString error;
    bool ok = entry.readHeader(path, m, error, options);
    // Both the stored voxels and their 16-bit copy (for types that are
    // mapped) must fit one volume: checked here, before anything is read.
    if (ok)
        m.type = m.fileType == VoxelType::UInt8 ? UCHAR : USHORT;
    // seriesLoadedBytes counts by type, which is why type is set just before. Neither size bounds
    // the other: signed 8-bit voxels double when mapped, 64-bit floats shrink to a quarter.
    const qint64 bytes = ok ? seriesVoxelBytes(m) : 0;
    const qint64 loaded = ok ? seriesLoadedBytes(m) : 0;
    if (ok && (bytes < 0 || bytes > maxVolumeBytes())) {
        error = QStringLiteral("%1 file %2 describes %3 %4 voxels, more than the %5 bytes one "
                               "volume may have")
                    .arg(volumeFormatName(m.format), quoted(path), seriesSizeText(m),
                         voxelTypeName(m.fileType))
                    .arg(maxVolumeBytes());
        ok = false;
    } else if (ok && (loaded < 0 || loaded > maxVolumeBytes())) {
        // For example, 1024x1024x1500 signed 8-bit voxels pass the first check with 1572864000
        // bytes but need 3145728000 once mapped, above the limit of 2147483583.
        error = QStringLiteral("%1 file %2 describes %3 %4 voxels, which need %5 bytes once "
                               "mapped onto 16 bits, more than the %6 bytes one volume may have")
                    .arg(volumeFormatName(m.format), quoted(path), seriesSizeText(m),
                         voxelTypeName(m.fileType))
                    .arg(loaded < 0 ? QStringLiteral("more than 2^63") : QString::number(loaded))
                    .arg(maxVolumeBytes());
        ok = false;
    }
    // A negative offset means that the voxels are the last bytes of the data file. It is resolved
    // after the size checks because it needs a valid byte count, which covers all frames of a
    // series.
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

namespace formatreaders {

void fail(QString *reason, const QString &text)
{
    // Logged here too, so the message does not depend on what the caller does with reason.
    qWarning().noquote() << text;
    setReason(reason, text);
}

float spacingOf(double value)
{
    // The sign is dropped, so -0.5 gives 0.5. Zero, NaN, infinity and values too large for a float
    // give 1, which keeps them out of the volume's proportions.
    const double d = std::fabs(value);
    return std::isfinite(d) && d > 0.0 && d <= double(std::numeric_limits<float>::max()) ? float(d)
                                                                                         : 1.0f;
}

bool setExtents(const QStringList &sizes, VolumeMetaData &m, QString &why, bool fourthIsTime)
{
    // Axes that sizes does not name stay 1, so two sizes describe a single slice. The record is
    // written only after the last size has passed.
    quint64 extent[4] = {1, 1, 1, 1};
    for (int i = 0; i < sizes.size(); ++i) {
        bool ok = false;
        const quint64 size = sizes.at(i).toULongLong(&ok);
        // The upper bound is the largest 32-bit count, so the casts at the end lose nothing.
        if (!ok || size == 0 || size > 0xffffffffULL) {
            why = QStringLiteral("holds a size that is not from 1 to 4294967295");
            return false;
        }
        // Axes beyond the allowed ones may be present with a length of 1: 64 64 30 1 is accepted
        // with or without a time axis, 64 64 30 200 only with one.
        if (i < 3 || (i == 3 && fourthIsTime)) {
            extent[i] = size;
        } else if (size > 1) {
            why = fourthIsTime ? QStringLiteral("has more than four axes longer than 1; Caldrith "
                                                "shows scalar 3D volumes and their time series")
                               : QStringLiteral("has more than three axes longer than 1; Caldrith "
                                                "shows scalar 3D volumes");
            return false;
        }
    }
    m.width = quint32(extent[0]);
    m.height = quint32(extent[1]);
    m.depth = quint32(extent[2]);
    m.frames = quint32(extent[3]);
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
    // The bars make contains() match whole names only: a bare int would already be found in int8
    // in the first row. Case and outer spaces do not matter, and an unknown name leaves type
    // unchanged.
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
    // QFileInfo reports 0 bytes for a file that does not exist, so a missing data file ends in the
    // same message.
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
    // Everything before the voxels is skipped, whatever its length: a file of 1000352 bytes with
    // 1000000 bytes of voxels gives an offset of 352.
    m.dataOffset = size - bytes;
    return true;
}

} // namespace formatreaders
