// The stored voxels of a file: raw, or gzip or zlib compressed, read in
// chunks between which progress is told and cancel asked, never past what
// the record promises.

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"
#include "volume/volumeformats.h"

#include <QDebug>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr int chunkSize = 16384;         // gzip input and skipped output, per step
constexpr qint64 rawChunkSize = 8 << 20; // raw reads between two cancel checks

using fileaccess::allocate;
using fileaccess::FileHandle;
using fileaccess::Opened;
using fileaccess::openRegularFile;
using fileaccess::readAt;
using formatreaders::fail;
using formatreaders::outOfMemoryMessage;
using formatreaders::quoted;
using formatreaders::setReason;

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
        .arg(seriesSizeText(m), storedTypeName(m))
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

// Whether the reader was asked to stop; says so once it was.
bool stopped(const VolumeLoader::CancelCheck &cancelled, const VolumeMetaData &m, QString *reason)
{
    if (!cancelled || !cancelled())
        return false;
    fail(reason,
         QStringLiteral("Reading volume data file %1 was cancelled").arg(quoted(m.dataFile)));
    return true;
}

// Inflates the first gzip member (or zlib stream) that starts at offset
// of an open file until skip + voxels bytes are out, into output (exactly
// voxels bytes on success).
bool readCompressedVolume(int fd, qint64 compressedSize, qint64 start, qint64 skip, bool zlib,
                          const VolumeMetaData &m, qint64 voxels, QByteArray &output,
                          const VolumeLoader::CancelCheck &cancelled,
                          const VolumeLoader::Progress &progress, QString *reason)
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

} // namespace

namespace formatreaders {

QString outOfMemoryMessage(const VolumeMetaData &m, const char *verb, qint64 voxels)
{
    return QStringLiteral("Not enough memory to %1 the %2 bytes of volume data file %3")
        .arg(QLatin1String(verb))
        .arg(voxels)
        .arg(quoted(m.dataFile));
}

// The stored voxels' bytes when one volume can hold them, else -1 (logged,
// with the reason handed on).
qint64 readableVoxelBytes(const VolumeMetaData &m, QString *reason)
{
    const qint64 voxels = seriesVoxelBytes(m);
    if (voxels > 0 && voxels <= maxVolumeBytes())
        return voxels;
    fail(reason, QStringLiteral("Volume %1 of %2 %3 voxels cannot be read: %4")
                     .arg(quoted(m.name), seriesSizeText(m), storedTypeName(m),
                          voxels == 0 ? QStringLiteral("it has no voxels")
                                      : QStringLiteral("it needs more than the %1 bytes one "
                                                       "volume may have")
                                            .arg(maxVolumeBytes())));
    return -1;
}

QByteArray readStoredVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                            QString *reason, const VolumeLoader::Progress &progress)
{
    const QString file = quoted(m.dataFile);
    if (!QFileInfo::exists(m.dataFile)) {
        qWarning() << "Volume data file " << m.dataFile << " does not exist.";
        setReason(reason, QStringLiteral("Volume data file %1 does not exist.").arg(file));
        return QByteArray();
    }
    const qint64 voxels = readableVoxelBytes(m, reason);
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
    const Compression compression = m.compression;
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

} // namespace formatreaders
