/*
 * Turns a Volume held in memory into NIfTI, NRRD, MetaImage or DICOM files, and recompresses DICOM
 * files already on disk. Each writer stands alone: it maps the voxel type to the format's own
 * code, describes the grid by its spacing or world matrix, attaches the voxels and saves. NIfTI
 * keeps the matrix in RAS, MetaImage and DICOM flip it to LPS, and NRRD does either. Failure comes
 * back as false with a text in error, which may be null. convertVoxels is run before a writer when
 * the stored type has to change.
 */
#include "tools/formatwriters.h"

#include "volume/volumeformats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <gdcmAttribute.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmTrace.h>
#include <gdcmUIDGenerator.h>
#include <nifti2_io.h>
#include <teem/nrrd.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Converts with a plain cast, so integer types lose the fraction towards zero and v must lie in
// T's range. memcpy is used because out need not be aligned for T.
template <typename T>
void store(char *out, double v)
{
    const T t = T(v);
    std::memcpy(out, &t, sizeof(T));
}

// What each format calls a voxel type.
struct TypeCodes
{
    VoxelType type;
    int nifti;
    int teem;
    const char *meta;
};

// One table serves the NIfTI, NRRD and MetaImage writers; DICOM has its own switch. A type without
// a row here gets the UInt8 row.
const TypeCodes &codesOf(VoxelType type)
{
    static const TypeCodes codes[] = {
        {VoxelType::UInt8, DT_UINT8, nrrdTypeUChar, "MET_UCHAR"},
        {VoxelType::Int8, DT_INT8, nrrdTypeChar, "MET_CHAR"},
        {VoxelType::UInt16, DT_UINT16, nrrdTypeUShort, "MET_USHORT"},
        {VoxelType::Int16, DT_INT16, nrrdTypeShort, "MET_SHORT"},
        {VoxelType::UInt32, DT_UINT32, nrrdTypeUInt, "MET_UINT"},
        {VoxelType::Int32, DT_INT32, nrrdTypeInt, "MET_INT"},
        {VoxelType::Float32, DT_FLOAT32, nrrdTypeFloat, "MET_FLOAT"},
        {VoxelType::Float64, DT_FLOAT64, nrrdTypeDouble, "MET_DOUBLE"},
    };
    for (const TypeCodes &c : codes) {
        if (c.type == type)
            return c;
    }
    return codes[0];
}

// QSaveFile collects the bytes in a temporary file and commit() moves it over path, so a failed
// write leaves an earlier file at path as it was. A short write counts as a failure too.
bool writeFile(const QString &path, const QByteArray &content, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        setError(error, QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace

namespace formatwriters {

// Reads each voxel as a double, applies a * v + b and stores it in the new type, keeping the
// order. With a = 1 and b = -1024, a stored 24 becomes -1000, which Int16 can hold and UInt16
// cannot.
QByteArray convertVoxels(const QByteArray &voxels, VolumeDataType from, VoxelType to, double a,
                         double b)
{
    const int inSize = from == USHORT ? 2 : 1;
    const qint64 count = voxels.size() / inSize;
    const int outSize = voxelTypeBytes(to);
    // The size passes through int, so the result has to stay below 2 GiB: at 8 bytes per voxel,
    // that is about 268 million voxels.
    QByteArray out(int(count * outSize), Qt::Uninitialized);
    for (qint64 i = 0; i < count; ++i) {
        double v;
        if (from == USHORT) {
            quint16 u;
            std::memcpy(&u, voxels.constData() + 2 * i, 2);
            v = u;
        } else {
            v = quint8(voxels.at(int(i)));
        }
        v = a * v + b;
        char *p = out.data() + i * outSize;
        switch (to) {
        case VoxelType::UInt8:
            store<quint8>(p, v);
            break;
        case VoxelType::Int8:
            store<qint8>(p, v);
            break;
        case VoxelType::UInt16:
            store<quint16>(p, v);
            break;
        case VoxelType::Int16:
            store<qint16>(p, v);
            break;
        case VoxelType::UInt32:
            store<quint32>(p, v);
            break;
        case VoxelType::Int32:
            store<qint32>(p, v);
            break;
        case VoxelType::Float32:
            store<float>(p, v);
            break;
        case VoxelType::Float64:
            store<double>(p, v);
            break;
        }
    }
    return out;
}

// Fills a nifti_image from the volume, then takes one of two ways out: single-file NIfTI-2 is
// assembled by hand, the rest goes through nifti_image_write. The file name decides between one
// file and a pair.
bool writeNifti(const Volume &v, const QString &path, bool nifti2, QString *error)
{
    // dims[0] is the number of axes in use; a single frame is written as 3D.
    const int64_t dims[8] = {v.frames > 1 ? 4 : 3, v.width, v.height, v.depth, v.frames, 1, 1, 1};
    // nifti_image_free also frees nim->data, so that pointer must not refer to our buffer when the
    // unique_ptr lets go.
    struct Free
    {
        void operator()(nifti_image *n) const { nifti_image_free(n); }
    };
    // The final 0 asks for no voxel buffer; the volume's bytes are attached just before writing.
    std::unique_ptr<nifti_image, Free> nim(nifti_make_new_nim(dims, codesOf(v.type).nifti, 0));
    if (!nim) {
        setError(error, QStringLiteral("nifticlib could not make an image for %1").arg(path));
        return false;
    }
    const bool pair = path.endsWith(QLatin1String(".hdr"));
    nim->dx = nim->pixdim[1] = v.spacing[0];
    nim->dy = nim->pixdim[2] = v.spacing[1];
    nim->dz = nim->pixdim[3] = v.spacing[2];
    nim->xyz_units = NIFTI_UNITS_MM;
    if (v.frames > 1) {
        nim->dt = nim->pixdim[4] = v.frameInterval;
        nim->time_units = NIFTI_UNITS_SEC;
    }
    if (v.world) {
        // Zero-filled, so the fourth row needs only its last element to become 0 0 0 1.
        nifti_dmat44 m{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = v.world->m[size_t(r)][size_t(c)];
        }
        m.m[3][3] = 1.0;
        if (v.niftiSform) {
            nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
            nim->sto_xyz = m;
        }
        if (v.niftiQform) {
            nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
            // The quaternion form holds rotation, offset and handedness (qfac) but no lengths.
            // Those returned in dx, dy and dz are dropped and the voxel sizes stay those of
            // v.spacing, which therefore have to match the matrix's column lengths.
            double dx = 0, dy = 0, dz = 0;
            nifti_dmat44_to_quatern(m, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d,
                                    &nim->qoffset_x, &nim->qoffset_y, &nim->qoffset_z, &dx, &dy,
                                    &dz, &nim->qfac);
            nim->qto_xyz = m;
        }
    }
    nim->scl_slope = v.slope;
    nim->scl_inter = v.intercept;
    // The field has 80 bytes: at most 79 characters are kept, then a terminating zero.
    qstrncpy(nim->descrip, v.description.toLatin1().constData(), sizeof nim->descrip);
    nim->nifti_type = nifti2 ? (pair ? NIFTI_FTYPE_NIFTI2_2 : NIFTI_FTYPE_NIFTI2_1)
                             : (pair ? NIFTI_FTYPE_NIFTI1_2 : NIFTI_FTYPE_NIFTI1_1);
    QByteArray prefix = QFile::encodeName(path);
    // Comes after nifti_type, from which the library derives the header and image names. The 0
    // accepts names of existing files, and the 1 records the host's byte order, which is that of
    // the voxels.
    if (nifti_set_filenames(nim.get(), prefix.constData(), 0, 1) != 0) {
        setError(error, QStringLiteral("nifticlib refused the file name %1").arg(path));
        return false;
    }
    QByteArray data = v.voxels; // the library frees nothing it was not given
    if (nifti2 && !pair) {
        // nifticlib's writer turns a .nii into NIfTI-1 whatever the image
        // says; its NIfTI-2 header goes out through zlib here instead.
        nifti_2_header header;
        nim->iname_offset = 544; // the header and the 4 bytes of "no extensions"
        if (nifti_convert_nim2n2hdr(nim.get(), &header) != 0) {
            setError(error, QStringLiteral("nifticlib could not make a NIfTI-2 header"));
            return false;
        }
        header.vox_offset = 544;
        // A NIfTI-2 header is 540 bytes, so with 4 zero bytes after it the voxels start exactly at
        // vox_offset, 544.
        QByteArray content(reinterpret_cast<const char *>(&header), sizeof header);
        content += QByteArray(4, '\0') + data;
        if (!path.endsWith(QLatin1String(".gz")))
            return writeFile(path, content, error);
        const gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
        const bool ok =
            file && gzwrite(file, content.constData(), unsigned(content.size())) == content.size();
        // gzclose comes before the test of ok so that a failed gzwrite still closes the file. It
        // also flushes what zlib has buffered, so its status is part of the write's result.
        if (!file || gzclose(file) != Z_OK || !ok) {
            setError(error, QStringLiteral("could not write %1").arg(path));
            return false;
        }
        return true;
    }
    // data() detaches this array from v.voxels, so the library works on a separate copy.
    nim->data = data.data();
    nifti_image_write(nim.get());
    // Taken back before nim is freed: the buffer belongs to data and would otherwise be freed
    // twice.
    nim->data = nullptr;
    if (!QFileInfo::exists(path)) {
        setError(error, QStringLiteral("nifticlib did not write %1").arg(path));
        return false;
    }
    return true;
}

// Wraps the voxels in a Nrrd without copying them, adds the geometry and lets nrrdSave choose the
// attached or detached layout from the extension. data has to outlive the save for that reason.
bool writeNrrd(const Volume &v, const QString &path, bool gzip, QString *error)
{
    Nrrd *nrrd = nrrdNew();
    NrrdIoState *io = nrrdIoStateNew();
    QByteArray data = v.voxels;
    const bool series = v.frames > 1;
    // The sizes are read as size_t through varargs, where no conversion takes place, so the casts
    // are required. Teem's calls return 0 on success.
    bool ok = (series ? nrrdWrap_va(nrrd, data.data(), codesOf(v.type).teem, 4u, size_t(v.width),
                                    size_t(v.height), size_t(v.depth), size_t(v.frames))
                      : nrrdWrap_va(nrrd, data.data(), codesOf(v.type).teem, 3u, size_t(v.width),
                                    size_t(v.height), size_t(v.depth))) == 0;
    if (ok) {
        if (v.world) {
            // Teem keeps either spacings or a space with directions.
            const WorldMatrix w = v.nrrdRas ? *v.world : v.world->flippedXY();
            // Columns 0 to 2 are the steps from one voxel to the next along each axis, spacing
            // included; column 3 is the position of voxel (0, 0, 0).
            double columns[4][NRRD_SPACE_DIM_MAX] = {};
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 3; ++r)
                    columns[c][r] = w.m[size_t(r)][size_t(c)];
            }
            // The space comes first because it fixes how many components the origin and the
            // directions have.
            ok = nrrdSpaceSet(nrrd, v.nrrdRas ? nrrdSpaceRightAnteriorSuperior
                                              : nrrdSpaceLeftPosteriorSuperior) == 0 &&
                 nrrdSpaceOriginSet(nrrd, columns[3]) == 0;
            if (series) {
                // The time axis has no direction in space, only a spacing.
                double none[NRRD_SPACE_DIM_MAX];
                // NaN components are teem's mark for an axis without a direction.
                for (double &x : none)
                    x = AIR_NAN;
                nrrdAxisInfoSet_va(nrrd, nrrdAxisInfoSpaceDirection, columns[0], columns[1],
                                   columns[2], none);
                nrrd->axis[3].spacing = v.frameInterval;
            } else {
                nrrdAxisInfoSet_va(nrrd, nrrdAxisInfoSpaceDirection, columns[0], columns[1],
                                   columns[2]);
            }
        } else if (series) {
            nrrdAxisInfoSet_va(nrrd, nrrdAxisInfoSpacing, v.spacing[0], v.spacing[1], v.spacing[2],
                               v.frameInterval);
        } else {
            nrrdAxisInfoSet_va(nrrd, nrrdAxisInfoSpacing, v.spacing[0], v.spacing[1], v.spacing[2]);
        }
        if (series) {
            nrrdAxisInfoSet_va(nrrd, nrrdAxisInfoKind, nrrdKindDomain, nrrdKindDomain,
                               nrrdKindDomain, nrrdKindTime);
        }
        // nrrdNix frees content, so it needs a heap copy of its own.
        if (!v.description.isEmpty())
            nrrd->content = airStrdup(v.description.toUtf8().constData());
        io->encoding = gzip ? nrrdEncodingGzip : nrrdEncodingRaw;
        ok = nrrdSave(QFile::encodeName(path).constData(), nrrd, io) == 0;
    }
    if (!ok) {
        // biffGetDone hands over an allocated string and clears teem's error list, so the message
        // is freed here and does not turn up again in a later failure.
        char *message = biffGetDone(NRRD);
        setError(error, QStringLiteral("teem could not write %1: %2")
                            .arg(path, QString::fromLocal8Bit(message).trimmed()));
        free(message);
    }
    nrrdIoStateNix(io);
    nrrdNix(nrrd); // the voxels belong to data
    return ok;
}

// Builds the text header by hand and puts the voxels behind it (.mha) or in a second file. The
// bytes are swapped, then compressed, and only then described, since the header states the
// compressed size.
bool writeMetaImage(const Volume &v, const QString &path, bool compressed, bool bigEndian,
                    QString *error)
{
    QByteArray data = v.voxels;
    // Swaps only when the wanted order differs from the host's: on a little-endian machine
    // bigEndian = true compares true with false and swaps, while false leaves the bytes alone.
    if (bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN))
        swapVoxelBytes(data, voxelTypeBytes(v.type));
    if (compressed) {
        // compressBound gives the largest size the result can have; compress2 replaces it with the
        // real one, to which packed is then cut.
        uLongf size = compressBound(uLong(data.size()));
        QByteArray packed(int(size), Qt::Uninitialized);
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                      reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()),
                      Z_BEST_SPEED) != Z_OK) {
            setError(error, QStringLiteral("zlib could not compress %1").arg(path));
            return false;
        }
        packed.resize(int(size));
        data = packed;
    }
    const bool local = path.endsWith(QLatin1String(".mha"));
    // Only the last suffix is replaced: scan.v2.mhd gets scan.v2.raw.
    const QString dataName = QFileInfo(path).completeBaseName() +
                             (compressed ? QStringLiteral(".zraw") : QStringLiteral(".raw"));
    QByteArray header;
    const bool series = v.frames > 1;
    header += series ? "ObjectType = Image\nNDims = 4\n" : "ObjectType = Image\nNDims = 3\n";
    header += QStringLiteral("BinaryData = True\nBinaryDataByteOrderMSB = %1\n")
                  .arg(bigEndian ? QStringLiteral("True") : QStringLiteral("False"))
                  .toLatin1();
    header += QStringLiteral("CompressedData = %1\n")
                  .arg(compressed ? QStringLiteral("True") : QStringLiteral("False"))
                  .toLatin1();
    if (compressed)
        header += QByteArray("CompressedDataSize = ") + QByteArray::number(data.size()) + '\n';
    // Adds the fourth entry of DimSize and ElementSpacing for a series, to agree with NDims.
    const QString time = series ? QStringLiteral(" %1") : QString();
    header +=
        QStringLiteral("DimSize = %1 %2 %3").arg(v.width).arg(v.height).arg(v.depth).toLatin1() +
        (series ? time.arg(v.frames).toLatin1() : QByteArray()) + '\n';
    // 17 significant digits let a double be read back unchanged.
    header += QStringLiteral("ElementSpacing = %1 %2 %3")
                  .arg(v.spacing[0], 0, 'g', 17)
                  .arg(v.spacing[1], 0, 'g', 17)
                  .arg(v.spacing[2], 0, 'g', 17)
                  .toLatin1() +
              (series ? time.arg(v.frameInterval, 0, 'g', 17).toLatin1() : QByteArray()) + '\n';
    if (v.world) {
        // ITK's way: each axis's direction in LPS, one after the other.
        const WorldMatrix lps = v.world->flippedXY();
        QStringList matrix, offset;
        const int dims = series ? 4 : 3; // time is its own axis
        for (int c = 0; c < dims; ++c) {
            // ElementSpacing carries the lengths, so columns are divided down to unit directions:
            // a RAS column (1.25, 0, 0) is flipped to (-1.25, 0, 0) and written as -1 0 0. For a
            // series the time axis adds 0 0 0 1.
            const double length = c < 3 ? lps.columnLength(c) : 1.0;
            for (int r = 0; r < dims; ++r)
                matrix << QString::number(r < 3 && c < 3 ? lps.m[size_t(r)][size_t(c)] / length
                                                         : double(r == c),
                                          'g', 17);
            offset << QString::number(c < 3 ? lps.m[size_t(c)][3] : 0.0, 'g', 17);
        }
        header += "TransformMatrix = " + matrix.join(QLatin1Char(' ')).toLatin1() + '\n';
        header += "Offset = " + offset.join(QLatin1Char(' ')).toLatin1() + '\n';
    }
    header += QByteArray("ElementType = ") + codesOf(v.type).meta + '\n';
    // Has to be the last header line: with LOCAL, the voxels begin right after it.
    header += QByteArray("ElementDataFile = ") +
              (local ? QByteArray("LOCAL") : QFile::encodeName(dataName)) + '\n';
    if (local)
        return writeFile(path, header + data, error);
    // The voxels go first, so if they cannot be written no new header refers to them. The header
    // names the file without its folder, so the two can be moved together.
    return writeFile(QFileInfo(path).absolutePath() + QLatin1Char('/') + dataName, data, error) &&
           writeFile(path, header, error);
}

// Writes one file per slice, or one file with the slices as frames. It stops at the first file
// that fails; slices written before it stay in folder.
bool writeDicomSeries(const Volume &v, const QString &folder, const QString &seriesUid,
                      QString *error, const QVector<double> &zPositions, bool multiFrame)
{
    gdcm::PixelFormat format;
    switch (v.type) {
    case VoxelType::UInt8:
        format = gdcm::PixelFormat::UINT8;
        break;
    case VoxelType::Int8:
        format = gdcm::PixelFormat::INT8;
        break;
    case VoxelType::UInt16:
        format = gdcm::PixelFormat::UINT16;
        // 12 significant bits give 12 bits stored and high bit 11; 0 or 16 leaves the full 16
        // bits.
        if (v.bitsStored > 0 && v.bitsStored < 16) {
            format.SetBitsStored(quint16(v.bitsStored));
            format.SetHighBit(quint16(v.bitsStored - 1));
        }
        break;
    case VoxelType::Int16:
        format = gdcm::PixelFormat::INT16;
        break;
    default:
        setError(error, QStringLiteral("DICOM series are written with 8- or 16-bit integers"));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("could not make the folder %1").arg(folder));
        return false;
    }
    gdcm::Trace::WarningOff(); // its notes on what it fills in go to standard error
    gdcm::UIDGenerator uids;
    // Made once, before the loop, so that the slices share a study and a frame of reference and
    // can be put together as one volume. Each call makes new ones.
    const std::string study = uids.Generate();
    const std::string frame = uids.Generate();
    const qint64 sliceBytes = qint64(v.width) * v.height * voxelTypeBytes(v.type);
    // A depth of 40 gives 40 files of one frame, or one file of 40 frames. z counts files, so it
    // stays 0 in the second case.
    const int files = multiFrame ? 1 : v.depth;
    const int frames = multiFrame ? v.depth : 1;
    for (int z = 0; z < files; ++z) {
        gdcm::ImageWriter writer;
        gdcm::Image &image = writer.GetImage();
        image.SetNumberOfDimensions(multiFrame ? 3 : 2);
        image.SetDimension(0, unsigned(v.width));
        image.SetDimension(1, unsigned(v.height));
        if (multiFrame)
            image.SetDimension(2, unsigned(frames));
        image.SetPixelFormat(format);
        image.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
        image.SetSpacing(0, v.spacing[0]);
        image.SetSpacing(1, v.spacing[1]);
        image.SetSpacing(2, v.spacing[2]);
        if (v.world) {
            // Rows and columns along the matrix's first two axes (in LPS),
            // each slice where the third puts it.
            const WorldMatrix lps = v.world->flippedXY();
            // The position of voxel (0, 0, z), so an oblique third axis moves the slices along it.
            // zPositions is not used when there is a matrix.
            const WorldMatrix::Vector origin = lps.map({0.0, 0.0, double(z)});
            double cosines[6];
            for (int c = 0; c < 2; ++c) {
                for (int r = 0; r < 3; ++r)
                    cosines[3 * c + r] = lps.m[size_t(r)][size_t(c)] / lps.columnLength(c);
            }
            for (unsigned r = 0; r < 3; ++r)
                image.SetOrigin(r, origin[r]);
            image.SetDirectionCosines(cosines);
        } else {
            // Slices beyond the end of zPositions fall back to regular spacing: with {0, 2, 5} and
            // a spacing of 1, slice 3 lies at 3.
            const double position = z < zPositions.size() ? zPositions[z] : z * v.spacing[2];
            image.SetOrigin(0, 0.0);
            image.SetOrigin(1, 0.0);
            image.SetOrigin(2, position);
            const double cosines[6] = {1, 0, 0, 0, 1, 0};
            image.SetDirectionCosines(cosines);
        }
        image.SetIntercept(v.intercept);
        image.SetSlope(v.slope);
        gdcm::DataElement pixels(gdcm::Tag(0x7fe0, 0x0010));
        pixels.SetByteValue(v.voxels.constData() + z * sliceBytes, uint32_t(sliceBytes * frames));
        image.SetDataElement(pixels);

        gdcm::File &file = writer.GetFile();
        gdcm::DataSet &ds = file.GetDataSet();
        file.GetHeader().SetDataSetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
        gdcm::Attribute<0x0008, 0x0016> sopClass = {"1.2.840.10008.5.1.4.1.1.2"}; // CT image
        gdcm::Attribute<0x0008, 0x0060> modality = {"CT"};
        gdcm::Attribute<0x0020, 0x000d> studyUid = {study.c_str()};
        gdcm::Attribute<0x0020, 0x000e> series = {seriesUid.toStdString().c_str()};
        gdcm::Attribute<0x0020, 0x0052> frameOfReference = {frame.c_str()};
        // Instance numbers count from 1 while file names count from 0: slice0000.dcm is instance
        // 1.
        gdcm::Attribute<0x0020, 0x0013> instance = {z + 1};
        gdcm::Attribute<0x0008, 0x103e> description = {v.description.toStdString().c_str()};
        gdcm::Attribute<0x0018, 0x0050> thickness = {v.spacing[2]};
        ds.Replace(sopClass.GetAsDataElement());
        ds.Replace(modality.GetAsDataElement());
        ds.Replace(studyUid.GetAsDataElement());
        ds.Replace(series.GetAsDataElement());
        ds.Replace(frameOfReference.GetAsDataElement());
        ds.Replace(instance.GetAsDataElement());
        ds.Replace(description.GetAsDataElement());
        ds.Replace(thickness.GetAsDataElement());

        // Padding to four digits makes the names sort in slice order up to 9999.
        const QString name =
            multiFrame ? folder + QStringLiteral("/volume.dcm")
                       : folder + QStringLiteral("/slice%1.dcm").arg(z, 4, 10, QLatin1Char('0'));
        writer.SetFileName(QFile::encodeName(name).constData());
        if (!writer.Write()) {
            setError(error, QStringLiteral("GDCM could not write %1").arg(name));
            return false;
        }
    }
    return true;
}

// Reads, recompresses and writes back under the same name. Writing starts only after reading and
// compressing have succeeded, so a failure up to then leaves the file as it was.
bool compressDicomFile(const QString &path, const QString &transferSyntax, QString *error)
{
    gdcm::Trace::WarningOff();
    const QByteArray name = QFile::encodeName(path);
    gdcm::ImageReader reader;
    reader.SetFileName(name.constData());
    if (!reader.Read()) {
        setError(error, QStringLiteral("GDCM could not read %1").arg(path));
        return false;
    }
    const gdcm::TransferSyntax::TSType type =
        gdcm::TransferSyntax::GetTSType(transferSyntax.toLatin1().constData());
    if (type == gdcm::TransferSyntax::TS_END) {
        setError(error,
                 QStringLiteral("GDCM does not know the transfer syntax %1").arg(transferSyntax));
        return false;
    }
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(gdcm::TransferSyntax(type));
    change.SetInput(reader.GetImage());
    // Knowing a syntax does not mean that GDCM can encode this image in it, so this is checked
    // apart from the lookup above.
    if (!change.Change()) {
        setError(error,
                 QStringLiteral("GDCM could not compress %1 as %2").arg(path, transferSyntax));
        return false;
    }
    gdcm::ImageWriter writer;
    // The file that was read supplies the other elements, such as the UIDs; the image set after it
    // supplies the new pixels.
    writer.SetFile(reader.GetFile());
    writer.SetImage(change.GetOutput());
    writer.SetFileName(name.constData());
    if (!writer.Write()) {
        setError(error, QStringLiteral("GDCM could not write %1").arg(path));
        return false;
    }
    return true;
}

} // namespace formatwriters
