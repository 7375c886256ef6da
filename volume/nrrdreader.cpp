// NRRD headers (.nrrd with attached data, .nhdr with a detached data file).
// A small reader of its own: the voxels then go through the loader's
// chunked reader with progress, cancel and a bound on memory, where teem
// reads everything the header claims in one call.

#include "volume/formatreaders.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

constexpr qint64 maxHeaderBytes = 1 << 20;

using formatreaders::quoted;

// "(1,0,0) (0,2,0) none": the length of each vector; NaN for "none".
QList<double> directionLengths(const QString &text)
{
    QList<double> lengths;
    static const QRegularExpression item(QStringLiteral("\\(([^)]*)\\)|none"));
    auto it = item.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1).isNull() && match.captured(0) == QLatin1String("none")) {
            lengths << std::nan("");
            continue;
        }
        double sum = 0.0;
        bool ok = true;
        for (const QString &c : match.captured(1).split(QLatin1Char(','))) {
            bool good = false;
            const double v = c.trimmed().toDouble(&good);
            ok = ok && good;
            sum += v * v;
        }
        lengths << (ok ? std::sqrt(sum) : std::nan(""));
    }
    return lengths;
}

// "\"mm\" \"mm\" \"mm\"" -> mm, when all agree.
QString commonUnit(const QString &text)
{
    static const QRegularExpression unit(QStringLiteral("\"([^\"]*)\""));
    QString common;
    auto it = unit.globalMatch(text);
    while (it.hasNext()) {
        const QString u = it.next().captured(1).trimmed();
        if (!common.isEmpty() && u != common)
            return QString();
        common = u;
    }
    return common;
}

} // namespace

namespace formatreaders {

bool readNrrdHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    const QString file = quoted(path);
    QByteArray head;
    qint64 fileSize = 0;
    if (!readHeadOfFile(path, maxHeaderBytes, head, fileSize, error))
        return false;
    if (!head.startsWith("NRRD000")) {
        error = QStringLiteral("NRRD file %1 does not start with the NRRD magic line").arg(file);
        return false;
    }
    QHash<QString, QString> fields;
    qint64 headerEnd = -1; // where attached data starts
    int position = 0;
    bool first = true;
    while (position < head.size()) {
        int end = head.indexOf('\n', position);
        const bool complete = end >= 0;
        if (!complete)
            end = head.size();
        QString line = QString::fromUtf8(head.mid(position, end - position));
        position = end + 1;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (first) {
            first = false;
            continue;
        }
        if (line.isEmpty()) {
            headerEnd = position;
            break;
        }
        if (line.startsWith(QLatin1Char('#')) || line.contains(QLatin1String(":=")))
            continue; // comments and key/value pairs say nothing about the voxels
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon <= 0) {
            error = QStringLiteral("NRRD file %1: header line %2 is not \"field: value\"")
                        .arg(file, quoted(line.left(80)));
            return false;
        }
        fields.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 2).trimmed());
        if (!complete)
            break;
    }
    const auto field = [&](const char *name) { return fields.value(QLatin1String(name)); };
    const auto refuse = [&](const char *name, const QString &why) {
        error = QStringLiteral("NRRD file %1: %2: %3 %4")
                    .arg(file, QLatin1String(name), quoted(field(name)), why);
        return false;
    };

    if (!textVoxelType(field("type"), m.fileType))
        return refuse("type", QStringLiteral("is not a voxel type Caldrith reads (8-, 16- and "
                                             "32-bit integers, float and double)"));
    bool ok = false;
    const int dimension = field("dimension").toInt(&ok);
    if (!ok || dimension < 1 || dimension > 16)
        return refuse("dimension", QStringLiteral("is not a number of axes from 1 to 16"));
    const QStringList sizes = field("sizes").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (sizes.size() != dimension)
        return refuse("sizes", QStringLiteral("does not give %1 sizes").arg(dimension));
    QString why;
    if (!setExtents(sizes, m, why))
        return refuse("sizes", why);

    const QString encoding = field("encoding").toLower();
    if (encoding == QLatin1String("raw"))
        m.compression = Compression::None;
    else if (encoding == QLatin1String("gzip") || encoding == QLatin1String("gz"))
        m.compression = Compression::Gzip;
    else
        return refuse("encoding", QStringLiteral("is not an encoding Caldrith reads (raw, gzip)"));
    const QString endian = field("endian").toLower();
    if (endian == QLatin1String("big"))
        m.bigEndian = true;
    else if (endian.isEmpty() || endian == QLatin1String("little"))
        m.bigEndian = false;
    else
        return refuse("endian", QStringLiteral("is neither little nor big"));

    // Spacing: the lengths of the space directions, else the spacings.
    double spacing[3] = {1.0, 1.0, 1.0};
    const QList<double> directions = directionLengths(field("space directions"));
    const QStringList spacings = field("spacings").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 3 && i < dimension; ++i) {
        double d = std::nan("");
        if (directions.size() == dimension)
            d = directions.at(i);
        else if (spacings.size() == dimension)
            d = spacings.at(i).toDouble();
        if (std::isfinite(d) && d != 0.0)
            spacing[i] = std::fabs(d);
    }
    m.aspectX = float(spacing[0]);
    m.aspectY = float(spacing[1]);
    m.aspectZ = float(spacing[2]);
    m.spacingUnit = commonUnit(fields.contains(QLatin1String("space units")) ? field("space units")
                                                                             : field("units"));
    if (!field("content").isEmpty())
        m.source = field("content");

    // Where the voxels are: attached after the blank line, or a data file.
    const QString dataFile =
        fields.contains(QLatin1String("data file")) ? field("data file") : field("datafile");
    if (dataFile.isEmpty()) {
        if (headerEnd < 0) {
            error = QStringLiteral("NRRD file %1 names no data file and has no blank line "
                                   "before attached data")
                        .arg(file);
            return false;
        }
        m.dataFile = QFileInfo(path).absoluteFilePath();
        m.dataOffset = headerEnd;
    } else {
        if (dataFile.startsWith(QLatin1String("LIST")) || dataFile.contains(QLatin1Char('%'))) {
            return refuse(fields.contains(QLatin1String("data file")) ? "data file" : "datafile",
                          QStringLiteral("names several data files; Caldrith reads one"));
        }
        m.dataFile = QDir::isAbsolutePath(dataFile)
                         ? dataFile
                         : QFileInfo(path).absolutePath() + QLatin1Char('/') + dataFile;
        m.dataOffset = 0;
    }
    const qint64 lineSkip = field("line skip").isEmpty() ? 0 : field("line skip").toLongLong(&ok);
    if (!ok || lineSkip < 0 || lineSkip > 1000000)
        return refuse("line skip", QStringLiteral("is not a number of lines from 0 to 1000000"));
    if (lineSkip > 0) {
        if (m.dataFile != QFileInfo(path).absoluteFilePath()) {
            return refuse("line skip",
                          QStringLiteral("is only read for data attached to the header"));
        }
        for (qint64 i = 0; i < lineSkip; ++i) {
            const int next = head.indexOf('\n', int(m.dataOffset));
            if (next < 0)
                return refuse("line skip", QStringLiteral("reaches past the header's bytes"));
            m.dataOffset = next + 1;
        }
    }
    const qint64 byteSkip = field("byte skip").isEmpty() ? 0 : field("byte skip").toLongLong(&ok);
    if (!ok || byteSkip < -1)
        return refuse("byte skip", QStringLiteral("is not a number of bytes (or -1)"));
    if (byteSkip == -1) {
        if (m.compression != Compression::None)
            return refuse("byte skip", QStringLiteral("is -1, which only raw data may use"));
        m.dataOffset = -1;
    } else if (m.compression == Compression::None) {
        m.dataOffset += byteSkip;
    } else if (byteSkip > 0) {
        // teem skips them in the inflated data; files that do are rare.
        return refuse("byte skip",
                      QStringLiteral("is not read for gzip data (Caldrith reads it for raw "
                                     "data only)"));
    }
    return true;
}

} // namespace formatreaders
