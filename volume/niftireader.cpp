// NIfTI-1, NIfTI-2 and Analyze 7.5 headers through nifticlib.

#include "volume/formatreaders.h"

#include <QFileInfo>

#include <nifti2_io.h>
#include <zlib.h>

#include <QtEndian>

#include <cmath>
#include <memory>
#include <utility>

namespace {

struct NiftiFree
{
    void operator()(nifti_image *image) const { nifti_image_free(image); }
};

bool voxelTypeOf(int datatype, VoxelType &type)
{
    static const std::pair<int, VoxelType> types[] = {
        {DT_UINT8, VoxelType::UInt8},     {DT_INT8, VoxelType::Int8},
        {DT_UINT16, VoxelType::UInt16},   {DT_INT16, VoxelType::Int16},
        {DT_UINT32, VoxelType::UInt32},   {DT_INT32, VoxelType::Int32},
        {DT_FLOAT32, VoxelType::Float32}, {DT_FLOAT64, VoxelType::Float64},
    };
    for (const auto &[code, voxelType] : types) {
        if (code == datatype) {
            type = voxelType;
            return true;
        }
    }
    return false;
}

QString spatialUnit(int units)
{
    switch (XYZT_TO_SPACE(units)) {
    case NIFTI_UNITS_METER:
        return QStringLiteral("m");
    case NIFTI_UNITS_MM:
        return QStringLiteral("mm");
    case NIFTI_UNITS_MICRON:
        return QStringLiteral("µm");
    default:
        return QString();
    }
}

// sizeof_hdr of a (possibly gzipped) header in either byte order; 0 when
// it cannot be read.
int headerSize(const QString &path)
{
    const gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return 0;
    quint32 size = 0;
    const bool read = gzread(file, &size, 4) == 4;
    gzclose(file);
    if (!read)
        return 0;
    return size == 348 || size == 540 ? int(size) : int(qFromBigEndian(size));
}

} // namespace

namespace formatreaders {

bool readNiftiHeader(const QString &path, VolumeMetaData &m, QString &error)
{
    const QString file = quoted(path);
    // The library's own complaints go to standard error; the reason the
    // user sees is ours.
    nifti_set_debug_level(0);
    const std::unique_ptr<nifti_image, NiftiFree> image(
        nifti_image_read(QFile::encodeName(path).constData(), 0));
    if (!image) {
        error = QStringLiteral("NIfTI file %1 could not be read: it has no valid NIfTI-1, "
                               "NIfTI-2 or Analyze header (or its image file is missing)")
                    .arg(file);
        return false;
    }
    const nifti_image &n = *image;
    // The library turns both versions into one image and does not keep
    // which one the file was; the header's size says (348 or 540).
    m.format = n.nifti_type == NIFTI_FTYPE_ANALYZE             ? VolumeFormat::Analyze
               : headerSize(QFile::decodeName(n.fname)) == 540 ? VolumeFormat::Nifti2
                                                               : VolumeFormat::Nifti1;
    if (!voxelTypeOf(n.datatype, m.fileType)) {
        error = QStringLiteral("NIfTI file %1 has voxels of type %2, which Caldrith does not read "
                               "(it reads 8-, 16- and 32-bit integers and 32- and 64-bit floats)")
                    .arg(file, QString::fromLatin1(nifti_datatype_string(n.datatype)));
        return false;
    }
    if (n.nx < 1 || n.ny < 1 || n.nz < 1 || n.nx > 0xffffffffLL || n.ny > 0xffffffffLL ||
        n.nz > 0xffffffffLL) {
        error = QStringLiteral("NIfTI file %1 has a size of %2x%3x%4 that Caldrith cannot show")
                    .arg(file)
                    .arg(n.nx)
                    .arg(n.ny)
                    .arg(n.nz);
        return false;
    }
    m.width = quint32(n.nx);
    m.height = quint32(n.ny);
    m.depth = quint32(n.nz);
    qint64 volumes = 1;
    for (int i = 4; i <= 7 && i <= n.dim[0]; ++i)
        volumes *= std::max<qint64>(n.dim[i], 1);
    if (volumes > 1) {
        m.notes << QStringLiteral("%1 volumes in the file (%2D); the first is shown")
                       .arg(volumes)
                       .arg(n.dim[0]);
    }
    const auto spacing = [](double d) { return std::isfinite(d) && d != 0.0 ? std::fabs(d) : 1.0; };
    m.aspectX = float(spacing(n.dx));
    m.aspectY = float(spacing(n.dy));
    m.aspectZ = float(spacing(n.dz));
    m.spacingUnit = spatialUnit(n.xyz_units);
    if (n.scl_slope != 0.0 && std::isfinite(n.scl_slope) && std::isfinite(n.scl_inter)) {
        m.rescaleSlope = n.scl_slope;
        m.rescaleIntercept = n.scl_inter;
    }
    m.bigEndian = n.byteorder == 2; // MSB_FIRST, which nifti2_io.h defines only for itself
    m.dataFile = QFile::decodeName(n.iname);
    const QString data = m.dataFile.toLower();
    m.compression = data.endsWith(QLatin1String(".gz")) ? Compression::Gzip : Compression::None;
    // The offset counts in the inflated stream of a .nii.gz.
    if (n.iname_offset < 0 || n.iname_offset > 0xffffffffLL) {
        error = QStringLiteral("NIfTI file %1 puts its voxels at byte %2, which Caldrith does not "
                               "read")
                    .arg(file)
                    .arg(n.iname_offset);
        return false;
    }
    m.skipBytes = quint32(n.iname_offset);
    const QString description =
        QString::fromLatin1(n.descrip, int(qstrnlen(n.descrip, sizeof n.descrip))).trimmed();
    if (!description.isEmpty())
        m.source = description;
    return true;
}

} // namespace formatreaders
