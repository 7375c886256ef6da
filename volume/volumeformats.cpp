/*
 * Converts voxels between the number types of files and 16-bit unsigned, and translates stored
 * numbers and intensities from 0 to 1 into data values and back. mapVoxelsToUnsigned16 picks the
 * element type and hands the buffer to mapTyped, which rescales it and fills a ValueMapping;
 * voxels that keep their unsigned values get theirs from unsignedValueMapping. The text and window
 * functions then work through such a mapping alone. mapTyped reads elements in host byte order, so
 * swapVoxelBytes has to run first on voxels stored the other way round.
 */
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

// Works in two passes: the first finds the smallest and largest finite value, the second writes
// the scaled result. Signed 16-bit voxels from -1000 to 3000 have a range of 4000, so a stored 0
// becomes 1000 * 65535 / 4000 = 16383.75, rounded to 16384. When the allocation fails, voxels and
// values are still untouched.
template <typename T>
bool mapTyped(QByteArray &voxels, double slope, double intercept, ValueMapping &values)
{
    const qint64 count = voxels.size() / qint64(sizeof(T));
    const auto value = [&](qint64 i) {
        // Copied out with memcpy because a byte buffer promises no alignment for T.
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
    // Without a finite value low is still plus infinity and high minus infinity; zeros keep the
    // range and the table size below finite.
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
    // data() detaches a buffer shared with another QByteArray, so writing in place does not change
    // that one. The reads below then see this same buffer.
    char *out = sizeof(T) < 2 ? mapped.data() : voxels.data();
    const double range = high - low;
    const auto map = [&](double v) {
        // A range of 0 would divide by zero, and NaN or infinity has no place on the scale: both
        // give 0.
        const double t = range > 0.0 && std::isfinite(v) ? (v - low) * 65535.0 / range : 0.0;
        return quint16(std::lround(std::clamp(t, 0.0, 65535.0)));
    };
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        // At most 65536 different values: each is mapped once, into a table
        // (the same arithmetic, so the same result, at a fraction of the cost).
        std::vector<quint16> table(size_t(high - low) + 1);
        for (size_t k = 0; k < table.size(); ++k)
            table[k] = map(low + double(k));
        // The smallest value is entry 0 of the table: with low = -1000, a stored 3000 reads entry
        // 4000, the last one.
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
        // Elements of four or eight bytes leave the tail of the buffer unused; squeeze() gives
        // that memory back.
        voxels.resize(int(count * 2));
        voxels.squeeze();
    }
    // Intensity 0 stands for low and intensity 1 for high, with the rescale folded in: low -1000,
    // range 4000, slope 2 and intercept 10 give offset -1990 and scale 8000. The unit stays as the
    // caller set it.
    values.offset = slope * low + intercept;
    values.scale = slope * range;
    return true;
}

} // namespace

namespace {

struct VoxelTypeInfo
{
    VoxelType type;
    const char *name;
    int bytes;
};

// Names and sizes are both looked up here; a type without a row is reported as "unknown" with 1
// byte.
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
    // Reached only by a type without a case above, with the voxels unchanged.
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
    // Twelve significant bits in 16 give slope * 65535 / 16. A stored 4095 has the intensity 4095
    // * 16 / 65535, so the factors cancel and its data value is slope * 4095 + intercept.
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
    // Without voxels low is still the type's maximum and high is 0, which is no range.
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
    // A negative slope makes a the larger of the two.
    return {std::min(a, b), std::max(a, b)};
}

void swapVoxelBytes(QByteArray &voxels, int size)
{
    // Tested before data(), which would detach a shared buffer for nothing.
    if (size >= 2)
        swapVoxelBytes(voxels.data(), voxels.size(), size);
}

void swapVoxelBytes(char *voxels, qint64 bytes, int size)
{
    if (size < 2)
        return;
    // The division drops a remainder: 7 bytes of size 2 are three swapped pairs and one byte left
    // as it is.
    const qint64 count = bytes / size;
    for (qint64 i = 0; i < count; ++i, voxels += size)
        std::reverse(voxels, voxels + size);
}

QString dataValueText(double value, const QString &unit, int digits)
{
    if (value == 0.0)
        value = 0.0; // no "-0"
    QString text = QString::number(value, 'g', digits);
    // Only a leading sign is replaced; the hyphen of an exponent, as in 1e-07, stays.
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
    // Each limit is clamped by itself, so a window wholly beyond one end collapses to two equal
    // limits.
    double a = std::clamp(values.toIntensity(low), 0.0, 1.0);
    double b = std::clamp(values.toIntensity(high), 0.0, 1.0);
    if (a > b)
        std::swap(a, b); // a negative rescale slope turns the order round
    return {a, b};
}
