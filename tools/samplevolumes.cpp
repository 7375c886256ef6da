/*
 * Computes test volumes from formulas and writes them as voxel data with a .qzvolume description,
 * plus copies of some in other programs' formats. writeSample is the way in: it matches the name,
 * fills a Sample, calls a generator, then writes voxels, metadata and copies in that order. The
 * generators store x fastest, then y, then z, and depend only on their arguments, so a repeated
 * run computes the same volume. Each branch uses the same sizes for metadata and generator, which
 * have to agree. The pulsing series goes straight to NIfTI instead.
 */
#include "tools/samplevolumes.h"

#include "tools/formatwriters.h"
#include "volume/volumewriter.h"

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace samplevolumes {

namespace {

constexpr double pi = 3.14159265358979323846;

// Maps index 0 to -1 and n - 1 to 1, both ends included: n = 5 gives -1, -0.5, 0, 0.5, 1. A single
// sample sits at 0, which also avoids dividing by zero.
double axisPosition(int i, int n)
{
    return n > 1 ? -1.0 + 2.0 * i / (n - 1) : 0.0;
}

// What writeSample gathers before writing. gzip has no default and must be set; an empty header
// means that the voxels start at byte 0.
struct Sample
{
    QString name;
    VolumeMetaData metaData;
    QString dataFile;
    QByteArray header;
    bool gzip;
};

// Starts from cubic voxels and no header; callers change the aspect and skipBytes afterwards where
// a sample differs. bits is the number of significant bits, and the 8-bit samples pass 0, which
// the DICOM writer takes as all.
VolumeMetaData describe(VolumeDataType type, int bits, int w, int h, int d, const QString &source)
{
    VolumeMetaData m;
    m.type = type;
    m.actualbits = quint8(bits);
    m.width = quint32(w);
    m.height = quint32(h);
    m.depth = quint32(d);
    m.aspectX = m.aspectY = m.aspectZ = 1.0f;
    m.skipBytes = 0;
    m.source = source;
    return m;
}

} // namespace

// The result lies in [0, 1] because the divisor 2 * (1 + alpha) = 2.5 is the largest value of the
// numerator. At the origin rho is cos(12 pi) = 1, so the value is (1 + 0.5) / 2.5 = 0.6.
double marschnerLobb(double x, double y, double z)
{
    const double fM = 6.0;
    const double alpha = 0.25;
    const double r = std::sqrt(x * x + y * y);
    const double rho = std::cos(2.0 * pi * fM * std::cos(pi * r / 2.0));
    return (1.0 - std::sin(pi * z / 2.0) + alpha * (1.0 + rho)) / (2.0 * (1.0 + alpha));
}

QByteArray marschnerLobbVolume(int n)
{
    // The product is an int: the largest sample, n = 1024, needs 2^30 bytes and still fits.
    QByteArray data(n * n * n, Qt::Uninitialized);
    uchar *out = reinterpret_cast<uchar *>(data.data());
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // The clamp keeps rounding errors from leaving 0..255 in the cast; 0.6 is stored
                // as 153.
                const double v =
                    marschnerLobb(axisPosition(i, n), axisPosition(j, n), axisPosition(k, n));
                *out++ = uchar(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            }
        }
    }
    return data;
}

// Returns 16-bit little-endian voxels, whatever the host. The highest value, 4095, is the largest
// that 12 bits hold, as the metadata of these samples states.
QByteArray nestedEllipsoidsVolume(int width, int height, int depth)
{
    struct Shell
    {
        double rx, ry, rz, cx, cy, cz;
        quint16 value;
    };
    // Outer to inner; the last shell that contains a voxel sets its value.
    const Shell shells[] = {
        {0.90, 0.80, 0.85, 0.0, 0.0, 0.0, 700},    {0.70, 0.55, 0.65, 0.0, 0.05, 0.0, 1600},
        {0.45, 0.30, 0.40, -0.1, 0.1, 0.05, 2600}, {0.18, 0.18, 0.18, 0.25, -0.2, 0.0, 4095},
        {0.15, 0.10, 0.25, -0.35, -0.1, -0.2, 0},
    };
    QByteArray data(width * height * depth * 2, Qt::Uninitialized);
    uchar *out = reinterpret_cast<uchar *>(data.data());
    for (int k = 0; k < depth; ++k) {
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const double x = axisPosition(i, width);
                const double y = axisPosition(j, height);
                const double z = axisPosition(k, depth);
                quint16 value = 0;
                // There is no early exit, since a later shell must be able to overwrite an earlier
                // one. The centre (0, 0, 0) lies in the first three and outside the last two, so
                // it gets 700, then 1600, and ends as 2600.
                for (const Shell &s : shells) {
                    const double dx = (x - s.cx) / s.rx;
                    const double dy = (y - s.cy) / s.ry;
                    const double dz = (z - s.cz) / s.rz;
                    if (dx * dx + dy * dy + dz * dz <= 1.0)
                        value = s.value;
                }
                qToLittleEndian(value, out);
                out += 2;
            }
        }
    }
    return data;
}

// For n = 64 the cube covers indices 16 to 47 on each axis, and the sphere has radius 8 around
// 31.5, the middle between two voxels. Voxels outside the cube keep the zero fill.
QByteArray stepsVolume(int n)
{
    QByteArray data(n * n * n, char(0));
    const int lo = n / 4;
    const int hi = n - n / 4;
    const double c = (n - 1) / 2.0;
    const double r = n / 8.0;
    for (int k = lo; k < hi; ++k) {
        for (int j = lo; j < hi; ++j) {
            for (int i = lo; i < hi; ++i) {
                const double d2 = (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c);
                // Bytes above 127 are negative where char is signed, so readers of this data have
                // to go through uchar to see 240 and 160.
                data[(k * n + j) * n + i] = char(d2 <= r * r ? 240 : 160);
            }
        }
    }
    return data;
}

// Paints each voxel from the outside in: later tests overwrite earlier ones, so their order
// decides which tissue wins. The organs are tested only inside the trunk and are thus cut off
// where it narrows.
QByteArray ctPhantomVolume(int width, int height, int depth)
{
    QByteArray data(width * height * depth * 2, Qt::Uninitialized);
    // A radius of zero makes the quotients infinite or NaN, and the comparison is then false, so
    // an ellipse of no size contains nothing.
    const auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
        const double u = (x - cx) / rx;
        const double v = (y - cy) / ry;
        return u * u + v * v <= 1.0;
    };
    for (int k = 0; k < depth; ++k) {
        const double z = axisPosition(k, depth);
        // The trunk narrows towards both ends; the lungs fill its upper half.
        const double taper = std::sqrt(std::max(0.0, 1.0 - std::pow(z, 6)));
        for (int j = 0; j < height; ++j) {
            const double y = axisPosition(j, height);
            for (int i = 0; i < width; ++i) {
                const double x = axisPosition(i, width);
                double hu = -1000.0; // air
                if (inside(x, y, 0.0, 0.0, 0.85 * taper, 0.62 * taper)) {
                    hu = -100.0; // fat under the skin
                    if (inside(x, y, 0.0, 0.0, 0.78 * taper, 0.55 * taper))
                        hu = 40.0; // soft tissue
                    if (z < 0.1 && (inside(x, y, -0.38, -0.05, 0.3, 0.38) ||
                                    inside(x, y, 0.38, -0.05, 0.3, 0.38)))
                        hu = -850.0; // lungs
                    if (z >= 0.1 && inside(x, y, -0.25, -0.05, 0.35, 0.3))
                        hu = 60.0; // liver
                    // Comes after lungs and liver so that bone replaces them where they overlap;
                    // the marrow test has to follow, being a smaller ellipse with the same centre.
                    if (inside(x, y, 0.0, 0.38, 0.13, 0.1))
                        hu = 700.0; // vertebra
                    if (inside(x, y, 0.0, 0.38, 0.06, 0.05))
                        hu = 250.0; // marrow
                    if (inside(x, y, 0.08, 0.2, 0.07, 0.07))
                        hu = 200.0; // aorta with contrast
                }
                // The offset makes each value positive before the unsigned cast: air at -1000 is
                // stored as 24 and bone at 700 as 1724, within 12 bits.
                const quint16 stored = quint16(hu + 1024.0);
                // Widening k first makes the whole offset a 64-bit product.
                qToLittleEndian(stored, data.data() + 2 * ((qint64(k) * height + j) * width + i));
            }
        }
    }
    return data;
}

// Works in rho, the distance from the centre as a fraction of the head's radius, so that 1 is the
// skin. Layers are blended from the outside in, then come the ventricles and the noise.
QByteArray brainPhantomVolume(int width, int height, int depth)
{
    QByteArray data(width * height * depth, Qt::Uninitialized);
    // Radii of the head in voxels (1 mm each), and where each layer starts
    // as a fraction of them: scalp, skull, CSF, cortex (folded), white matter.
    const double rx = 0.45 * width, ry = 0.46 * height, rz = 0.44 * depth;
    const double voxel = 1.0 / rx; // one voxel in fractions of the radius
    // A soft step from a to b as rho passes edge, under a voxel wide, as a
    // scanner's point spread leaves it.
    const auto step = [voxel](double rho, double edge, double inside, double outside) {
        const double t = std::clamp((rho - edge) / (0.8 * voxel) + 0.5, 0.0, 1.0);
        const double smooth = t * t * (3.0 - 2.0 * t);
        return inside + (outside - inside) * smooth;
    };
    for (int k = 0; k < depth; ++k) {
        const double z = (k - 0.5 * (depth - 1)) / rz;
        for (int j = 0; j < height; ++j) {
            const double y = (j - 0.5 * (height - 1)) / ry;
            for (int i = 0; i < width; ++i) {
                const double x = (i - 0.5 * (width - 1)) / rx;
                const double rho = std::sqrt(x * x + y * y + z * z);
                const double theta = std::atan2(y, x);
                // With odd sizes the middle voxel has rho exactly 0; it gets phi = 0 instead of a
                // division by zero.
                const double phi = std::acos(rho > 0.0 ? std::clamp(z / rho, -1.0, 1.0) : 1.0);
                // Gyri: the grey matter's outer and inner surfaces fold.
                const double fold = std::sin(9.0 * theta) * std::sin(7.0 * phi);
                // fold runs from -1 to 1, so pial stays within 0.73 to 0.80 and white within 0.52
                // to 0.62. The surfaces therefore do not cross, and pial stays inside the CSF's
                // edge at 0.86.
                const double pial = 0.80 - 0.035 * (1.0 + fold);
                const double white = 0.62 - 0.05 * (1.0 + fold);
                double v = step(rho, 1.0, 95.0, 0.0); // scalp, air outside
                // Each call passes the value so far as the outside, so a layer replaces what lies
                // within its edge and keeps the rest. Another order would let outer layers cover
                // inner ones.
                v = step(rho, 0.93, 25.0, v);         // skull
                v = step(rho, 0.86, 35.0, v);         // CSF
                v = step(rho, pial, 110.0, v);        // grey matter
                v = step(rho, white, 165.0, v);       // white matter
                // The lateral ventricles: CSF near the middle.
                const double vx = (std::abs(x) - 0.12) / 0.08, vy = y / 0.3, vz = (z - 0.05) / 0.12;
                v = step(std::sqrt(vx * vx + vy * vy + vz * vz), 1.0, 35.0, v);
                // Noise of a few levels, as an MRI's (the same on every run).
                quint32 h =
                    quint32(i) * 73856093u ^ quint32(j) * 19349663u ^ quint32(k) * 83492791u;
                // Mixes the voxel's indices into a hash whose top byte gives the noise, so no
                // generator state is needed and the order of the voxels does not matter.
                h = (h ^ (h >> 13)) * 0x5bd1e995u;
                // The top byte 0..255 becomes -4..4. Values of 10 or less get none, so the air
                // around the head stays at 0.
                const double noise = v > 10.0 ? double(h >> 24) / 255.0 * 8.0 - 4.0 : 0.0;
                data[int((qint64(k) * height + j) * width + i)] =
                    char(std::clamp(qRound(v + noise), 0, 255));
            }
        }
    }
    return data;
}

// The list shown in help and error texts, and also the test for valid ml names in writeSample. A
// new name needs a branch there as well.
QStringList availableSamples()
{
    return {
        QStringLiteral("ml64"),        QStringLiteral("ml128"),  QStringLiteral("ml256"),
        QStringLiteral("ellipsoids"),  QStringLiteral("steps"),  QStringLiteral("ctphantom"),
        QStringLiteral("brain"),       QStringLiteral("ml1024"), QStringLiteral("ellipsoids-tall"),
        QStringLiteral("ml128-series")};
}

// Returns the frames one after another, as the fourth axis of a NIfTI expects them.
QByteArray pulsingSeries(int n, int frames)
{
    // The signal's rings swell and fade over one period: every frame
    // differs, as a beating heart's do.
    const QByteArray base = marschnerLobbVolume(n);
    QByteArray data;
    data.reserve(base.size() * frames);
    for (int t = 0; t < frames; ++t) {
        // The gain stays between 0.2 and 1, so no byte can overflow. With 16 frames it is 0.6 at t
        // = 0, 1 at t = 4 and 0.2 at t = 12; frame 16 would equal frame 0, so the series loops.
        const double gain = 0.6 + 0.4 * std::sin(2.0 * M_PI * t / frames);
        // Shares base's bytes until the loop below writes to it, which detaches the copy and
        // leaves base unscaled for the next frame.
        QByteArray frame = base;
        for (char &v : frame)
            v = char(std::lround(uchar(v) * gain));
        data += frame;
    }
    return data;
}

QStringList defaultSamples()
{
    return {QStringLiteral("ml64"), QStringLiteral("ml128"), QStringLiteral("ellipsoids"),
            QStringLiteral("steps"), QStringLiteral("ctphantom")};
}

// Puts the same voxels into other formats. Skipped names return true, because leaving them out is
// no failure.
bool writeOtherFormats(const QString &name, const VolumeMetaData &m, const QByteArray &voxels,
                       const QString &directory, QString *error)
{
    // The brain and the large volumes are for benchmarks: their voxels again
    // in four formats would only slow the build and fill the disk.
    if (name == QLatin1String("brain") || name == QLatin1String("ml1024") ||
        name == QLatin1String("ellipsoids-tall"))
        return true;
    formatwriters::Volume v;
    v.type = m.type == USHORT ? VoxelType::UInt16 : VoxelType::UInt8;
    v.voxels = voxels;
    v.width = int(m.width);
    v.height = int(m.height);
    v.depth = int(m.depth);
    v.spacing[0] = m.aspectX;
    v.spacing[1] = m.aspectY;
    v.spacing[2] = m.aspectZ;
    // 79 characters are what NIfTI's description field can hold.
    v.description = m.source.left(79);
    v.bitsStored = m.actualbits;
    // Derived from the name, so a sample keeps its series UID on every run while different samples
    // get different ones: ml64 appends 109, 108, 54 and 52. The longest name that gets here,
    // ellipsoids, makes 59 characters, within DICOM's limit of 64.
    QString series = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.");
    for (const QChar c : name)
        series += QString::number(c.unicode());
    if (name == QLatin1String("ctphantom")) {
        // As a scanner stores CT: signed 16-bit with a rescale to HU.
        v.type = VoxelType::Int16;
        // The stored numbers do not change, only their type: the values run from 24 to 1724 and
        // fit a signed 16-bit integer. The intercept then turns 24 back into -1000 HU. This sample
        // is written as DICOM alone.
        v.voxels = formatwriters::convertVoxels(voxels, USHORT, VoxelType::Int16, 1.0, 0.0);
        v.intercept = -1024.0;
        return QDir().mkpath(directory) &&
               formatwriters::writeDicomSeries(
                   v, directory + QLatin1Char('/') + name + QStringLiteral("_dicom"), series,
                   error);
    }
    const QString base = directory + QLatin1Char('/') + name;
    // The chain stops at the first writer that fails, so error holds that writer's message.
    return QDir().mkpath(directory) &&
           formatwriters::writeNrrd(v, base + QStringLiteral(".nrrd"), true, error) &&
           formatwriters::writeMetaImage(v, base + QStringLiteral(".mha"), true, false, error) &&
           formatwriters::writeNifti(v, base + QStringLiteral(".nii.gz"), false, error) &&
           formatwriters::writeDicomSeries(v, base + QStringLiteral("_dicom"), series, error);
}

bool writeSample(const QString &name, const QString &directory, QString *error)
{
    // Has to come before the general ml branch: this name also starts with ml and is in the list,
    // but "128-series" does not convert to a number and would give a size of 0.
    if (name == QLatin1String("ml128-series")) {
        // A time series has no .qzvolume form: a 4D NIfTI alone.
        formatwriters::Volume v;
        v.width = v.height = v.depth = 128;
        v.frames = 16;
        v.frameInterval = 0.05;
        v.voxels = pulsingSeries(128, v.frames);
        v.description = QStringLiteral("Marschner-Lobb signal pulsing over 16 frames");
        return QDir().mkpath(directory) &&
               formatwriters::writeNifti(v, directory + QLatin1Char('/') + name + ".nii", false,
                                         error);
    }
    Sample s;
    s.name = name;
    s.gzip = false;
    QByteArray voxels;
    if (name.startsWith(QLatin1String("ml")) && availableSamples().contains(name)) {
        // The digits after ml are the edge length: ml256 gives 256. The check against the list
        // above keeps other sizes out.
        const int n = name.mid(2).toInt();
        s.metaData = describe(UCHAR, 0, n, n, n,
                              QStringLiteral("Marschner-Lobb test signal (fM = 6, alpha = 0.25) "
                                             "sampled on [-1, 1]^3 by caldrith-samples"));
        s.dataFile = name + QStringLiteral(".raw");
        voxels = marschnerLobbVolume(n);
    } else if (name == QLatin1String("ellipsoids")) {
        const int w = 113, h = 97, d = 71;
        s.metaData = describe(USHORT, 12, w, h, d,
                              QStringLiteral("Nested ellipsoids, 12 significant bits, with a "
                                             "64-byte header, made by caldrith-samples"));
        s.metaData.aspectY = 1.25f;
        s.metaData.aspectZ = 1.5f;
        s.header = QByteArray("caldrith-samples nested ellipsoids 113x97x71 uint16le\n");
        // Pads the 54 characters of text with spaces to 64 bytes. skipBytes is taken from the
        // resulting size, so it stays right if the text changes.
        s.header = s.header.leftJustified(64, ' ');
        s.metaData.skipBytes = quint32(s.header.size());
        s.dataFile = name + QStringLiteral(".raw.gz");
        s.gzip = true;
        voxels = nestedEllipsoidsVolume(w, h, d);
    } else if (name == QLatin1String("ellipsoids-tall")) {
        // A gigabyte of 16-bit voxels: beyond the GPU memory budget by default.
        const int w = 512, h = 512, d = 2048;
        s.metaData = describe(USHORT, 12, w, h, d,
                              QStringLiteral("Nested ellipsoids, 512x512x2048, 12 significant "
                                             "bits, made by caldrith-samples"));
        s.dataFile = name + QStringLiteral(".raw");
        voxels = nestedEllipsoidsVolume(w, h, d);
    } else if (name == QLatin1String("steps")) {
        const int n = 64;
        s.metaData = describe(UCHAR, 0, n, n, n,
                              QStringLiteral("Constant cube of 160 with a sphere of 240 inside, "
                                             "on 0, made by caldrith-samples"));
        s.dataFile = name + QStringLiteral(".raw");
        voxels = stepsVolume(n);
    } else if (name == QLatin1String("ctphantom")) {
        const int w = 160, h = 160, d = 64;
        s.metaData = describe(USHORT, 12, w, h, d,
                              QStringLiteral("A CT-like phantom (trunk, lungs, liver, spine, "
                                             "aorta) in HU + 1024, made by caldrith-samples"));
        // Voxels of 1.25 x 1.25 x 3; writeOtherFormats passes these on as the spacing in
        // millimetres.
        s.metaData.aspectX = s.metaData.aspectY = 1.25f;
        s.metaData.aspectZ = 3.0f;
        s.dataFile = name + QStringLiteral(".raw");
        voxels = ctPhantomVolume(w, h, d);
    } else if (name == QLatin1String("brain")) {
        const int w = 181, h = 217, d = 181;
        s.metaData = describe(UCHAR, 0, w, h, d,
                              QStringLiteral("A T1-like brain phantom (scalp, skull, CSF, folded "
                                             "cortex, white matter, ventricles) at 1 mm, the size "
                                             "of the MNI ch2 template, made by caldrith-samples"));
        s.dataFile = name + QStringLiteral(".raw");
        voxels = brainPhantomVolume(w, h, d);
    } else {
        if (error)
            *error = QStringLiteral("unknown sample volume \"%1\"; known: %2")
                         .arg(name, availableSamples().join(QStringLiteral(", ")));
        return false;
    }

    const QDir dir(directory);
    if (!dir.exists() && !QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("could not create folder %1").arg(directory);
        return false;
    }
    // Voxels first, then the metadata that names their file, so a failed voxel write leaves no new
    // description behind. The copies go into a formats subfolder, and only after both have
    // succeeded.
    return volumewriter::writeVoxels(dir.filePath(s.dataFile), s.header, voxels, s.gzip, error) &&
           volumewriter::writeMetadata(dir.filePath(name + QStringLiteral(".qzvolume")), s.metaData,
                                       s.dataFile, error) &&
           writeOtherFormats(name, s.metaData, voxels, dir.filePath(QStringLiteral("formats")),
                             error);
}

} // namespace samplevolumes
