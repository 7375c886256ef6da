// The .qzvolume description: a short INI file whose [CaldrithVolume] group
// names the voxel type, the size, the spacing and the voxel file.

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"
#include "volume/inifile.h"
#include "volume/volumeloader.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Turns a short INI description into a VolumeMetaData record and checks its numbers on the way.
// readCaldrithHeader opens the file, bounds its size and hands the bytes to
// parseVolumeDescription, which works on memory alone and uses the path just for messages, the
// volume's name and the voxel file's directory. Failure is reported as false plus a message in
// error. Byte order and compression are not part of the description: completeCaldrithRecord
// derives them once the voxel type and data file are in the record.
const char *const groupName = "CaldrithVolume";
constexpr qint64 maxDescriptionBytes = 1 << 20; // a description is a few lines of text

using formatreaders::quoted;

// A whole number from 0 to max: digits with an optional '+', nothing else.
bool parseWholeNumber(const QString &text, quint64 max, quint64 &value)
{
    const QString t = text.trimmed();
    const int start = t.startsWith(QLatin1Char('+')) ? 1 : 0;
    // Refuses blank text and a lone "+", neither of which has a digit.
    if (t.size() == start)
        return false;
    value = 0;
    for (int i = start; i < t.size(); ++i) {
        // Comparing the code unit admits ASCII digits only; digits of other scripts are refused.
        const ushort c = t.at(i).unicode();
        if (c < '0' || c > '9')
            return false;
        // Tested before multiplying, so value cannot pass max or wrap. With max 4294967295 and
        // value 429496729, a next digit 5 gives the bound 429496729 and is taken; a 6 gives
        // 429496728 and is refused. max must be at least 9, or the unsigned subtraction could
        // wrap.
        if (value > (max - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// width x height x depth voxels of the given size, or -1 past 63 bits.
} // namespace

bool parseVolumeDescription(const QByteArray &content, const QString &metadataPath,
                            VolumeMetaData &metaData, QString &error)
{
    const QString group = QLatin1String(groupName);
    const IniFile ini = IniFile::parse(content);
    const QString file = quoted(metadataPath);
    // The keys below all have defaults, so without this test an unrelated INI file would pass as a
    // description.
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

    // Filled locally and copied out at the end, so a refused description leaves the caller's
    // metaData as it was.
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
        // The 32-bit bound lets the casts to quint32 below keep the whole value. A missing or
        // blank key counts as 0.
        constexpr quint64 max = std::numeric_limits<quint32>::max();
        value = 0;
        const QString t = text(key);
        if (t.trimmed().isEmpty() || parseWholeNumber(t, max, value))
            return true;
        return refuse(key, QStringLiteral("is not a whole number from 0 to %1").arg(max));
    };
    quint64 width, height, depth, skip, bits;
    // Stops at the first bad key, so error names that one.
    if (!number("Width", width) || !number("Height", height) || !number("Depth", depth) ||
        !number("SkipBytes", skip) || !number("ActualBits", bits))
        return false;
    const quint64 typeBits = m.type == USHORT ? 16 : 8;
    // 12 passes for ushort and is refused for uchar. The bound also makes the value fit the quint8
    // it is stored in.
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
    // toFloat gives 0 for missing or unreadable text, so an aspect never causes a refusal here.
    m.aspectX = text("AspectX").trimmed().toFloat();
    m.aspectY = text("AspectY").trimmed().toFloat();
    m.aspectZ = text("AspectZ").trimmed().toFloat();
    // Tests for the key, not its text: a Source that is present but empty stays empty.
    m.source = ini.contains(group, QStringLiteral("Source")) ? text("Source")
                                                             : QStringLiteral("Unknown source");

    const QFileInfo info(metadataPath);
    // Drops the last suffix only: "head.ct.qzvolume" is named "head.ct".
    m.name = info.completeBaseName();
    const QString dataFile = text("DataFile").trimmed();
    const QString directory = info.absolutePath();
    // With no DataFile the record points at the description's directory. A relative name is
    // resolved against that directory, not the process's working directory.
    if (dataFile.isEmpty())
        m.dataFile = directory;
    else if (QDir::isAbsolutePath(dataFile))
        m.dataFile = dataFile;
    else
        m.dataFile = directory + QLatin1Char('/') + dataFile;
    metaData = m;
    return true;
}

namespace formatreaders {

bool readCaldrithHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    using namespace fileaccess;
    const QString name = quoted(path);
    FileHandle handle;
    QString detail;
    switch (openRegularFile(path, handle, detail)) {
    case Opened::Ok:
        break;
    case Opened::Failed:
        error = QStringLiteral("Could not open metadata file %1: %2").arg(name, detail);
        return false;
    case Opened::NotRegular:
        error = QStringLiteral("Metadata file %1 is %2, not a regular file").arg(name, detail);
        return false;
    }
    // Checked before the buffer is allocated, and it keeps the size within the int that QByteArray
    // is given.
    if (handle.size > maxDescriptionBytes) {
        error = QStringLiteral("Metadata file %1 holds %2 bytes, more than the %3 a volume "
                               "description may have")
                    .arg(name)
                    .arg(handle.size)
                    .arg(maxDescriptionBytes);
        return false;
    }
    QByteArray content(int(handle.size), Qt::Uninitialized);
    const qint64 got = readAt(handle.fd, content.data(), handle.size, 0);
    if (got < 0) {
        error = QStringLiteral("Could not read metadata file %1: %2")
                    .arg(name, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The buffer starts uninitialized, so after a short read the unfilled tail must be cut off
    // before parsing.
    content.truncate(int(got));
    return parseVolumeDescription(content, path, m, error);
}

// Needs type and dataFile to be set already. Voxels are taken to be in the byte order of the
// machine running this. Only the last suffix counts, and its case matters: "a.raw.gz" is Gzip,
// "a.raw.GZ" is None.
void completeCaldrithRecord(VolumeMetaData &m)
{
    m.fileType = m.type == USHORT ? VoxelType::UInt16 : VoxelType::UInt8;
    m.bigEndian = Q_BYTE_ORDER == Q_BIG_ENDIAN;
    m.compression = QFileInfo(m.dataFile).suffix() == QLatin1String("gz") ? Compression::Gzip
                                                                          : Compression::None;
}

} // namespace formatreaders
