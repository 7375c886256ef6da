// MetaImage headers (.mha with the voxels after the header, .mhd with a
// data file), as ITK and VTK write them.

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <cmath>

namespace {

constexpr qint64 maxHeaderBytes = 1 << 20;

using formatreaders::quoted;

bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
           value == QLatin1String("1");
}

} // namespace

namespace formatreaders {

bool readMetaImageHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    const QString file = quoted(path);
    QByteArray head;
    qint64 fileSize = 0;
    if (!fileaccess::readHead(path, maxHeaderBytes, head, fileSize, error))
        return false;
    // Lines "Key = Value" up to ElementDataFile, which is always the last.
    QHash<QString, QString> fields;
    qint64 headerEnd = -1;
    int position = 0;
    while (position < head.size()) {
        int end = head.indexOf('\n', position);
        if (end < 0)
            end = head.size();
        QString line = QString::fromUtf8(head.mid(position, end - position)).trimmed();
        position = end + 1;
        if (line.isEmpty())
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            error = QStringLiteral("MetaImage file %1: header line %2 is not \"Key = Value\"")
                        .arg(file, quoted(line.left(80)));
            return false;
        }
        const QString key = line.left(equals).trimmed();
        fields.insert(key.toLower(), line.mid(equals + 1).trimmed());
        if (key.compare(QLatin1String("ElementDataFile"), Qt::CaseInsensitive) == 0) {
            headerEnd = qMin<qint64>(position, head.size());
            break;
        }
    }
    const auto field = [&](const char *name) {
        return fields.value(QString::fromLatin1(name).toLower());
    };
    const auto refuse = [&](const char *name, const QString &why) {
        error = QStringLiteral("MetaImage file %1: %2 = %3 %4")
                    .arg(file, QLatin1String(name), quoted(field(name)), why);
        return false;
    };
    if (headerEnd < 0) {
        error = QStringLiteral("MetaImage file %1 has no ElementDataFile line (within its first "
                               "%2 bytes)")
                    .arg(file)
                    .arg(maxHeaderBytes);
        return false;
    }
    bool ok = false;
    const int dims = field("NDims").toInt(&ok);
    if (!ok || dims < 1 || dims > 16)
        return refuse("NDims", QStringLiteral("is not a number of axes from 1 to 16"));
    const QStringList sizes = field("DimSize").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (sizes.size() != dims)
        return refuse("DimSize", QStringLiteral("does not give %1 sizes").arg(dims));
    QString why;
    if (!setExtents(sizes, m, why))
        return refuse("DimSize", why);
    const QString channels = field("ElementNumberOfChannels");
    if (!channels.isEmpty() && channels != QLatin1String("1"))
        return refuse("ElementNumberOfChannels",
                      QStringLiteral("is not 1; Caldrith shows scalar volumes"));
    QString type = field("ElementType");
    if (!type.startsWith(QLatin1String("MET_")) ||
        !textVoxelType(type.mid(4).toLower(), m.fileType))
        return refuse("ElementType",
                      QStringLiteral("is not a voxel type Caldrith reads "
                                     "(MET_CHAR to MET_UINT, MET_FLOAT, MET_DOUBLE)"));
    const QString order = fields.contains(QStringLiteral("binarydatabyteordermsb"))
                              ? field("BinaryDataByteOrderMSB")
                              : field("ElementByteOrderMSB");
    m.bigEndian = isTrue(order);
    m.compression = isTrue(field("CompressedData")) ? Compression::Zlib : Compression::None;

    const QStringList spacing =
        (fields.contains(QStringLiteral("elementspacing")) ? field("ElementSpacing")
                                                           : field("ElementSize"))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto spacingAt = [&](int i) {
        return spacingOf(i < spacing.size() ? spacing.at(i).toDouble() : 1.0);
    };
    m.aspectX = spacingAt(0);
    m.aspectY = spacingAt(1);
    m.aspectZ = spacingAt(2);
    // ITK's files are in millimetres unless they say otherwise; the format
    // has no field for it, so the information box shows the bare numbers.
    if (!field("Comment").isEmpty())
        m.source = field("Comment");

    const QString dataFile = field("ElementDataFile");
    qint64 headerSize = 0;
    if (!field("HeaderSize").isEmpty()) {
        headerSize = field("HeaderSize").toLongLong(&ok);
        if (!ok || headerSize < -1)
            return refuse("HeaderSize", QStringLiteral("is not a number of bytes (or -1)"));
    }
    if (dataFile.compare(QLatin1String("LOCAL"), Qt::CaseInsensitive) == 0) {
        m.dataFile = QFileInfo(path).absoluteFilePath();
        // Checked: a size near 2^63 would wrap into a negative offset, which
        // means "at the end of the file".
        if (!fileaccess::addSizes(headerEnd, qMax<qint64>(headerSize, 0), m.dataOffset))
            return refuse("HeaderSize", QStringLiteral("reaches past the end of any file"));
    } else {
        if (dataFile.isEmpty() || dataFile.startsWith(QLatin1String("LIST")) ||
            dataFile.contains(QLatin1Char('%')) || dataFile.contains(QLatin1Char(' ')))
            return refuse("ElementDataFile", QStringLiteral("does not name one data file"));
        m.dataFile = QDir::isAbsolutePath(dataFile)
                         ? dataFile
                         : QFileInfo(path).absolutePath() + QLatin1Char('/') + dataFile;
        m.dataOffset = qMax<qint64>(headerSize, 0);
    }
    if (headerSize == -1) {
        if (m.compression != Compression::None)
            return refuse("HeaderSize", QStringLiteral("is -1, which only raw data may use"));
        m.dataOffset = -1;
    }
    return true;
}

} // namespace formatreaders
