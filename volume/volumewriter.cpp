/*
 * Writes a volume as two files: an INI description and a voxel file, raw or gzip. The two writers
 * are independent, so the caller must keep them consistent: the description's SkipBytes has to
 * equal the length of the header put before the voxels, and its DataFile has to name the voxel
 * file. Failures come back as false, with a text in error when it is not null.
 */
#include "volume/volumewriter.h"

#include <QFile>
#include <QSaveFile>
#include <QSettings>

#include <zlib.h>

namespace volumewriter {

bool writeMetadata(const QString &path, const VolumeMetaData &metaData, const QString &dataFile,
                   QString *error)
{
    // QSettings merges into an existing file, so keys left from an earlier description would
    // survive without this.
    QFile::remove(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("CaldrithVolume"));
    settings.setValue(QStringLiteral("Type"), volumeDataTypeName(metaData.type));
    settings.setValue(QStringLiteral("Width"), metaData.width);
    settings.setValue(QStringLiteral("Height"), metaData.height);
    settings.setValue(QStringLiteral("Depth"), metaData.depth);
    // The default format keeps six significant digits, so 0.12345678 is stored as 0.123457.
    settings.setValue(QStringLiteral("AspectX"), QString::number(double(metaData.aspectX)));
    settings.setValue(QStringLiteral("AspectY"), QString::number(double(metaData.aspectY)));
    settings.setValue(QStringLiteral("AspectZ"), QString::number(double(metaData.aspectZ)));
    settings.setValue(QStringLiteral("SkipBytes"), metaData.skipBytes);
    settings.setValue(QStringLiteral("ActualBits"), unsigned(metaData.actualbits));
    settings.setValue(QStringLiteral("DataFile"), dataFile);
    settings.setValue(QStringLiteral("Source"), metaData.source);
    settings.endGroup();
    // setValue only changes memory; sync writes the file, so status can report a failed write only
    // after it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("could not write %1").arg(path);
        return false;
    }
    return true;
}

QByteArray gzipCompress(const QByteArray &data, int level)
{
    z_stream stream = {};
    // 15 is the largest window (32 KB); adding 16 selects the gzip wrapper, which the reader
    // requires for gzip files.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    // With room for the worst case, a single deflate call with Z_FINISH can complete the member.
    out.resize(int(deflateBound(&stream, uLong(data.size()))));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int ret = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (ret != Z_STREAM_END)
        return QByteArray();
    out.resize(int(stream.total_out));
    return out;
}

bool writeVoxels(const QString &path, const QByteArray &header, const QByteArray &voxels, bool gzip,
                 QString *error)
{
    // The data goes to a temporary file that replaces path only on commit, so a failure leaves an
    // existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("could not open %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray payload = gzip ? gzipCompress(header + voxels) : QByteArray();
    // Even empty input compresses to a gzip header and trailer, so an empty payload means failure.
    if (gzip && payload.isEmpty()) {
        if (error)
            *error = QStringLiteral("could not compress %1").arg(path);
        file.cancelWriting();
        return false;
    }
    const bool written =
        gzip ? file.write(payload) == payload.size()
             : file.write(header) == header.size() && file.write(voxels) == voxels.size();
    if (!written || !file.commit()) {
        if (error)
            *error = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace volumewriter
