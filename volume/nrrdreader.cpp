// NRRD headers (.nrrd with attached data, .nhdr with a detached data file).
// A small reader of its own: the voxels then go through the loader's
// chunked reader with progress, cancel and a bound on memory, where teem
// reads everything the header claims in one call.

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 maxHeaderBytes = 1 << 20;

using formatreaders::quoted;

// "(1,0,0) (0,2,0) none": each vector; an empty list for "none" or a
// vector that is not three numbers.
QList<QList<double>> directionVectors(const QString &text)
{
    QList<QList<double>> vectors;
    static const QRegularExpression item(QStringLiteral("\\(([^)]*)\\)|none"));
    auto it = item.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QList<double> vector;
        if (!match.captured(1).isNull()) {
            for (const QString &c : match.captured(1).split(QLatin1Char(','))) {
                bool good = false;
                vector << c.trimmed().toDouble(&good);
                if (!good)
                    vector << std::nan("");
            }
        }
        vectors << vector;
    }
    return vectors;
}

double lengthOf(const QList<double> &vector)
{
    if (vector.isEmpty())
        return std::nan("");
    double sum = 0.0;
    for (double v : vector)
        sum += v * v;
    return std::sqrt(sum);
}

// The signs that turn a named space's x and y into RAS's, and whether the
// space is anatomical; false for a name NRRD does not define.
bool spaceToRas(QString name, double &x, double &y, bool &anatomical)
{
    name = name.toLower();
    if (name.endsWith(QLatin1String("-time")))
        name.chop(5);
    else if (name.size() == 4 && name.endsWith(QLatin1Char('t')))
        name.chop(1); // RAST, LAST, LPST
    struct Space
    {
        const char *longName;
        const char *shortName;
        double x, y;
        bool anatomical;
    };
    static const Space spaces[] = {
        {"right-anterior-superior", "ras", 1, 1, true},
        {"left-anterior-superior", "las", -1, 1, true},
        {"left-posterior-superior", "lps", -1, -1, true},
        {"scanner-xyz", nullptr, 1, 1, false},
        {"3d-right-handed", nullptr, 1, 1, false},
        {"3d-left-handed", nullptr, -1, 1, false},
    };
    for (const Space &s : spaces) {
        if (name == QLatin1String(s.longName) ||
            (s.shortName && name == QLatin1String(s.shortName))) {
            x = s.x;
            y = s.y;
            anatomical = s.anatomical;
            return true;
        }
    }
    return false;
}

// The world matrix from the space directions of the first three axes and
// the space origin, turned into RAS; m stays without one (and a note says
// why) when they do not make one.
void readNrrdOrientation(const QHash<QString, QString> &fields, int dimension, VolumeMetaData &m)
{
    const QString space = fields.value(QStringLiteral("space"));
    const QString spaceDimension = fields.value(QStringLiteral("space dimension"));
    const QList<QList<double>> directions =
        directionVectors(fields.value(QStringLiteral("space directions")));
    if (space.isEmpty() && spaceDimension.isEmpty())
        return;
    double sx = 1.0, sy = 1.0;
    bool anatomical = false;
    if (!space.isEmpty() && !spaceToRas(space, sx, sy, anatomical)) {
        m.notes << QStringLiteral("space \"%1\" is not a space NRRD defines; shown along the "
                                  "volume's axes")
                       .arg(space.left(40));
        return;
    }
    if (space.isEmpty() && spaceDimension.trimmed() != QLatin1String("3"))
        return;
    if (directions.size() != dimension || dimension < 3) {
        if (!directions.isEmpty() || dimension >= 3)
            m.notes << QStringLiteral("no space directions for its three axes; shown along the "
                                      "volume's axes");
        return;
    }
    std::array<WorldMatrix::Vector, 4> columns{};
    for (int c = 0; c < 3; ++c) {
        if (directions.at(c).size() != 3) {
            m.notes << QStringLiteral("space direction %1 is not three numbers; shown along the "
                                      "volume's axes")
                           .arg(c + 1);
            return;
        }
        columns[size_t(c)] = {directions.at(c).at(0), directions.at(c).at(1),
                              directions.at(c).at(2)};
    }
    const QList<QList<double>> origin =
        directionVectors(fields.value(QStringLiteral("space origin")));
    if (origin.size() == 1 && origin.first().size() == 3)
        columns[3] = {origin.first().at(0), origin.first().at(1), origin.first().at(2)};
    WorldMatrix world = WorldMatrix::fromColumns(columns[0], columns[1], columns[2], columns[3]);
    for (double &v : world.m[0])
        v *= sx;
    for (double &v : world.m[1])
        v *= sy;
    if (!world.usable()) {
        m.notes << QStringLiteral("its space directions do not make a usable matrix; shown "
                                  "along the volume's axes");
        return;
    }
    if (!anatomical) {
        m.notes << QStringLiteral("space \"%1\" is not anatomical; its axes are taken as right, "
                                  "anterior, superior")
                       .arg(space.isEmpty() ? QStringLiteral("unnamed") : space.left(40));
    }
    m.world = world;
    m.oriented = true;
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

// The fields of the format (NRRD0005 and the older spellings); anything
// else in a header is a mistake its reader should hear about.
// clang-format off
const char *const nrrdFields[] = {
    "dimension", "type", "encoding", "sizes", "endian", "content", "min", "max", "old min",
    "oldmin", "old max", "oldmax", "space", "space dimension", "space units", "space origin",
    "space directions", "measurement frame", "spacings", "thicknesses", "axis mins", "axismins",
    "axis maxs", "axismaxs", "centers", "centerings", "labels", "units", "kinds", "data file",
    "datafile", "line skip", "lineskip", "byte skip", "byteskip", "number", "sample units",
    "sampleunits", "block size", "blocksize",
};
// clang-format on

int editDistance(const QString &a, const QString &b)
{
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What a field that is not NRRD's was probably meant to be: the nearest
// field two edits away at most; empty when none is.
QString nearestField(const QString &name)
{
    // Fields have at most 17 letters; a longer name is no typo of one (and
    // a header of long names must not cost its length squared).
    if (name.size() > 24)
        return QString();
    QString best;
    int distance = 3;
    for (const char *f : nrrdFields) {
        const int d = editDistance(name, QLatin1String(f));
        if (d < distance) {
            distance = d;
            best = QLatin1String(f);
        }
    }
    return best;
}

bool isNrrdField(const QString &name)
{
    return std::any_of(std::begin(nrrdFields), std::end(nrrdFields),
                       [&](const char *f) { return name == QLatin1String(f); });
}

} // namespace

namespace formatreaders {

bool readNrrdHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    const QString file = quoted(path);
    QByteArray head;
    qint64 fileSize = 0;
    if (!fileaccess::readHead(path, maxHeaderBytes, head, fileSize, error))
        return false;
    if (!head.startsWith("NRRD000")) {
        error = QStringLiteral("NRRD file %1 does not start with the NRRD magic line").arg(file);
        return false;
    }
    QHash<QString, QString> fields;
    qint64 headerEnd = -1; // where attached data starts
    int position = 0;
    constexpr int maxNamedFields = 8;
    int unknownFields = 0;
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
        const QString name = line.left(colon).trimmed().toLower();
        if (!isNrrdField(name)) {
            // Ignored as the format says, but never silently: a typo such as
            // "spacing" would otherwise draw the volume with spacing 1. The
            // first few are named; a header full of them is summed up.
            if (++unknownFields <= maxNamedFields) {
                const QString nearest = nearestField(name);
                QString note =
                    QStringLiteral("NRRD field %1 is not a NRRD field").arg(quoted(name.left(80)));
                if (!nearest.isEmpty())
                    note += QStringLiteral("; did you mean %1?").arg(quoted(nearest));
                qWarning().noquote() << QStringLiteral("NRRD file %1: %2").arg(file, note);
                m.notes << note;
            }
            continue;
        }
        // The older spellings without a space count as the newer ones.
        static const QHash<QString, QString> spelling = {
            {QStringLiteral("datafile"), QStringLiteral("data file")},
            {QStringLiteral("lineskip"), QStringLiteral("line skip")},
            {QStringLiteral("byteskip"), QStringLiteral("byte skip")},
        };
        fields.insert(spelling.value(name, name), line.mid(colon + 2).trimmed());
        if (!complete)
            break;
    }
    if (unknownFields > maxNamedFields) {
        const QString more = QStringLiteral("%1 more fields that are not NRRD's")
                                 .arg(unknownFields - maxNamedFields);
        qWarning().noquote() << QStringLiteral("NRRD file %1: %2").arg(file, more);
        m.notes << more;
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
    // A fourth axis is the frames of a time series when it is the last and
    // its kind (where the header gives kinds) is not a value per voxel (a
    // vector, a colour, a tensor), which this viewer does not show.
    // Without kinds, an axis without a space direction ("none") tells.
    bool timeAxis = false;
    if (dimension == 4) {
        const QStringList kinds =
            field("kinds").toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        static const QStringList spatial = {QStringLiteral("domain"), QStringLiteral("space"),
                                            QStringLiteral("???"), QStringLiteral("none")};
        static const QStringList frameKinds = {QStringLiteral("time"), QStringLiteral("list"),
                                               QStringLiteral("domain"), QStringLiteral("???"),
                                               QStringLiteral("none")};
        const QList<QList<double>> directions = directionVectors(field("space directions"));
        if (kinds.size() == 4) {
            timeAxis = spatial.contains(kinds.at(0)) && spatial.contains(kinds.at(1)) &&
                       spatial.contains(kinds.at(2)) && frameKinds.contains(kinds.at(3));
        } else if (directions.size() == 4) {
            timeAxis = !directions.at(0).isEmpty() && !directions.at(1).isEmpty() &&
                       !directions.at(2).isEmpty() && directions.at(3).isEmpty();
        } else {
            timeAxis = true;
        }
    }
    QString why;
    if (!setExtents(sizes, m, why, timeAxis))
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
    const QList<QList<double>> directions = directionVectors(field("space directions"));
    const QStringList spacings = field("spacings").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto spacingAt = [&](int i) {
        if (i < dimension && directions.size() == dimension)
            return spacingOf(lengthOf(directions.at(i)));
        if (i < dimension && spacings.size() == dimension)
            return spacingOf(spacings.at(i).toDouble());
        return 1.0f;
    };
    m.aspectX = spacingAt(0);
    m.aspectY = spacingAt(1);
    m.aspectZ = spacingAt(2);
    if (m.frames > 1) {
        // The time axis's spacing, where the header gives one ("nan" for
        // the axes that have space directions).
        const double step = spacings.size() == 4 ? spacings.at(3).toDouble() : 0.0;
        if (std::isfinite(step) && step > 0.0) {
            m.frameInterval = step;
            static const QRegularExpression quotedUnit(QStringLiteral("\"([^\"]*)\""));
            QStringList units;
            for (auto it = quotedUnit.globalMatch(field("units")); it.hasNext();)
                units << it.next().captured(1).trimmed();
            if (units.size() == 4)
                m.frameUnit = units.at(3);
        }
    }
    readNrrdOrientation(fields, dimension, m);
    m.spacingUnit = commonUnit(fields.contains(QLatin1String("space units")) ? field("space units")
                                                                             : field("units"));
    if (!field("content").isEmpty())
        m.source = field("content");

    // Where the voxels are: attached after the blank line, or a data file.
    const QString dataFile = field("data file");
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
        if (dataFile.startsWith(QLatin1String("LIST")) || dataFile.contains(QLatin1Char('%')))
            return refuse("data file",
                          QStringLiteral("names several data files; Caldrith reads one"));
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
        // Checked here: a skip near 2^63 would wrap into a negative offset,
        // which means "at the end of the file".
        if (!fileaccess::addSizes(m.dataOffset, byteSkip, m.dataOffset))
            return refuse("byte skip", QStringLiteral("reaches past the end of any file"));
    } else if (byteSkip > 0) {
        // teem skips them in the inflated data; files that do are rare.
        return refuse("byte skip",
                      QStringLiteral("is not read for gzip data (Caldrith reads it for raw "
                                     "data only)"));
    }
    return true;
}

} // namespace formatreaders
