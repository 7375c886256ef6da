// DICOM series through GDCM: the slices of one series, sorted along the
// slice normal by Image Position (Patient).

#include "volume/formatreaders.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <gdcmImage.h>
#include <gdcmImageHelper.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmScanner.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Files a folder may hold before scanning it is refused.
constexpr int maxFolderFiles = 100000;

const gdcm::Tag seriesUid(0x0020, 0x000e);
const gdcm::Tag seriesDescription(0x0008, 0x103e);
const gdcm::Tag modality(0x0008, 0x0060);
const gdcm::Tag imagePosition(0x0020, 0x0032);
const gdcm::Tag imageOrientation(0x0020, 0x0037);
const gdcm::Tag instanceNumber(0x0020, 0x0013);
const gdcm::Tag pixelSpacing(0x0028, 0x0030);
const gdcm::Tag sliceThickness(0x0018, 0x0050);
const gdcm::Tag spacingBetweenSlices(0x0018, 0x0088);
const gdcm::Tag samplesPerPixel(0x0028, 0x0002);
const gdcm::Tag numberOfFrames(0x0028, 0x0008);
const gdcm::Tag rows(0x0028, 0x0010);
const gdcm::Tag columns(0x0028, 0x0011);
const gdcm::Tag bitsAllocated(0x0028, 0x0100);
const gdcm::Tag bitsStored(0x0028, 0x0101);
const gdcm::Tag pixelRepresentation(0x0028, 0x0103);
const gdcm::Tag rescaleIntercept(0x0028, 0x1052);
const gdcm::Tag rescaleSlope(0x0028, 0x1053);
const gdcm::Tag rescaleType(0x0028, 0x1054);
const gdcm::Tag pixelData(0x7fe0, 0x0010);

using formatreaders::quoted;

// The numbers of a multi-valued text element ("a\b\c").
QList<double> numbers(const char *value)
{
    QList<double> result;
    if (!value)
        return result;
    for (const QString &part : QString::fromLatin1(value).split(QLatin1Char('\\'))) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return QList<double>();
        result << v;
    }
    return result;
}

double number(const char *value, double fallback)
{
    const QList<double> n = numbers(value);
    return n.size() == 1 ? n.first() : fallback;
}

QString text(const char *value)
{
    return value ? QString::fromLatin1(value).trimmed() : QString();
}

struct Slice
{
    std::string file;
    double position = 0.0; // along the normal
    double instance = 0.0;
    bool hasPosition = false;
    double slope = 1.0;
    double intercept = 0.0;
};

bool pixelTypeOf(int allocated, int representation, VoxelType &type)
{
    const bool isSigned = representation == 1;
    switch (allocated) {
    case 8:
        type = isSigned ? VoxelType::Int8 : VoxelType::UInt8;
        return true;
    case 16:
        type = isSigned ? VoxelType::Int16 : VoxelType::UInt16;
        return true;
    case 32:
        type = isSigned ? VoxelType::Int32 : VoxelType::UInt32;
        return true;
    default:
        return false;
    }
}

template <typename T>
void rescaleTyped(const char *in, qint64 count, double slope, double intercept, char *out)
{
    for (qint64 i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, in + i * qint64(sizeof(T)), sizeof(T));
        const float r = float(slope * double(v) + intercept);
        std::memcpy(out + i * 4, &r, 4);
    }
}

// count pixels of an integer type, rescaled into 32-bit floats; false for
// other types.
bool rescaleToFloat(gdcm::PixelFormat::ScalarType type, const char *in, qint64 count, double slope,
                    double intercept, char *out)
{
    switch (type) {
    case gdcm::PixelFormat::UINT8:
        rescaleTyped<quint8>(in, count, slope, intercept, out);
        return true;
    case gdcm::PixelFormat::INT8:
        rescaleTyped<qint8>(in, count, slope, intercept, out);
        return true;
    case gdcm::PixelFormat::UINT16:
        rescaleTyped<quint16>(in, count, slope, intercept, out);
        return true;
    case gdcm::PixelFormat::INT16:
        rescaleTyped<qint16>(in, count, slope, intercept, out);
        return true;
    case gdcm::PixelFormat::UINT32:
        rescaleTyped<quint32>(in, count, slope, intercept, out);
        return true;
    case gdcm::PixelFormat::INT32:
        rescaleTyped<qint32>(in, count, slope, intercept, out);
        return true;
    default:
        return false;
    }
}

// Whether a file is sound enough to hand to GDCM. Its reader asserts (and
// so ends the program) on some cut-short files, and allocates whatever
// length an element declares before it reads it (gigabytes for a file of a
// few bytes). So every element header is walked first: each declared length
// must fit in what is left of the file. Values are skipped, not read;
// sequences and items are walked into, encapsulated pixel data's fragments
// are checked and skipped.
class DicomWalk
{
public:
    explicit DicomWalk(QFile &file)
        : m_file(file)
        , m_size(file.size())
    {
    }

    bool sound()
    {
        QByteArray preamble = readAt(0, 132);
        qint64 at = 0;
        if (preamble.size() == 132 && preamble.mid(128, 4) == "DICM") {
            at = 132;
            QByteArray syntax;
            if (!walkMeta(at, syntax))
                return false;
            syntax = syntax.trimmed();
            while (syntax.endsWith('\0'))
                syntax.chop(1);
            if (syntax == "1.2.840.10008.1.2")
                m_explicit = false;
            else if (syntax == "1.2.840.10008.1.2.2")
                m_bigEndian = true;
            else if (syntax == "1.2.840.10008.1.2.1.99")
                return false; // deflated: its lengths cannot be checked before inflating
        } else {
            // No preamble: a bare data set, explicit or implicit by element.
            m_guessVr = true;
            if (m_size < 16)
                return false;
        }
        return walk(at) && m_elements > 0;
    }

private:
    QByteArray readAt(qint64 at, qint64 count)
    {
        if (!m_file.seek(at))
            return QByteArray();
        return m_file.read(count);
    }

    quint32 number(const QByteArray &b, int at, int bytes) const
    {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int k = m_bigEndian ? i : bytes - 1 - i;
            v = v << 8 | uchar(b[at + k]);
        }
        return v;
    }

    static bool longForm(const QByteArray &vr)
    {
        static const char *const vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                          "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char *v : vrs) {
            if (vr == v)
                return true;
        }
        return false;
    }

    // The value representations of the standard; GDCM asserts on others.
    static bool knownVr(const QByteArray &vr)
    {
        static const QByteArray all = "AE AS AT CS DA DS DT FL FD IS LO LT OB OD OF OL OV OW PN "
                                      "SH SL SQ SS ST SV TM UC UI UL UN UR US UT UV";
        return vr.size() == 2 && vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z' &&
               all.contains(vr);
    }

    // The file meta group: always explicit little-endian. Its group length,
    // when given, must end exactly where the group does (GDCM reads the
    // group by it).
    bool walkMeta(qint64 &at, QByteArray &syntax)
    {
        qint64 groupEnd = -1;
        for (;;) {
            const QByteArray h = readAt(at, 12);
            if (h.size() < 8)
                return false;
            const quint32 group = quint32(uchar(h[0])) | quint32(uchar(h[1])) << 8;
            if (group != 0x0002)
                return !syntax.isEmpty() && (groupEnd < 0 || groupEnd == at);
            const quint32 element = quint32(uchar(h[2])) | quint32(uchar(h[3])) << 8;
            const QByteArray vr = h.mid(4, 2);
            if (!knownVr(vr))
                return false;
            qint64 length;
            if (longForm(vr)) {
                if (h.size() < 12)
                    return false;
                length = qint64(uchar(h[8])) | qint64(uchar(h[9])) << 8 |
                         qint64(uchar(h[10])) << 16 | qint64(uchar(h[11])) << 24;
                at += 12;
            } else {
                length = qint64(uchar(h[6])) | qint64(uchar(h[7])) << 8;
                at += 8;
            }
            if (length == 0xffffffffLL || at + length > m_size)
                return false;
            if (element == 0x0010)
                syntax = readAt(at, std::min<qint64>(length, 64));
            if (element == 0x0000 && length == 4) {
                const QByteArray v = readAt(at, 4);
                if (v.size() == 4) {
                    groupEnd = at + 4 +
                               (qint64(uchar(v[0])) | qint64(uchar(v[1])) << 8 |
                                qint64(uchar(v[2])) << 16 | qint64(uchar(v[3])) << 24);
                }
            }
            at += length;
        }
    }

    // One element's header at at: tag, value representation (explicit
    // files) and length; at moves past the header.
    struct Header
    {
        quint32 group = 0;
        quint32 element = 0;
        QByteArray vr; // empty for implicit VR
        qint64 length = 0;
    };
    static constexpr qint64 undefined = 0xffffffffLL;

    bool header(qint64 &at, Header &h)
    {
        const QByteArray b = readAt(at, 12);
        if (b.size() < 8 || ++m_elements > maxElements)
            return false;
        h.group = number(b, 0, 2);
        h.element = number(b, 2, 2);
        h.vr.clear();
        if (h.group == 0xfffe) { // items and delimiters: a 4-byte length
            h.length = number(b, 4, 4);
            at += 8;
            return true;
        }
        if (m_guessVr ? knownVr(b.mid(4, 2)) : m_explicit) {
            h.vr = b.mid(4, 2);
            if (!knownVr(h.vr))
                return false;
            if (longForm(h.vr)) {
                if (b.size() < 12)
                    return false;
                h.length = number(b, 8, 4);
                at += 12;
            } else {
                h.length = number(b, 6, 2);
                at += 8;
            }
        } else {
            h.length = number(b, 4, 4);
            at += 8;
        }
        return true;
    }

    // Elements up to end, or (end < 0) up to an item delimiter (inside an
    // item) or the end of the file (at the top).
    bool dataSet(qint64 &at, qint64 end, bool inItem, int depth)
    {
        if (depth > maxDepth)
            return false;
        while (end < 0 ? at < m_size : at < end) {
            Header h;
            if (!header(at, h))
                return false;
            if (h.group == 0xfffe) {
                // Only an item of unknown length ends with a delimiter;
                // items and sequence delimiters belong in sequences.
                return inItem && end < 0 && h.element == 0xe00d && h.length == 0;
            }
            const bool explicitSequence = h.vr == "SQ";
            if (h.length == undefined) {
                if (h.group == 0x7fe0 && !explicitSequence) {
                    if (!fragments(at))
                        return false;
                } else if (explicitSequence || h.vr.isEmpty()) {
                    if (!sequence(at, -1, depth))
                        return false;
                } else {
                    return false; // only sequences and pixel data may be open-ended
                }
                continue;
            }
            if (at + h.length > (end < 0 ? m_size : end))
                return false;
            // A sequence of known length is walked into (implicit VR: when
            // its value starts with an item).
            if (explicitSequence ||
                (h.vr.isEmpty() && h.length >= 8 &&
                 readAt(at, 4) ==
                     QByteArray(m_bigEndian ? "\xff\xfe\xe0\x00" : "\xfe\xff\x00\xe0", 4))) {
                if (!sequence(at, at + h.length, depth))
                    return false;
            } else {
                at += h.length;
            }
        }
        return end < 0 ? !inItem : at == end;
    }

    // Items up to end, or (end < 0) up to the sequence delimiter.
    bool sequence(qint64 &at, qint64 end, int depth)
    {
        while (end < 0 || at < end) {
            Header h;
            if (!header(at, h) || h.group != 0xfffe)
                return false;
            if (h.element == 0xe0dd)
                return end < 0 && h.length == 0;
            if (h.element != 0xe000)
                return false;
            if (h.length == undefined) {
                if (!dataSet(at, -1, true, depth + 1))
                    return false;
                continue;
            }
            const qint64 itemEnd = at + h.length;
            if (itemEnd > (end < 0 ? m_size : end) || !dataSet(at, itemEnd, false, depth + 1))
                return false;
        }
        return at == end;
    }

    // Encapsulated pixel data: items of compressed bytes up to the sequence
    // delimiter.
    bool fragments(qint64 &at)
    {
        for (;;) {
            Header h;
            if (!header(at, h) || h.group != 0xfffe)
                return false;
            if (h.element == 0xe0dd)
                return h.length == 0;
            if (h.element != 0xe000 || h.length == undefined || at + h.length > m_size)
                return false;
            at += h.length;
        }
    }

    bool walk(qint64 at) { return dataSet(at, -1, false, 0); }

    static constexpr int maxDepth = 32;
    static constexpr qint64 maxElements = 1000000;
    QFile &m_file;
    const qint64 m_size;
    bool m_explicit = true;
    bool m_bigEndian = false;
    bool m_guessVr = false;
    qint64 m_elements = 0;
};

bool soundDicomFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return DicomWalk(file).sound();
}

} // namespace

namespace formatreaders {

bool readDicomSeries(const QString &path, VolumeMetaData &m, QString &error)
{
    // GDCM's own warnings and errors go to standard error; the reason the
    // user needs reaches the log.
    gdcm::Trace::WarningOff();
    gdcm::Trace::ErrorOff();
    const QFileInfo info(path);
    const bool folder = info.isDir();
    const QDir dir = folder ? QDir(info.absoluteFilePath()) : info.absoluteDir();
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Readable, QDir::Name);
    if (entries.size() > maxFolderFiles) {
        error = QStringLiteral("Folder %1 holds %2 files, more than the %3 Caldrith looks through "
                               "for a DICOM series")
                    .arg(quoted(dir.absolutePath()))
                    .arg(entries.size())
                    .arg(maxFolderFiles);
        return false;
    }
    gdcm::Directory::FilenamesType files;
    for (const QFileInfo &entry : entries) {
        if (soundDicomFile(entry.absoluteFilePath()))
            files.push_back(QFile::encodeName(entry.absoluteFilePath()).toStdString());
    }
    // The opened file was walked with its folder unless the listing missed it.
    const std::string opened = QFile::encodeName(info.absoluteFilePath()).toStdString();
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const QFileInfo &e) {
        return e.absoluteFilePath() == info.absoluteFilePath();
    });
    if (!folder && !listed && soundDicomFile(info.absoluteFilePath()))
        files.push_back(opened);

    gdcm::Scanner scanner;
    for (const gdcm::Tag &t :
         {seriesUid, seriesDescription, modality, imagePosition, imageOrientation, instanceNumber,
          pixelSpacing, sliceThickness, spacingBetweenSlices, samplesPerPixel, numberOfFrames, rows,
          columns, bitsAllocated, bitsStored, pixelRepresentation, rescaleIntercept, rescaleSlope,
          rescaleType})
        scanner.AddTag(t);
    scanner.Scan(files);
    const auto value = [&](const std::string &file, const gdcm::Tag &t) {
        return scanner.GetValue(file.c_str(), t);
    };

    // Series by their UID, in the order their first file was found.
    QMap<QString, QVector<std::string>> series;
    QStringList order;
    for (const std::string &file : files) {
        if (!scanner.IsKey(file.c_str()) || !value(file, rows) || !value(file, columns))
            continue; // not a DICOM image
        const QString uid = text(value(file, seriesUid));
        if (!series.contains(uid))
            order << uid;
        series[uid].push_back(file);
    }
    if (series.isEmpty()) {
        error = folder ? QStringLiteral("Folder %1 holds no DICOM images").arg(quoted(path))
                       : QStringLiteral("DICOM file %1 could not be read as a DICOM image")
                             .arg(quoted(path));
        return false;
    }
    QString chosen;
    if (!folder) {
        if (!scanner.IsKey(opened.c_str()) || !value(opened, rows)) {
            error = QStringLiteral("DICOM file %1 could not be read as a DICOM image")
                        .arg(quoted(path));
            return false;
        }
        chosen = text(value(opened, seriesUid));
    } else {
        chosen = order.first();
        for (const QString &uid : order) {
            if (series[uid].size() > series[chosen].size())
                chosen = uid;
        }
    }
    const auto describe = [&](const QString &uid) {
        const std::string &first = series[uid].front();
        const QString d = text(value(first, seriesDescription));
        return QStringLiteral("%1 (%2, %3 files)")
            .arg(d.isEmpty() ? uid : d, text(value(first, modality)))
            .arg(series[uid].size());
    };
    if (series.size() > 1) {
        QStringList others;
        for (const QString &uid : order) {
            if (uid != chosen)
                others << describe(uid);
        }
        qInfo().noquote() << QStringLiteral("%1 holds %2 DICOM series; opening %3; not opened: %4")
                                 .arg(quoted(dir.absolutePath()))
                                 .arg(series.size())
                                 .arg(describe(chosen), others.join(QStringLiteral("; ")));
        m.notes
            << QStringLiteral("%1 other series in the folder (see the log)").arg(series.size() - 1);
    }

    const QVector<std::string> &members = series[chosen];
    const std::string &first = members.front();
    const auto firstNumber = [&](const gdcm::Tag &t, double fallback) {
        return number(value(first, t), fallback);
    };
    const auto refuse = [&](const QString &why) {
        error = QStringLiteral("DICOM series %1: %2").arg(describe(chosen), why);
        return false;
    };
    if (firstNumber(samplesPerPixel, 1) != 1)
        return refuse(QStringLiteral("its pixels have several samples (colour); Caldrith shows "
                                     "scalar volumes"));
    const int frames = int(firstNumber(numberOfFrames, 1));
    if (frames > 1 && members.size() > 1)
        return refuse(QStringLiteral("its files hold several frames each; Caldrith reads series "
                                     "of single-frame files or one multi-frame file"));
    if (!pixelTypeOf(int(firstNumber(bitsAllocated, 0)), int(firstNumber(pixelRepresentation, 0)),
                     m.fileType))
        return refuse(QStringLiteral("it has %1 bits allocated per pixel; Caldrith reads 8, 16 "
                                     "and 32")
                          .arg(text(value(first, bitsAllocated))));
    const double w = firstNumber(columns, 0);
    const double h = firstNumber(rows, 0);
    if (w < 1 || h < 1)
        return refuse(QStringLiteral("its images have no pixels"));

    // The slice normal from the first slice's orientation (row x column).
    std::array<double, 3> normal = {0.0, 0.0, 1.0};
    const QList<double> cosines = numbers(value(first, imageOrientation));
    if (cosines.size() == 6) {
        normal = {cosines[1] * cosines[5] - cosines[2] * cosines[4],
                  cosines[2] * cosines[3] - cosines[0] * cosines[5],
                  cosines[0] * cosines[4] - cosines[1] * cosines[3]};
    }
    QVector<Slice> slices;
    bool allPositions = true;
    bool sameRescale = true;
    for (const std::string &file : members) {
        if (number(value(file, columns), 0) != w || number(value(file, rows), 0) != h)
            return refuse(QStringLiteral("its slices differ in size (%1 is not %2x%3)")
                              .arg(QFile::decodeName(file.c_str()))
                              .arg(w)
                              .arg(h));
        if (value(file, bitsAllocated) &&
            text(value(file, bitsAllocated)) != text(value(first, bitsAllocated)))
            return refuse(QStringLiteral("its slices differ in pixel type"));
        Slice s;
        s.file = file;
        const QList<double> p = numbers(value(file, imagePosition));
        s.hasPosition = p.size() == 3;
        allPositions = allPositions && s.hasPosition;
        if (s.hasPosition)
            s.position = p[0] * normal[0] + p[1] * normal[1] + p[2] * normal[2];
        s.instance = number(value(file, instanceNumber), 0);
        s.slope = number(value(file, rescaleSlope), 1.0);
        s.intercept = number(value(file, rescaleIntercept), 0.0);
        if (s.slope == 0.0)
            s.slope = 1.0;
        sameRescale = sameRescale && s.slope == slices.value(0, s).slope &&
                      s.intercept == slices.value(0, s).intercept;
        slices << s;
    }
    std::stable_sort(slices.begin(), slices.end(), [&](const Slice &a, const Slice &b) {
        return allPositions ? a.position < b.position : a.instance < b.instance;
    });

    // Spacing: Pixel Spacing is row spacing (along y), then column spacing.
    const QList<double> inPlane = numbers(value(first, pixelSpacing));
    m.aspectX = float(inPlane.size() == 2 && inPlane[1] > 0 ? inPlane[1] : 1.0);
    m.aspectY = float(inPlane.size() == 2 && inPlane[0] > 0 ? inPlane[0] : 1.0);
    double step = firstNumber(spacingBetweenSlices, firstNumber(sliceThickness, 1.0));
    if (allPositions && slices.size() > 1) {
        QVector<double> gaps;
        for (int i = 1; i < slices.size(); ++i)
            gaps << slices[i].position - slices[i - 1].position;
        QVector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        step = sorted[sorted.size() / 2];
        const double low = sorted.first();
        const double high = sorted.last();
        if (high - low > std::max(0.01 * std::fabs(step), 1e-3)) {
            const QString warning =
                QStringLiteral("Slices of DICOM series %1 are unevenly spaced: %2 mm to %3 mm "
                               "apart; shown %4 mm apart")
                    .arg(describe(chosen))
                    .arg(low, 0, 'g', 4)
                    .arg(high, 0, 'g', 4)
                    .arg(step, 0, 'g', 4);
            qWarning().noquote() << warning;
            m.notes << QStringLiteral("unevenly spaced slices (%1 mm to %2 mm apart)")
                           .arg(low, 0, 'g', 4)
                           .arg(high, 0, 'g', 4);
        }
    } else if (!allPositions && slices.size() > 1) {
        m.notes << QStringLiteral("slices without Image Position (Patient), in instance order");
    }
    m.aspectZ = float(std::isfinite(step) && step != 0.0 ? std::fabs(step) : 1.0);
    if (frames > 1) {
        // A multi-frame file keeps its spacing in functional groups, which
        // GDCM reads (the file was walked above).
        gdcm::Reader reader;
        reader.SetFileName(first.c_str());
        if (reader.Read()) {
            const std::vector<double> s = gdcm::ImageHelper::GetSpacingValue(reader.GetFile());
            const auto usable = [](double d) { return std::isfinite(d) && d > 0.0; };
            if (s.size() >= 3 && usable(s[0]) && usable(s[1]) && usable(s[2])) {
                m.aspectX = float(s[0]);
                m.aspectY = float(s[1]);
                m.aspectZ = float(s[2]);
            }
        }
    }
    m.spacingUnit = QStringLiteral("mm");

    m.format = VolumeFormat::Dicom;
    m.width = quint32(w);
    m.height = quint32(h);
    m.depth = quint32(frames > 1 ? frames : slices.size());
    m.bigEndian = false; // GDCM hands pixels over in the host's order
    m.compression = Compression::None;
    m.sliceFiles.clear();
    for (const Slice &s : slices)
        m.sliceFiles << QFile::decodeName(s.file.c_str());
    m.dataFile = m.sliceFiles.first();
    if (sameRescale) {
        m.rescaleSlope = slices.first().slope;
        m.rescaleIntercept = slices.first().intercept;
        const int stored = int(firstNumber(bitsStored, 0));
        if (m.fileType == VoxelType::UInt16 && stored >= 8 && stored < 16)
            m.actualbits = quint8(stored);
    } else {
        // Each slice is rescaled while it is read.
        m.fileType = VoxelType::Float32;
        m.notes << QStringLiteral("rescale differs between slices");
    }
    const QString type = text(value(first, rescaleType));
    const QString mod = text(value(first, modality));
    // A CT image's rescale gives HU unless its Rescale Type names another unit
    // ("US", unspecified, is what many writers put there).
    if (type == QLatin1String("HU") ||
        (mod == QLatin1String("CT") && (type.isEmpty() || type == QLatin1String("US"))))
        m.values.unit = QStringLiteral("HU");
    const QString description = text(value(first, seriesDescription));
    m.name =
        description.isEmpty() ? (folder ? dir.dirName() : info.completeBaseName()) : description;
    m.source = describe(chosen); // "description (modality, N files)"
    return true;
}

QByteArray readDicomVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress, QString &error)
{
    const qint64 sliceVoxels = qint64(m.width) * m.height;
    const qint64 total = volumeVoxelBytes(m);
    QByteArray voxels;
    try {
        voxels = QByteArray(int(total), Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        error =
            QStringLiteral("Not enough memory to read the %1 bytes of the DICOM series").arg(total);
        return QByteArray();
    }
    gdcm::Trace::WarningOff();
    const bool rescaleEach = m.fileType == VoxelType::Float32;
    qint64 filled = 0;
    std::vector<char> buffer;
    for (const QString &file : m.sliceFiles) {
        if (progress)
            progress(filled, total);
        if (cancelled && cancelled()) {
            error = QStringLiteral("Reading DICOM series %1 was cancelled").arg(quoted(m.name));
            return QByteArray();
        }
        gdcm::ImageReader reader;
        reader.SetFileName(QFile::encodeName(file).constData());
        if (!reader.Read()) {
            error = QStringLiteral("DICOM file %1 could not be read").arg(quoted(file));
            return QByteArray();
        }
        const gdcm::Image &image = reader.GetImage();
        const qint64 length = qint64(image.GetBufferLength());
        const int pixelBytes = image.GetPixelFormat().GetPixelSize();
        const qint64 frames = m.sliceFiles.size() == 1 ? m.depth : 1;
        const qint64 expected =
            sliceVoxels * frames * (rescaleEach ? pixelBytes : voxelTypeBytes(m.fileType));
        if (image.GetColumns() != m.width || image.GetRows() != m.height || length != expected) {
            error = QStringLiteral("DICOM file %1 holds %2 bytes of pixels where the series "
                                   "needs %3 (%4x%5)")
                        .arg(quoted(file))
                        .arg(length)
                        .arg(expected)
                        .arg(m.width)
                        .arg(m.height);
            return QByteArray();
        }
        buffer.resize(size_t(length));
        if (!image.GetBuffer(buffer.data())) {
            error = QStringLiteral("The pixels of DICOM file %1 could not be decoded")
                        .arg(quoted(file));
            return QByteArray();
        }
        char *target = voxels.data() + filled;
        if (!rescaleEach) {
            std::memcpy(target, buffer.data(), size_t(length));
        } else if (!rescaleToFloat(image.GetPixelFormat().GetScalarType(), buffer.data(),
                                   sliceVoxels * frames, image.GetSlope(), image.GetIntercept(),
                                   target)) {
            error = QStringLiteral("DICOM file %1 has pixels of type %2")
                        .arg(quoted(file),
                             QLatin1String(image.GetPixelFormat().GetScalarTypeAsString()));
            return QByteArray();
        }
        filled += sliceVoxels * frames * voxelTypeBytes(m.fileType);
    }
    if (progress)
        progress(total, total);
    return voxels;
}

} // namespace formatreaders
