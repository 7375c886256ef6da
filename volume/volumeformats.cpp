#include "volume/volumeformats.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

struct FormatPatterns
{
    const char *name;
    const char *patterns;
};

// Order of the open dialog's list.
const FormatPatterns formatPatterns[] = {
    {"Caldrith volumes", "*.qzvolume"}, {"NIfTI", "*.nii *.nii.gz *.hdr *.img"},
    {"NRRD", "*.nrrd *.nhdr"},          {"MetaImage", "*.mha *.mhd"},
    {"DICOM", "*.dcm *.dicom *.ima"},
};

bool hasDicomPreamble(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.size() >= 132 && file.seek(128) && file.read(4) == "DICM";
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
    for (qint64 i = 0; i < count; ++i) {
        const double v = value(i);
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    if (!(low <= high))
        low = high = 0.0; // nothing finite
    // Each result is written after its source was read, never past it (an
    // element has at least two bytes), so the mapping runs in place except
    // for 8-bit sources.
    QByteArray mapped;
    if (sizeof(T) < 2) {
        try {
            mapped = QByteArray(int(count * 2), Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    char *out = sizeof(T) < 2 ? mapped.data() : voxels.data();
    const double range = high - low;
    for (qint64 i = 0; i < count; ++i) {
        const double v = value(i);
        const double t = range > 0.0 && std::isfinite(v) ? (v - low) * 65535.0 / range : 0.0;
        const quint16 u = quint16(std::lround(std::clamp(t, 0.0, 65535.0)));
        std::memcpy(out + i * 2, &u, 2);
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

VolumeFormat volumeFormatOf(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName().toLower();
    const auto ends = [&](const char *suffix) { return name.endsWith(QLatin1String(suffix)); };
    if (ends(".qzvolume"))
        return VolumeFormat::Caldrith;
    if (info.isDir())
        return VolumeFormat::Dicom;
    if (ends(".nii") || ends(".nii.gz") || ends(".hdr") || ends(".img") || ends(".hdr.gz") ||
        ends(".img.gz"))
        return VolumeFormat::Nifti1; // the header says which of NIfTI-1, -2 and Analyze
    if (ends(".nrrd") || ends(".nhdr"))
        return VolumeFormat::Nrrd;
    if (ends(".mha") || ends(".mhd"))
        return VolumeFormat::MetaImage;
    if (ends(".dcm") || ends(".dicom") || ends(".ima"))
        return VolumeFormat::Dicom;
    if (hasDicomPreamble(path))
        return VolumeFormat::Dicom;
    return VolumeFormat::Caldrith;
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

void swapVoxelBytes(QByteArray &voxels, int size)
{
    if (size < 2)
        return;
    char *p = voxels.data();
    const qint64 count = voxels.size() / size;
    for (qint64 i = 0; i < count; ++i, p += size)
        std::reverse(p, p + size);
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
