#include "volume/volumeloader.h"

#include "volume/inifile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const groupName = "CaldrithVolume";
constexpr int chunkSize = 16384;                // gzip input and skipped output, per step
constexpr qint64 rawChunkSize = 8 << 20;        // raw reads between two cancel checks
constexpr qint64 maxDescriptionBytes = 1 << 20; // a description is a few lines of text

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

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

// What kind of file a stat result describes, for messages.
QString fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("of another kind");
}

// A file descriptor that is closed when it goes out of scope.
class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int fd = -1;
    qint64 size = 0;
};

enum class Opened
{
    Ok,
    Failed,     // detail: the system's reason
    NotRegular, // detail: what the path is instead
};

// Opens a regular file for reading. Opening does not wait for a writer (a
// pipe would block forever), and anything but a regular file is refused:
// devices and pipes can deliver endless data.
Opened openRegularFile(const QString &path, FileHandle &handle, QString &detail)
{
    const QByteArray name = QFile::encodeName(path);
    handle.fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info = {};
    if (handle.fd < 0 || ::fstat(handle.fd, &info) != 0) {
        detail = QString::fromLocal8Bit(std::strerror(errno));
        return Opened::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        detail = fileKind(info.st_mode);
        return Opened::NotRegular;
    }
    ::fcntl(handle.fd, F_SETFL, ::fcntl(handle.fd, F_GETFL) & ~O_NONBLOCK);
    handle.size = qint64(info.st_size);
    return Opened::Ok;
}

// Reads up to count bytes at offset; fewer only at the end of the file.
qint64 readAt(int fd, char *buffer, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, buffer + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// A byte array of size bytes, or a null one when memory is short.
QByteArray allocate(qint64 size)
{
    try {
        return QByteArray(int(size), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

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

// "<what> <count> bytes after skipping <skip>, but <size> <type> voxels need <n> bytes"
QString shortDataMessage(const VolumeMetaData &m, const char *verb, qint64 count, qint64 voxels)
{
    return QStringLiteral("Volume data file %1 %2 %3 bytes after skipping %4, but %5 %6 voxels "
                          "need %7 bytes")
        .arg(quoted(m.dataFile), QLatin1String(verb))
        .arg(count)
        .arg(m.skipBytes)
        .arg(volumeSizeText(m), volumeDataTypeName(m.type))
        .arg(voxels);
}

// "<what> <count> bytes, no more than the <skip> bytes to skip (SkipBytes)"
QString nothingAfterSkipMessage(const VolumeMetaData &m, const char *verb, qint64 count)
{
    return QStringLiteral("Volume data file %1 %2 %3 bytes, no more than the %4 bytes to skip "
                          "(SkipBytes)")
        .arg(quoted(m.dataFile), QLatin1String(verb))
        .arg(count)
        .arg(m.skipBytes);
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

} // namespace

qint64 volumeVoxelBytes(const VolumeMetaData &m)
{
    quint64 bytes = m.type == USHORT ? 2 : 1;
    for (const quint64 extent : {quint64(m.width), quint64(m.height), quint64(m.depth)}) {
        if (__builtin_mul_overflow(bytes, extent, &bytes))
            return -1;
    }
    return bytes > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(bytes);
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
    if (typeText.isEmpty() || typeText.compare(QLatin1String("uchar"), Qt::CaseInsensitive) == 0)
        m.type = UCHAR;
    else if (typeText.compare(QLatin1String("ushort"), Qt::CaseInsensitive) == 0)
        m.type = USHORT;
    else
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
    const QString name = quoted(file.fileName());
    if (!file.exists()) {
        qWarning() << "Metadata file " << file.fileName() << " does not exist.";
        setReason(reason, QStringLiteral("Metadata file %1 does not exist.").arg(name));
        return false;
    }
    FileHandle handle;
    QString detail;
    switch (openRegularFile(file.fileName(), handle, detail)) {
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
    if (!parseVolumeDescription(content, file.fileName(), metaData, error)) {
        fail(reason, error);
        return false;
    }
    return true;
}

QByteArray VolumeLoader::readVolume(const VolumeMetaData &m, const CancelCheck &cancelled,
                                    QString *reason, const Progress &progress) const
{
    const QString file = quoted(m.dataFile);
    if (!QFileInfo::exists(m.dataFile)) {
        qWarning() << "Volume data file " << m.dataFile << " does not exist.";
        setReason(reason, QStringLiteral("Volume data file %1 does not exist.").arg(file));
        return QByteArray();
    }
    const qint64 voxels = volumeVoxelBytes(m);
    if (voxels <= 0 || voxels > maxVolumeBytes()) {
        fail(reason,
             QStringLiteral("Volume %1 of %2 %3 voxels cannot be read: %4")
                 .arg(quoted(m.name), volumeSizeText(m), volumeDataTypeName(m.type),
                      voxels == 0 ? QStringLiteral("it has no voxels")
                                  : QStringLiteral("it needs more than the %1 bytes one volume "
                                                   "may have")
                                        .arg(maxVolumeBytes())));
        return QByteArray();
    }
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
    const bool gzip = info.suffix() == QLatin1String("gz");
    qDebug() << (gzip ? "Loading gzipped volume file " : "Loading raw volume file ")
             << info.absoluteFilePath();

    QByteArray data;
    if (gzip)
        return readGZippedVolume(handle.fd, handle.size, m, voxels, data, cancelled, progress,
                                 reason)
                   ? data
                   : QByteArray();
    if (handle.size < qint64(m.skipBytes) + voxels) {
        fail(reason, m.skipBytes > 0 && handle.size <= qint64(m.skipBytes)
                         ? nothingAfterSkipMessage(m, "holds", handle.size)
                         : shortDataMessage(m, "holds", handle.size - m.skipBytes, voxels));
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
        const qint64 got = readAt(handle.fd, data.data() + done, step, m.skipBytes + done);
        if (got < 0) {
            const int code = errno;
            const QString error = QString::fromLocal8Bit(std::strerror(code));
            qWarning() << "Error (" << code << ") while loading volume: " << error;
            setReason(reason, QStringLiteral("Could not read %1: %2").arg(file, error));
            return QByteArray();
        }
        if (got < step) { // the file shrank since it was measured
            fail(reason, shortDataMessage(m, "holds", done + got, voxels));
            return QByteArray();
        }
        done += got;
    }
    if (progress)
        progress(voxels, voxels);
    return data;
}

bool VolumeLoader::readGZippedVolume(int fd, qint64 compressedSize, const VolumeMetaData &m,
                                     qint64 voxels, QByteArray &output,
                                     const CancelCheck &cancelled, const Progress &progress,
                                     QString *reason) const
{
    const QString notGzip =
        QStringLiteral("Volume data file %1 is not in valid .gz format or is corrupted")
            .arg(quoted(m.dataFile));
    z_stream stream = {};
    // 15 + 16: a gzip wrapper is required; zlib streams and raw deflate are refused.
    int ret = inflateInit2(&stream, 15 + 16);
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
    // it: first to the size the trailer records, so an honest file is
    // inflated into one allocation, then by doubling while data keeps coming.
    const qint64 skip = m.skipBytes;
    const qint64 hint = gzipSizeHint(fd, compressedSize) - skip;
    qint64 allocated = std::min(voxels, std::max(hint, qint64(chunkSize)));
    output = allocate(allocated);
    qint64 filled = 0;
    qint64 skipped = 0;
    char input[chunkSize];
    char discard[chunkSize];
    qint64 offset = 0;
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
        fail(reason, skip > 0 && filled == 0 ? nothingAfterSkipMessage(m, "inflates to", skipped)
                                             : shortDataMessage(m, "inflates to", filled, voxels));
        output = QByteArray();
        return false;
    }
    output.resize(int(voxels));
    if (progress)
        progress(skip + voxels, skip + voxels);
    return true;
}
