#include "volume/volumeformats.h"

#include "volume/dicomfile.h"
#include "volume/fileaccess.h"
#include "volume/formatreaders.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

namespace {

struct FormatPatterns
{
    const char *name;
    const char *patterns;
};

// Order of the open dialog's list.
const FormatPatterns formatPatterns[] = {
    {"Caldrith volumes", "*.qzvolume"},
    {"NIfTI", "*.nii *.nii.gz *.hdr *.img"},
    {"NRRD", "*.nrrd *.nhdr"},
    {"MetaImage", "*.mha *.mhd"},
    {"DICOM", "*.dcm *.dicom *.ima DICOMDIR"},
};

// Signatures of files people open by mistake, and what to call them.
struct Lookalike
{
    int offset;
    const char *magic;
    int length;
    const char *kind;
};

const Lookalike lookalikes[] = {
    {0, "\x89PNG\r\n\x1a\n", 8, "a PNG image"},
    {0, "\xff\xd8\xff", 3, "a JPEG image"},
    {0, "GIF87a", 6, "a GIF image"},
    {0, "GIF89a", 6, "a GIF image"},
    {0, "II*\0", 4, "a TIFF image"},
    {0, "MM\0*", 4, "a TIFF image"},
    {0, "%PDF-", 5, "a PDF document"},
    {0, "PK\x03\x04", 4, "a ZIP archive"},
    {0, "PK\x05\x06", 4, "a ZIP archive"},
    {0, "\x1f\x8b", 2, "gzip-compressed data that holds no NIfTI volume"},
    {0, "BZh", 3, "bzip2-compressed data"},
    {0, "\xfd\x37zXZ\0", 6, "xz-compressed data"},
    {0, "7z\xbc\xaf\x27\x1c", 6, "a 7-Zip archive"},
    {0, "Rar!\x1a\x07", 6, "a RAR archive"},
    {257, "ustar", 5, "a tar archive"},
    {0, "\x7f\x45LF", 4, "a program"},
    {0, "\x89HDF\r\n\x1a\n", 8, "an HDF5 file"},
    {0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8, "a Microsoft Office document"},
    {0, "# vtk DataFile", 14, "a VTK file"},
    {0, "MATLAB 5.0 MAT-file", 19, "a MATLAB file"},
    {0, "<?xml", 5, "an XML document"},
    {0, "<!DOCTYPE html", 14, "a web page"},
    {0, "<html", 5, "a web page"},
};

QString lookalikeOf(const QByteArray &head)
{
    for (const Lookalike &l : lookalikes) {
        if (head.size() >= l.offset + l.length &&
            std::memcmp(head.constData() + l.offset, l.magic, size_t(l.length)) == 0)
            return QLatin1String(l.kind);
    }
    return QString();
}

// The keys a MetaImage header starts with (ObjectType first, as ITK
// writes it, but any of its keys may come first).
bool startsLikeMetaImage(const QByteArray &head)
{
    // clang-format off
    static const char *const keys[] = {
        "objecttype", "objectsubtype", "ndims", "dimsize", "comment", "name", "id", "parentid",
        "transformtype", "elementtype", "elementspacing", "binarydata", "binarydatabyteordermsb",
        "elementbyteordermsb", "compresseddata", "headersize", "elementdatafile",
        "transformmatrix", "offset", "position", "origin", "anatomicalorientation",
        "elementsize", "elementnumberofchannels", "modality",
    };
    // clang-format on
    const int end = head.indexOf('\n');
    const QByteArray line = (end < 0 ? head : head.left(end)).trimmed();
    const int equals = line.indexOf('=');
    if (equals <= 0)
        return false;
    const QByteArray key = line.left(equals).trimmed().toLower();
    for (const char *k : keys) {
        if (key == k)
            return true;
    }
    return false;
}

// Text: no NUL byte and hardly any other control character (raw voxels
// without a zero among their first bytes are still binary).
bool isText(const QByteArray &head)
{
    int control = 0;
    for (const char c : head) {
        const uchar u = uchar(c);
        if (u == 0)
            return false;
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f') || u == 0x7f)
            ++control;
    }
    return control * 100 <= head.size();
}

// The format the name's suffix says; false for none.
bool formatOfName(const QString &path, VolumeFormat &format)
{
    const QString name = QFileInfo(path).fileName().toLower();
    const auto ends = [&](const char *suffix) { return name.endsWith(QLatin1String(suffix)); };
    if (ends(".qzvolume"))
        format = VolumeFormat::Caldrith;
    else if (ends(".nii") || ends(".nii.gz") || ends(".hdr") || ends(".img") || ends(".hdr.gz") ||
             ends(".img.gz"))
        format = VolumeFormat::Nifti1; // the header says which of NIfTI-1, -2 and Analyze
    else if (ends(".nrrd") || ends(".nhdr"))
        format = VolumeFormat::Nrrd;
    else if (ends(".mha") || ends(".mhd"))
        format = VolumeFormat::MetaImage;
    else if (ends(".dcm") || ends(".dicom") || ends(".ima") || name == QLatin1String("dicomdir"))
        format = VolumeFormat::Dicom;
    else
        return false;
    return true;
}

template <typename T>
bool mapTyped(QByteArray &voxels, double slope, double intercept, ValueMapping &values)
{
    const qint64 count = voxels.size() / qint64(sizeof(T));
    const auto value = [&](qint64 i) {
        T v;
        std::memcpy(&v, voxels.constData() + i * qint64(sizeof(T)), sizeof(T));
        return double(v);
    };
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    if constexpr (std::is_integral_v<T>) {
        // In the type itself: no conversion per voxel, and every value is finite.
        T least = std::numeric_limits<T>::max();
        T most = std::numeric_limits<T>::lowest();
        for (qint64 i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, voxels.constData() + i * qint64(sizeof(T)), sizeof(T));
            least = std::min(least, v);
            most = std::max(most, v);
        }
        if (count > 0) {
            low = double(least);
            high = double(most);
        }
    } else {
        for (qint64 i = 0; i < count; ++i) {
            const double v = value(i);
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    }
    if (!(low <= high))
        low = high = 0.0; // nothing finite
    // Each result is written after its source was read, never past it (an
    // element has at least two bytes), so the mapping runs in place except
    // for 8-bit sources.
    QByteArray mapped;
    if (sizeof(T) < 2) {
        mapped = fileaccess::allocate(count * 2);
        if (mapped.isNull())
            return false;
    }
    char *out = sizeof(T) < 2 ? mapped.data() : voxels.data();
    const double range = high - low;
    const auto map = [&](double v) {
        const double t = range > 0.0 && std::isfinite(v) ? (v - low) * 65535.0 / range : 0.0;
        return quint16(std::lround(std::clamp(t, 0.0, 65535.0)));
    };
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // At most 65536 different values: each is mapped once, into a table
        // (the same arithmetic, so the same result, at a fraction of the cost).
        std::vector<quint16> table(size_t(high - low) + 1);
        for (size_t k = 0; k < table.size(); ++k)
            table[k] = map(low + double(k));
        const qint64 base = qint64(low);
        for (qint64 i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, voxels.constData() + i * qint64(sizeof(T)), sizeof(T));
            std::memcpy(out + i * 2, &table[size_t(qint64(v) - base)], 2);
        }
    } else {
        for (qint64 i = 0; i < count; ++i) {
            const quint16 u = map(value(i));
            std::memcpy(out + i * 2, &u, 2);
        }
    }
    if (sizeof(T) < 2) {
        voxels = mapped;
    } else {
        voxels.resize(int(count * 2));
        voxels.squeeze();
    }
    values.offset = slope * low + intercept;
    values.scale = slope * range;
    return true;
}

} // namespace

QString volumeFormatName(VolumeFormat format)
{
    switch (format) {
    case VolumeFormat::Caldrith:
        return QStringLiteral("Caldrith volume");
    case VolumeFormat::Analyze:
        return QStringLiteral("Analyze 7.5");
    case VolumeFormat::Nifti1:
        return QStringLiteral("NIfTI-1");
    case VolumeFormat::Nifti2:
        return QStringLiteral("NIfTI-2");
    case VolumeFormat::Nrrd:
        return QStringLiteral("NRRD");
    case VolumeFormat::MetaImage:
        return QStringLiteral("MetaImage");
    case VolumeFormat::Dicom:
        return QStringLiteral("DICOM series");
    }
    return QStringLiteral("unknown");
}

namespace {

struct VoxelTypeInfo
{
    VoxelType type;
    const char *name;
    int bytes;
};

const VoxelTypeInfo voxelTypes[] = {
    {VoxelType::UInt8, "unsigned 8-bit", 1},   {VoxelType::Int8, "signed 8-bit", 1},
    {VoxelType::UInt16, "unsigned 16-bit", 2}, {VoxelType::Int16, "signed 16-bit", 2},
    {VoxelType::UInt32, "unsigned 32-bit", 4}, {VoxelType::Int32, "signed 32-bit", 4},
    {VoxelType::Float32, "32-bit float", 4},   {VoxelType::Float64, "64-bit float", 8},
};

const VoxelTypeInfo *infoOf(VoxelType type)
{
    for (const VoxelTypeInfo &info : voxelTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

} // namespace

QString voxelTypeName(VoxelType type)
{
    const VoxelTypeInfo *info = infoOf(type);
    return info ? QLatin1String(info->name) : QStringLiteral("unknown");
}

int voxelTypeBytes(VoxelType type)
{
    const VoxelTypeInfo *info = infoOf(type);
    return info ? info->bytes : 1;
}

DetectedFormat detectVolumeFormat(const QString &path)
{
    DetectedFormat d;
    const QFileInfo info(path);
    VolumeFormat byName = VolumeFormat::Caldrith;
    const bool named = formatOfName(path, byName);
    if (info.isDir()) {
        d.format = named && byName == VolumeFormat::Caldrith ? VolumeFormat::Caldrith
                                                             : VolumeFormat::Dicom;
        return d;
    }
    QByteArray head;
    qint64 size = 0;
    QString error;
    if (!fileaccess::readHead(path, 1024, head, size, error)) {
        d.format = byName; // its reader says why it cannot be read
        return d;
    }
    bool swapped = false;
    const int nifti = formatreaders::niftiVersionOf(head, swapped);
    if (dicom::hasPreamble(head)) {
        d.format = VolumeFormat::Dicom;
    } else if (nifti > 0 || (nifti < 0 && named && byName == VolumeFormat::Nifti1)) {
        d.format = VolumeFormat::Nifti1;
    } else if (head.startsWith("\x1f\x8b")) {
        QByteArray inflated;
        if (fileaccess::readInflatedHead(path, 1024, inflated, error) &&
            formatreaders::niftiVersionOf(inflated, swapped) > 0)
            d.format = VolumeFormat::Nifti1;
        else if (named && byName == VolumeFormat::Nifti1)
            d.format = byName; // its reader says what is wrong with it
        else
            d = DetectedFormat{false, byName, lookalikeOf(head)};
    } else if (head.startsWith("NRRD000")) {
        d.format = VolumeFormat::Nrrd;
    } else if (isText(head) && head.contains("[CaldrithVolume]")) {
        d.format = VolumeFormat::Caldrith;
    } else if (startsLikeMetaImage(head)) {
        d.format = VolumeFormat::MetaImage;
    } else if (const QString kind = lookalikeOf(head); !kind.isEmpty()) {
        d = DetectedFormat{false, byName, kind};
    } else if (named) {
        d.format = byName;
    } else if (dicom::looksLikeBareDataSet(head)) {
        d.format = VolumeFormat::Dicom;
    } else if (size > 0 && !isText(head)) {
        d.readable = false;
    } else if (size == 0) {
        d = DetectedFormat{false, byName, QStringLiteral("an empty file")};
    }
    return d;
}

VolumeFormat volumeFormatOf(const QString &path)
{
    return detectVolumeFormat(path).format;
}

QString notAVolumeMessage(const QString &path, const QString &lookalike)
{
    const QString file = QLatin1Char('"') + path + QLatin1Char('"');
    if (lookalike.isEmpty())
        return QStringLiteral("%1 is not a volume file Caldrith reads: it is none of NIfTI, "
                              "NRRD, MetaImage, DICOM or a .qzvolume description (raw voxels "
                              "need a .qzvolume description that names them)")
            .arg(file);
    return QStringLiteral("%1 is not a volume file Caldrith reads (it looks like %2)")
        .arg(file, lookalike);
}

QStringList volumeFileFilters()
{
    QStringList all;
    QStringList each;
    for (const FormatPatterns &f : formatPatterns) {
        const QString patterns = QLatin1String(f.patterns);
        all << patterns;
        each << QStringLiteral("%1 (%2)").arg(QLatin1String(f.name), patterns);
    }
    return QStringList{QStringLiteral("All volumes (%1)").arg(all.join(QLatin1Char(' ')))} + each +
           QStringList{QStringLiteral("All files (*)")};
}

bool mapVoxelsToUnsigned16(QByteArray &voxels, VoxelType type, double slope, double intercept,
                           ValueMapping &values)
{
    switch (type) {
    case VoxelType::UInt8:
        return mapTyped<quint8>(voxels, slope, intercept, values);
    case VoxelType::Int8:
        return mapTyped<qint8>(voxels, slope, intercept, values);
    case VoxelType::UInt16:
        return mapTyped<quint16>(voxels, slope, intercept, values);
    case VoxelType::Int16:
        return mapTyped<qint16>(voxels, slope, intercept, values);
    case VoxelType::UInt32:
        return mapTyped<quint32>(voxels, slope, intercept, values);
    case VoxelType::Int32:
        return mapTyped<qint32>(voxels, slope, intercept, values);
    case VoxelType::Float32:
        return mapTyped<float>(voxels, slope, intercept, values);
    case VoxelType::Float64:
        return mapTyped<double>(voxels, slope, intercept, values);
    }
    return false;
}

ValueMapping unsignedValueMapping(const VolumeMetaData &record)
{
    // The prepared intensity is stored / (2^bits - 1), stretched by
    // 2^type bits / 2^significant bits when fewer bits are significant.
    const int typeBits = record.type == USHORT ? 16 : 8;
    const int bits =
        record.actualbits > 0 && record.actualbits < typeBits ? record.actualbits : typeBits;
    const double full = std::ldexp(1.0, typeBits) - 1.0;
    ValueMapping m;
    m.offset = record.rescaleIntercept;
    m.scale = record.rescaleSlope * full * std::ldexp(1.0, bits - typeBits);
    m.unit = record.values.unit;
    return m;
}

QPair<double, double> dataValueRange(const VolumeMetaData &m, const QByteArray &voxels)
{
    const bool wide = m.type == USHORT;
    const qint64 count = voxels.size() / (wide ? 2 : 1);
    quint32 low = wide ? 65535 : 255;
    quint32 high = 0;
    for (qint64 i = 0; i < count; ++i) {
        quint32 v;
        if (wide) {
            quint16 u;
            std::memcpy(&u, voxels.constData() + 2 * i, 2);
            v = u;
        } else {
            v = uchar(voxels.at(int(i)));
        }
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (count == 0)
        return {0.0, 0.0};
    // A loaded value u is the intensity u / (2^bits - 1) of its type,
    // stretched when fewer bits are significant; the mapping gives its data
    // value.
    const int typeBits = wide ? 16 : 8;
    const int bits = m.actualbits > 0 && m.actualbits < typeBits ? m.actualbits : typeBits;
    const double perValue = std::ldexp(1.0, typeBits - bits) / (std::ldexp(1.0, typeBits) - 1.0);
    const double a = m.values.toData(low * perValue);
    const double b = m.values.toData(high * perValue);
    return {std::min(a, b), std::max(a, b)};
}

void swapVoxelBytes(QByteArray &voxels, int size)
{
    if (size >= 2)
        swapVoxelBytes(voxels.data(), voxels.size(), size);
}

void swapVoxelBytes(char *voxels, qint64 bytes, int size)
{
    if (size < 2)
        return;
    const qint64 count = bytes / size;
    for (qint64 i = 0; i < count; ++i, voxels += size)
        std::reverse(voxels, voxels + size);
}

QString dataValueText(double value, const QString &unit)
{
    if (value == 0.0)
        value = 0.0; // no "-0"
    QString text = QString::number(value, 'g', 5);
    if (text.startsWith(QLatin1Char('-')))
        text.replace(0, 1, QChar(0x2212));
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

QString windowValuesText(const ValueMapping &values, double lower, double upper)
{
    return QStringLiteral("%1 to %2")
        .arg(dataValueText(values.toData(lower), values.unit),
             dataValueText(values.toData(upper), values.unit));
}

QPair<double, double> windowForValues(const ValueMapping &values, double low, double high)
{
    double a = std::clamp(values.toIntensity(low), 0.0, 1.0);
    double b = std::clamp(values.toIntensity(high), 0.0, 1.0);
    if (a > b)
        std::swap(a, b); // a negative rescale slope turns the order round
    return {a, b};
}
