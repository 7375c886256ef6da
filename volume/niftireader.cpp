// NIfTI-1, NIfTI-2 and Analyze 7.5 headers, read here byte by byte: the
// 348 or 540 bytes of the header and nothing else. Extensions are never
// read (their lengths come from the file, and a library that reads them
// whole inflates whatever they claim); the voxels start where vox_offset
// says, which must lie past the header.

#include "volume/fileaccess.h"
#include "volume/formatreaders.h"

#include <QFileInfo>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

using formatreaders::quoted;

constexpr int nifti1Size = 348;
constexpr int nifti2Size = 540;

// The header's bytes with the file's byte order.
class HeaderBytes
{
public:
    HeaderBytes(const QByteArray &bytes, bool swapped)
        : m_bytes(bytes)
        , m_swapped(swapped)
    {
    }

    template <typename T>
    T at(int offset) const
    {
        T v;
        std::memcpy(&v, m_bytes.constData() + offset, sizeof v);
        if (!m_swapped)
            return v;
        if constexpr (std::is_floating_point_v<T>) {
            using Int = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
            Int i;
            std::memcpy(&i, &v, sizeof i);
            i = qbswap(i);
            std::memcpy(&v, &i, sizeof v);
            return v;
        } else {
            return qbswap(v);
        }
    }
    QByteArray text(int offset, int length) const
    {
        const QByteArray field = m_bytes.mid(offset, length);
        return field.left(int(qstrnlen(field.constData(), uint(field.size()))));
    }

private:
    const QByteArray &m_bytes;
    bool m_swapped;
};

struct TypeCode
{
    int code;
    const char *name;
    VoxelType type;
    bool readable;
};

// NIfTI's datatype codes; the names are how the standard's header calls them.
const TypeCode typeCodes[] = {
    {2, "UINT8", VoxelType::UInt8, true},          {4, "INT16", VoxelType::Int16, true},
    {8, "INT32", VoxelType::Int32, true},          {16, "FLOAT32", VoxelType::Float32, true},
    {32, "COMPLEX64", VoxelType::UInt8, false},    {64, "FLOAT64", VoxelType::Float64, true},
    {128, "RGB24", VoxelType::UInt8, false},       {256, "INT8", VoxelType::Int8, true},
    {512, "UINT16", VoxelType::UInt16, true},      {768, "UINT32", VoxelType::UInt32, true},
    {1024, "INT64", VoxelType::UInt8, false},      {1280, "UINT64", VoxelType::UInt8, false},
    {1536, "FLOAT128", VoxelType::UInt8, false},   {1792, "COMPLEX128", VoxelType::UInt8, false},
    {2048, "COMPLEX256", VoxelType::UInt8, false}, {2304, "RGBA32", VoxelType::UInt8, false},
};

QString spatialUnit(int units)
{
    switch (units & 0x07) {
    case 1:
        return QStringLiteral("m");
    case 2:
        return QStringLiteral("mm");
    case 3:
        return QStringLiteral("µm");
    default:
        return QString();
    }
}

// The unit of the time axis (NIFTI_UNITS_SEC, _MSEC, _USEC).
QString timeUnit(int units)
{
    switch (units & 0x38) {
    case 8:
        return QStringLiteral("s");
    case 16:
        return QStringLiteral("ms");
    case 24:
        return QStringLiteral("µs");
    default:
        return QString();
    }
}

// The world matrix by the standard's rule: the sform when its code is set,
// else the qform when its code is set; with neither, the file tells only
// spacing and the volume is shown along its axes.
void readNiftiOrientation(const HeaderBytes &h, bool two, const double pixdim[4], VolumeMetaData &m)
{
    const int qformCode = two ? h.at<qint32>(344) : h.at<qint16>(252);
    const int sformCode = two ? h.at<qint32>(348) : h.at<qint16>(254);
    const auto number = [&](int one, int twoAt) {
        return two ? h.at<double>(twoAt) : double(h.at<float>(one));
    };
    if (sformCode > 0) {
        WorldMatrix sform;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c)
                sform.m[size_t(r)][size_t(c)] = number(280 + 16 * r + 4 * c, 400 + 32 * r + 8 * c);
        }
        if (sform.usable()) {
            m.world = sform;
            m.oriented = true;
            return;
        }
        m.notes << QStringLiteral("its sform is not a usable matrix and is ignored");
    }
    // As nifticlib takes them: a spacing that is not positive counts as 1.
    const auto qformSpacing = [](double v) { return v > 0.0 && std::isfinite(v) ? v : 1.0; };
    if (qformCode > 0) {
        const WorldMatrix qform = worldFromQuaternion(
            number(256, 352), number(260, 360), number(264, 368),
            {number(268, 376), number(272, 384), number(276, 392)},
            {qformSpacing(pixdim[1]), qformSpacing(pixdim[2]), qformSpacing(pixdim[3])}, pixdim[0]);
        if (qform.usable()) {
            m.world = qform;
            m.oriented = true;
            return;
        }
        m.notes << QStringLiteral("its qform is not a usable rotation and is ignored");
    }
}

// The name with its last suffix (and a .gz) replaced by each of the
// others, where such a file exists; the first found.
QString companion(const QString &path, const char *const *suffixes)
{
    QString base = path;
    bool gz = false;
    if (base.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive)) {
        base.chop(3);
        gz = true;
    }
    base.chop(QFileInfo(base).suffix().size() + 1);
    for (const char *const *s = suffixes; *s; ++s) {
        for (const QString &ending : {QString::fromLatin1(*s), QString::fromLatin1(*s).toUpper()}) {
            for (const bool compressed : {gz, !gz}) {
                const QString candidate = base + ending + (compressed ? ".gz" : "");
                if (QFileInfo(candidate).isFile())
                    return candidate;
            }
        }
    }
    return QString();
}

bool isCompressedName(const QString &path)
{
    return path.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive);
}

} // namespace

namespace formatreaders {

int niftiVersionOf(const QByteArray &head, bool &swapped)
{
    if (head.size() < 4)
        return 0;
    quint32 size;
    std::memcpy(&size, head.constData(), 4);
    swapped = false;
    if (size != nifti1Size && size != nifti2Size) {
        size = qbswap(size);
        swapped = true;
    }
    // The magic's last four bytes ("\r\n\032\n") are not required: writers
    // (nifticlib among them) leave them out, and readers accept that.
    if (size == nifti2Size && head.size() >= 8 &&
        (head.mid(4, 4) == QByteArray("n+2\0", 4) || head.mid(4, 4) == QByteArray("ni2\0", 4)))
        return 2;
    if (size == nifti1Size && head.size() >= nifti1Size &&
        (head.mid(344, 4) == QByteArray("n+1\0", 4) || head.mid(344, 4) == QByteArray("ni1\0", 4)))
        return 1;
    // Analyze 7.5 has the size and no magic; only a .hdr is read as one.
    return size == nifti1Size && head.size() >= nifti1Size ? -1 : 0;
}

bool readNiftiHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    const QString file = quoted(path);
    // An .img names its header beside it; a .hdr its image.
    QString headerPath = path;
    const QString lower = path.toLower();
    const bool image =
        lower.endsWith(QLatin1String(".img")) || lower.endsWith(QLatin1String(".img.gz"));
    if (image) {
        static const char *const headers[] = {".hdr", nullptr};
        headerPath = companion(path, headers);
        if (headerPath.isEmpty()) {
            error =
                QStringLiteral("NIfTI image file %1 has no header file (.hdr) beside it").arg(file);
            return false;
        }
    }
    const QString header = quoted(headerPath);
    QByteArray head;
    qint64 fileSize = -1;
    const bool compressed = isCompressedName(headerPath);
    if (compressed ? !fileaccess::readInflatedHead(headerPath, nifti2Size, head, error)
                   : !fileaccess::readHead(headerPath, nifti2Size, head, fileSize, error))
        return false;
    bool swapped = false;
    const int version = niftiVersionOf(head, swapped);
    const QString headerLower = headerPath.toLower();
    const bool pair = headerLower.endsWith(QLatin1String(".hdr")) ||
                      headerLower.endsWith(QLatin1String(".hdr.gz"));
    if (version == 0 || (version == -1 && !pair)) {
        error = QStringLiteral("NIfTI file %1 could not be read: it has no valid NIfTI-1, "
                               "NIfTI-2 or Analyze header")
                    .arg(header);
        return false;
    }
    const HeaderBytes h(head, swapped);
    const bool two = version == 2;
    m.format = version == -1 ? VolumeFormat::Analyze
               : two         ? VolumeFormat::Nifti2
                             : VolumeFormat::Nifti1;
    m.bigEndian = (Q_BYTE_ORDER == Q_BIG_ENDIAN) != swapped;

    // dim[0] axes, then their sizes; axes past dim[0] do not exist.
    qint64 dim[8];
    for (int i = 0; i < 8; ++i)
        dim[i] = two ? h.at<qint64>(16 + 8 * i) : h.at<qint16>(40 + 2 * i);
    if (dim[0] < 1 || dim[0] > 7) {
        error = QStringLiteral("NIfTI file %1 has %2 dimensions (dim[0]); a volume has 1 to 7")
                    .arg(header)
                    .arg(dim[0]);
        return false;
    }
    for (int i = 1; i <= dim[0]; ++i) {
        if (dim[i] < 1 || dim[i] > 0xffffffffLL) {
            error = QStringLiteral("NIfTI file %1 has a size of %2 along axis %3 (dim[%3]); "
                                   "sizes are from 1 to 4294967295")
                        .arg(header)
                        .arg(dim[i])
                        .arg(i);
            return false;
        }
    }
    const auto extent = [&](int i) { return i <= dim[0] ? dim[i] : 1; };
    m.width = quint32(extent(1));
    m.height = quint32(extent(2));
    m.depth = quint32(extent(3));
    // The fourth axis is time: its volumes are the frames of a series. The
    // axes past it (vectors, tensors) are stored after a whole series each.
    m.frames = quint32(extent(4));
    qint64 beyond = 1;
    for (int i = 5; i <= dim[0]; ++i) {
        if (!fileaccess::multiplySizes(beyond, dim[i], beyond))
            beyond = std::numeric_limits<qint64>::max();
    }
    if (beyond > 1) {
        m.notes << (m.frames > 1 ? QStringLiteral("%1 time series in the file (%2D); the first "
                                                  "is shown")
                                 : QStringLiteral("%1 volumes in the file (%2D); the first is "
                                                  "shown"))
                       .arg(beyond)
                       .arg(dim[0]);
    }

    const int datatype = two ? h.at<qint16>(12) : h.at<qint16>(70);
    const TypeCode *code = nullptr;
    for (const TypeCode &t : typeCodes) {
        if (t.code == datatype)
            code = &t;
    }
    if (!code || !code->readable) {
        error = QStringLiteral("NIfTI file %1 has voxels of type %2, which Caldrith does not read "
                               "(it reads 8-, 16- and 32-bit integers and 32- and 64-bit floats)")
                    .arg(header, code ? QLatin1String(code->name)
                                      : QStringLiteral("code %1").arg(datatype));
        return false;
    }
    m.fileType = code->type;

    double pixdim[4];
    for (int i = 0; i < 4; ++i)
        pixdim[i] = two ? h.at<double>(104 + 8 * i) : double(h.at<float>(76 + 4 * i));
    m.aspectX = spacingOf(pixdim[1]);
    m.aspectY = spacingOf(pixdim[2]);
    m.aspectZ = spacingOf(pixdim[3]);
    const int units = two ? h.at<qint32>(500) : h.at<quint8>(123);
    m.spacingUnit = spatialUnit(units);
    if (m.frames > 1) {
        const double step = two ? h.at<double>(136) : double(h.at<float>(92));
        if (std::isfinite(step) && step > 0.0) {
            m.frameInterval = step;
            m.frameUnit = timeUnit(units);
        }
    }
    if (version != -1)
        readNiftiOrientation(h, two, pixdim, m);

    const double slope = two ? h.at<double>(176) : double(h.at<float>(112));
    const double intercept = two ? h.at<double>(184) : double(h.at<float>(116));
    if (slope != 0.0 && std::isfinite(slope) && std::isfinite(intercept) &&
        version != -1) { // Analyze has no rescale there
        m.rescaleSlope = slope;
        m.rescaleIntercept = intercept;
    }

    // Where the voxels are: after the header in a .nii, in the image file
    // of a pair (from its start unless vox_offset says otherwise).
    const double offset = two ? double(h.at<qint64>(168)) : double(h.at<float>(108));
    qint64 start = 0;
    const qint64 headerEnd = pair ? 0 : (two ? nifti2Size : nifti1Size);
    if (!fileaccess::wholeByteCount(offset, start) || start < headerEnd) {
        error = QStringLiteral("NIfTI file %1 puts its voxels at byte %2 (vox_offset), which is "
                               "not a byte past its %3-byte header")
                    .arg(header)
                    .arg(offset, 0, 'g', two ? 19 : 7) // as the header's float says it
                    .arg(headerEnd);
        return false;
    }
    if (pair) {
        static const char *const images[] = {".img", nullptr};
        m.dataFile = image ? path : companion(headerPath, images);
        if (m.dataFile.isEmpty()) {
            error =
                QStringLiteral("NIfTI header %1 has no image file (.img) beside it").arg(header);
            return false;
        }
        m.dataFile = QFileInfo(m.dataFile).absoluteFilePath();
    } else {
        m.dataFile = QFileInfo(headerPath).absoluteFilePath();
        if (!compressed && start > fileSize) {
            error = QStringLiteral("NIfTI file %1 puts its voxels at byte %2 (vox_offset), past "
                                   "its end at byte %3")
                        .arg(header)
                        .arg(start)
                        .arg(fileSize);
            return false;
        }
    }
    m.compression = isCompressedName(m.dataFile) ? Compression::Gzip : Compression::None;
    // The offset counts in the inflated stream of a .nii.gz.
    if (m.compression == Compression::Gzip) {
        if (start > 0xffffffffLL) {
            error = QStringLiteral("NIfTI file %1 puts its voxels at byte %2 (vox_offset), "
                                   "further into compressed data than Caldrith skips")
                        .arg(header)
                        .arg(start);
            return false;
        }
        m.skipBytes = quint32(start);
    } else {
        m.dataOffset = start;
    }
    const QString description = QString::fromLatin1(h.text(two ? 240 : 148, 80)).trimmed();
    if (!description.isEmpty())
        m.source = description;
    return true;
}

} // namespace formatreaders
