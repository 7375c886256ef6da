#include "volume/volumeloader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

const char *const groupName = "CaldrithVolume";
constexpr int chunkSize = 16384;

// QSettings hands back an unquoted value that contains commas as a list of
// its parts; put such a value back together instead of losing it.
QString settingText(const QVariant &value, const QString &listSeparator)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(listSeparator);
    return value.toString();
}

quint32 settingUInt(const QSettings &settings, const QString &key)
{
    // Wraps like a C conversion: -5 becomes 2^32 - 5.
    return static_cast<quint32>(settings.value(key, 0).toString().toLongLong());
}

float settingFloat(const QSettings &settings, const QString &key)
{
    return settings.value(key, 0.0).toString().toFloat();
}

// The uncompressed size that a gzip file's trailer records (modulo 2^32), to
// size the output once; 0 when it cannot be read. Only a hint: a file with
// several members or trailing bytes records something else.
qint64 gzipSizeHint(QFile &file)
{
    const qint64 compressed = file.size();
    if (file.isSequential() || compressed < 18)
        return 0;
    const qint64 start = file.pos();
    uchar trailer[4];
    qint64 got = -1;
    if (file.seek(compressed - 4))
        got = file.read(reinterpret_cast<char *>(trailer), 4);
    file.seek(start);
    if (got != 4)
        return 0;
    const qint64 recorded = qint64(trailer[0]) | qint64(trailer[1]) << 8 |
                            qint64(trailer[2]) << 16 | qint64(trailer[3]) << 24;
    // Deflate cannot expand data by more than about 1032:1; a larger figure
    // comes from bytes that are not a trailer.
    return std::min(recorded, compressed * 1032);
}

} // namespace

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

bool VolumeLoader::getMetadata(const QFile &file, VolumeMetaData &metaData) const
{
    if (!file.exists()) {
        qWarning() << "Metadata file " << file.fileName() << " does not exist.";
        return false;
    }

    QSettings settings(file.fileName(), QSettings::IniFormat);
    if (!settings.childGroups().contains(QLatin1String(groupName))) {
        qWarning() << "Metadata file " << file.fileName() << " does not contain correct group name "
                   << groupName;
    }
    settings.beginGroup(QLatin1String(groupName));

    const QString typeText =
        settingText(settings.value(QStringLiteral("Type"), QStringLiteral("uchar")),
                    QStringLiteral(","))
            .trimmed();
    const QFileInfo info(file.fileName());
    metaData.name = info.completeBaseName();
    metaData.type =
        typeText.compare(QLatin1String("ushort"), Qt::CaseInsensitive) == 0 ? USHORT : UCHAR;
    metaData.width = settingUInt(settings, QStringLiteral("Width"));
    metaData.height = settingUInt(settings, QStringLiteral("Height"));
    metaData.depth = settingUInt(settings, QStringLiteral("Depth"));
    metaData.aspectX = settingFloat(settings, QStringLiteral("AspectX"));
    metaData.aspectY = settingFloat(settings, QStringLiteral("AspectY"));
    metaData.aspectZ = settingFloat(settings, QStringLiteral("AspectZ"));
    metaData.skipBytes = settingUInt(settings, QStringLiteral("SkipBytes"));
    metaData.source =
        settingText(settings.value(QStringLiteral("Source"), QStringLiteral("Unknown source")),
                    QStringLiteral(", "));
    metaData.actualbits = static_cast<quint8>(settingUInt(settings, QStringLiteral("ActualBits")));

    const QString dataFile =
        settingText(settings.value(QStringLiteral("DataFile"), QString()), QStringLiteral(","))
            .trimmed();
    const QString directory = info.absolutePath();
    if (dataFile.isEmpty())
        metaData.dataFile = directory;
    else if (QDir::isAbsolutePath(dataFile))
        metaData.dataFile = dataFile;
    else
        metaData.dataFile = directory + QLatin1Char('/') + dataFile;
    return true;
}

QByteArray VolumeLoader::readVolume(const VolumeMetaData &metaData) const
{
    QFile file(metaData.dataFile);
    const QFileInfo info(file);
    if (!file.exists()) {
        qWarning() << "Volume data file " << metaData.dataFile << " does not exist.";
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open volume file " << metaData.dataFile
                   << ". Error: " << file.errorString();
        return QByteArray();
    }

    QByteArray data;
    if (info.suffix() == QLatin1String("gz")) {
        qDebug() << "Loading gzipped volume file " << info.absoluteFilePath();
        if (!readGZippedVolume(file, data))
            return QByteArray();
        if (metaData.skipBytes != 0) {
            if (qint64(metaData.skipBytes) >= data.size())
                return QByteArray();
            data.remove(0, int(metaData.skipBytes)); // in place, no second copy
        }
        return data;
    }

    qDebug() << "Loading raw volume file " << info.absoluteFilePath();
    if (metaData.skipBytes != 0)
        file.skip(metaData.skipBytes); // a shorter file simply ends up at its end
    data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qWarning() << "Error (" << int(file.error())
                   << ") while loading volume: " << file.errorString();
        return QByteArray();
    }
    return data;
}

bool VolumeLoader::readGZippedVolume(QFile &file, QByteArray &output) const
{
    z_stream stream = {};
    // 15 + 16: a gzip wrapper is required; zlib streams and raw deflate are refused.
    int ret = inflateInit2(&stream, 15 + 16);
    if (ret != Z_OK) {
        qWarning() << "zLib error (" << ret << "), cant decompress volume";
        return false;
    }

    const qint64 hint = gzipSizeHint(file);
    if (hint > 0 && hint < qint64(std::numeric_limits<int>::max()) - chunkSize)
        output.reserve(output.size() + int(hint) + chunkSize);

    char input[chunkSize];
    do {
        const qint64 got = file.read(input, chunkSize);
        if (file.error() != QFileDevice::NoError) {
            qWarning() << "Error (" << int(file.error())
                       << ") while reading from file: " << file.errorString();
            inflateEnd(&stream);
            return false;
        }
        if (got == -1) {
            qWarning() << "Error while reading from file, -1 returned";
            inflateEnd(&stream);
            return false;
        }
        if (got == 0)
            break; // end of file; a member cut short keeps what was decoded

        stream.avail_in = uInt(got);
        stream.next_in = reinterpret_cast<Bytef *>(input);
        do {
            // Inflate straight into the output's tail: no intermediate copy.
            const int before = output.size();
            if (before > std::numeric_limits<int>::max() - chunkSize) {
                qWarning() << "zLib reported not enough memory available.";
                inflateEnd(&stream);
                return false;
            }
            output.resize(before + chunkSize);
            stream.avail_out = chunkSize;
            stream.next_out = reinterpret_cast<Bytef *>(output.data() + before);
            ret = inflate(&stream, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR) {
                qWarning() << "zLib reported a data error. File is not in valid .gz format or "
                              "is corrupted.";
                inflateEnd(&stream);
                return false;
            }
            if (ret == Z_MEM_ERROR) {
                qWarning() << "zLib reported not enough memory available.";
                inflateEnd(&stream);
                return false;
            }
            output.resize(before + chunkSize - int(stream.avail_out));
        } while (stream.avail_out == 0);
    } while (ret != Z_STREAM_END);

    inflateEnd(&stream);
    return true;
}
