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

// The bound on the search for ElementDataFile, 1 MiB: a file without that line is refused after
// this many bytes, whatever its size.
constexpr qint64 maxHeaderBytes = 1 << 20;

using formatreaders::quoted;

// Anything else is false, an empty string too, so a flag the header leaves out counts as not set.
bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
           value == QLatin1String("1");
}

// A word that is no number still adds an entry (0) and clears ok. Empty text gives an empty list
// with ok true, so callers have to check the size as well.
QList<double> numbersOf(const QString &text, bool &ok)
{
    QList<double> numbers;
    ok = true;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool good = false;
        numbers << word.toDouble(&good);
        ok = ok && good;
    }
    return numbers;
}

// The world matrix from the direction of each axis (TransformMatrix, or its
// older names Rotation and Orientation: one axis's direction after the
// other, in ITK's LPS), else from AnatomicalOrientation (the side each axis
// comes from: "RAI" for LPS), and Offset (or Position, Origin). A file with
// neither is shown along its axes.
void readMetaImageOrientation(const QHash<QString, QString> &fields, int dims, VolumeMetaData &m)
{
    // The order of the names is their precedence; a field with an empty value is passed over like
    // a missing one. The names are in lower case because the header parser stores its keys that
    // way.
    const auto first = [&](std::initializer_list<const char *> names) {
        for (const char *name : names) {
            const QString value = fields.value(QLatin1String(name));
            if (!value.isEmpty())
                return value;
        }
        return QString();
    };
    const QString matrix = first({"transformmatrix", "rotation", "orientation"});
    const QString code = fields.value(QStringLiteral("anatomicalorientation"));
    if ((matrix.isEmpty() && code.isEmpty()) || dims < 3)
        return;
    std::array<WorldMatrix::Vector, 3> axes{};
    bool ok = false;
    if (!matrix.isEmpty()) {
        const QList<double> numbers = numbersOf(matrix, ok);
        if (!ok || numbers.size() != dims * dims) {
            m.notes << QStringLiteral("TransformMatrix is not %1 numbers; shown along the "
                                      "volume's axes")
                           .arg(dims * dims);
            return;
        }
        // Each axis has dims numbers, of which the first three are spatial. With four axes, axis 1
        // takes numbers 4, 5 and 6 and leaves out 7, its part along time.
        for (int a = 0; a < 3; ++a) {
            for (int c = 0; c < 3; ++c)
                axes[size_t(a)][size_t(c)] = numbers.at(a * dims + c);
        }
    } else if (!directionsFromCode(code.left(3), true, axes)) {
        // "???" is what ITK writes when it cannot tell.
        if (!code.startsWith(QLatin1Char('?')))
            m.notes << QStringLiteral("AnatomicalOrientation \"%1\" is not three of R, L, A, P, "
                                      "S, I; shown along the volume's axes")
                           .arg(code.left(40));
        return;
    } else {
        // The letters give RAS directions; the matrix below is in LPS.
        for (WorldMatrix::Vector &axis : axes) {
            // For "RAI" the first axis runs from right to left, (-1, 0, 0) in RAS, and becomes (1,
            // 0, 0) here.
            axis[0] = -axis[0];
            axis[1] = -axis[1];
        }
    }
    const double floats[3] = {m.aspectX, m.aspectY, m.aspectZ};
    const QList<double> spacing = numbersOf(first({"elementspacing", "elementsize"}), ok);
    // Scales each direction to one voxel's step. A spacing of 0.1 is about 0.1000000015 as a
    // float, so the file's own number is preferred while it still leads to the same aspect. The
    // absolute value keeps a negative spacing from turning an axis round; the direction comes from
    // the matrix or the letters alone.
    for (int a = 0; a < 3; ++a) {
        // In double, as the file gives it, where the aspect (a float) came from it.
        const double step =
            ok && spacing.size() > a &&
                    double(formatreaders::spacingOf(spacing.at(a))) == double(floats[a])
                ? std::fabs(spacing.at(a))
                : double(floats[a]);
        for (double &v : axes[size_t(a)])
            v *= step;
    }
    WorldMatrix::Vector origin{0.0, 0.0, 0.0};
    const QList<double> offset = numbersOf(first({"offset", "position", "origin"}), ok);
    // A missing or malformed offset leaves the origin at zero; the directions are still used.
    if (ok && offset.size() >= 3)
        origin = {offset.at(0), offset.at(1), offset.at(2)};
    // The columns are in LPS, while m.world is in RAS as in the NIfTI reader, so x and y change
    // sign, the origin's too.
    const WorldMatrix world =
        WorldMatrix::fromColumns(axes[0], axes[1], axes[2], origin).flippedXY();
    if (!world.usable()) {
        m.notes << QStringLiteral("its TransformMatrix is not a usable rotation; shown along the "
                                  "volume's axes");
        return;
    }
    // Set together and only here: each return above leaves the record unoriented, which costs the
    // orientation but does not fail the load.
    m.world = world;
    m.oriented = true;
}

} // namespace

namespace formatreaders {

// Collects the header's fields first, then checks them one by one into the record. The voxels are
// not read: dataFile, dataOffset and compression say where and how they are stored. On false,
// error has the reason and m may be partly filled.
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
        // The first '=' splits the line, so a value may contain others.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            error = QStringLiteral("MetaImage file %1: header line %2 is not \"Key = Value\"")
                        .arg(file, quoted(line.left(80)));
            return false;
        }
        const QString key = line.left(equals).trimmed();
        // Keys are matched without regard to case; when one is repeated, the last line counts.
        fields.insert(key.toLower(), line.mid(equals + 1).trimmed());
        if (key.compare(QLatin1String("ElementDataFile"), Qt::CaseInsensitive) == 0) {
            // In an .mha the voxels start right after this line, so parsing has to stop before it
            // takes them for text. When the line has no newline at its end, position is one past
            // the data, hence the qMin.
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
    // A missing NDims is an empty string, which toInt refuses as well. The upper limit also keeps
    // dims * dims small, at most 256, for the matrix check.
    const int dims = field("NDims").toInt(&ok);
    if (!ok || dims < 1 || dims > 16)
        return refuse("NDims", QStringLiteral("is not a number of axes from 1 to 16"));
    const QStringList sizes = field("DimSize").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (sizes.size() != dims)
        return refuse("DimSize", QStringLiteral("does not give %1 sizes").arg(dims));
    QString why;
    // ITK writes a time series as a fourth axis.
    if (!setExtents(sizes, m, why, true))
        return refuse("DimSize", why);
    // A missing channel count is taken as one.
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
    // The first name wins whenever it is present, even if ElementByteOrderMSB says otherwise; with
    // neither, the voxels are taken as little-endian.
    const QString order = fields.contains(QStringLiteral("binarydatabyteordermsb"))
                              ? field("BinaryDataByteOrderMSB")
                              : field("ElementByteOrderMSB");
    m.bigEndian = isTrue(order);
    m.compression = isTrue(field("CompressedData")) ? Compression::Zlib : Compression::None;

    const QStringList spacing =
        (fields.contains(QStringLiteral("elementspacing")) ? field("ElementSpacing")
                                                           : field("ElementSize"))
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Axes without a spacing get 1.
    const auto spacingAt = [&](int i) {
        return spacingOf(i < spacing.size() ? spacing.at(i).toDouble() : 1.0);
    };
    m.aspectX = spacingAt(0);
    m.aspectY = spacingAt(1);
    m.aspectZ = spacingAt(2);
    // The fourth spacing is the time step: "0.5 0.5 2 1.5" with several frames gives an interval
    // of 1.5. A step that is zero, negative or not finite leaves the interval unset.
    if (m.frames > 1 && spacing.size() > 3) {
        const double step = spacing.at(3).toDouble();
        if (std::isfinite(step) && step > 0.0)
            m.frameInterval = step;
    }
    // Has to come after the aspects are set, since the world matrix takes its steps from them.
    readMetaImageOrientation(fields, dims, m);
    const QString modality = field("Modality");
    if (modality.startsWith(QLatin1String("MET_MOD_")) &&
        modality != QLatin1String("MET_MOD_UNKNOWN"))
        m.modality = modality.mid(8); // "MET_MOD_MR": "MR", as DICOM names it
    // ITK's files are in millimetres unless they say otherwise; the format
    // has no field for it, so the information box shows the bare numbers.
    if (!field("Comment").isEmpty())
        m.source = field("Comment");

    const QString dataFile = field("ElementDataFile");
    // Stays 0 when the field is missing; -1 means that the voxels are the last bytes of the file.
    qint64 headerSize = 0;
    if (!field("HeaderSize").isEmpty()) {
        headerSize = field("HeaderSize").toLongLong(&ok);
        if (!ok || headerSize < -1)
            return refuse("HeaderSize", QStringLiteral("is not a number of bytes (or -1)"));
    }
    // The voxels are in this file, so HeaderSize counts from the end of the text header: a header
    // of 300 bytes and a HeaderSize of 20 give offset 320. A -1 counts as 0 here and is dealt with
    // below.
    if (dataFile.compare(QLatin1String("LOCAL"), Qt::CaseInsensitive) == 0) {
        m.dataFile = QFileInfo(path).absoluteFilePath();
        // Checked: a size near 2^63 would wrap into a negative offset, which
        // means "at the end of the file".
        if (!fileaccess::addSizes(headerEnd, qMax<qint64>(headerSize, 0), m.dataOffset))
            return refuse("HeaderSize", QStringLiteral("reaches past the end of any file"));
    } else {
        // LIST and a '%' pattern stand for one file per slice, and a space separates a pattern
        // from its range; so a single file name with a space in it is refused too.
        if (dataFile.isEmpty() || dataFile.startsWith(QLatin1String("LIST")) ||
            dataFile.contains(QLatin1Char('%')) || dataFile.contains(QLatin1Char(' ')))
            return refuse("ElementDataFile", QStringLiteral("does not name one data file"));
        // A relative name is looked up beside the header, not in the working directory.
        m.dataFile = QDir::isAbsolutePath(dataFile)
                         ? dataFile
                         : QFileInfo(path).absolutePath() + QLatin1Char('/') + dataFile;
        // Counted from the data file's own start, so the length of the text header plays no part.
        m.dataOffset = qMax<qint64>(headerSize, 0);
    }
    // Comes last, to replace the offset of either branch. Counting back from the end needs the
    // stored size, which the extents and type give only for raw data: 512 x 512 x 100 voxels of 16
    // bits are the last 52428800 bytes.
    if (headerSize == -1) {
        if (m.compression != Compression::None)
            return refuse("HeaderSize", QStringLiteral("is -1, which only raw data may use"));
        m.dataOffset = -1;
    }
    return true;
}

} // namespace formatreaders
