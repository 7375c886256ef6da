#include "common/logcapture.h"
#include "common/testpaths.h"
#include "tools/formatwriters.h"
#include "tools/samplevolumes.h"
#include "volume/volumeformats.h"
#include "volume/volumeloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>

// Every format's reader against files written by other writers (nifticlib,
// teem, GDCM, and MetaImage as ITK documents it), voxel by voxel after the
// documented mapping, and against real files of other programs.
class tst_VolumeFormats : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name, once, before the first test.
    void initTestCase();
    void formatsAndTypes_data();
    void formatsAndTypes();
    void generatedSamplesMatchTheirOriginals_data();
    void generatedSamplesMatchTheirOriginals();
    void handWrittenHeaders_data();
    void handWrittenHeaders();
    void timeSeries_data();
    void timeSeries();
    void realFiles_data();
    void realFiles();
    void dicomSlicesOutOfOrder();
    void dicomUnevenSpacing();
    void dicomFolderWithTwoSeries();
    void dicomMultiFrameFile();
    void dicomRescaleDiffersBetweenSlices();
    void compressedDicomReadsAsStored_data();
    void compressedDicomReadsAsStored();
    void badFiles_data();
    void badFiles();
    void fuzzFindingsAreRefused();
    void cutShortFilesNeverCrash_data();
    void cutShortFilesNeverCrash();
    void formatOfPath_data();
    void formatOfPath();
    void mappingKeepsDataValues();
    void windowValuesText_data();
    void windowValuesText();

private:
    QTemporaryDir m_dir;
    // In the machine's byte order, slice after slice of W * H values.
    QByteArray m_original; // 16-bit unsigned, values 0..1000 with gaps
};

namespace {

// Three different sizes, so that exchanged axes show up. They make 140 voxels, or 280 bytes at 16
// bits.
constexpr int W = 7, H = 5, D = 4;

// Stores a * v + b for each original value v. The sizes are always W, H and D, so a caller that
// passes fewer slices has to correct depth itself.
formatwriters::Volume volumeOf(const QByteArray &original, VoxelType type, double a, double b)
{
    formatwriters::Volume v;
    v.type = type;
    v.voxels = formatwriters::convertVoxels(original, USHORT, type, a, b);
    v.width = W;
    v.height = H;
    v.depth = D;
    // Different on each axis and exact in binary, so the floats read back can be compared with
    // plain literals.
    v.spacing[0] = 0.5;
    v.spacing[1] = 0.75;
    v.spacing[2] = 2.5;
    v.description = QStringLiteral("test volume");
    return v;
}

// Value i, counted in values and not bytes. memcpy is used because a byte array promises no
// alignment for quint16. The index is not checked: i must be below half the array's size.
quint16 at(const QByteArray &data, qint64 i)
{
    quint16 v;
    std::memcpy(&v, data.constData() + 2 * i, 2);
    return v;
}

// What the documented mapping makes of stored value v.
quint16 mapped(double v, double low, double high)
{
    // A range of a single value maps to 0, which also avoids dividing by zero. With low 0 and high
    // 7, the value 3 gives 28086.4 and so 28086.
    return high > low ? quint16(std::lround((v - low) * 65535.0 / (high - low))) : 0;
}

// The smallest and largest of a * v + b over the 16-bit values v.
QPair<double, double> storedRange(const QByteArray &original, double a, double b)
{
    // Starting values that the first voxel replaces; an empty array would return them as they are,
    // low above high.
    double low = 1e300, high = -1e300;
    for (qint64 i = 0; i < original.size() / 2; ++i) {
        // The stored values are compared, not the original ones, because a negative a turns the
        // order round.
        const double stored = a * at(original, i) + b;
        low = std::min(low, stored);
        high = std::max(high, stored);
    }
    return {low, high};
}

// Loading takes two steps: the metadata first, then the voxels it describes. Either may refuse the
// file and leave its reason, and an empty array counts as a refusal.
bool read(const QString &path, VolumeMetaData &m, QByteArray &voxels, QString &reason)
{
    const VolumeLoader loader;
    if (!loader.getMetadata(QFile(path), m, &reason))
        return false;
    voxels = loader.read(m, VolumeLoader::CancelCheck(), &reason);
    return !voxels.isEmpty();
}

} // namespace

void tst_VolumeFormats::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_original.resize(W * H * D * 2);
    for (int i = 0; i < W * H * D; ++i) {
        // 251 is prime, so 37 * i leaves a different remainder for each of the 140 voxels and no
        // value comes twice; a misplaced voxel is therefore noticed. Voxel 7 gives 259 % 251 * 4 =
        // 32. Multiples of 4 stay whole when the 8-bit types scale them by 0.25.
        const quint16 v = quint16((i * 37) % 251 * 4); // 0..1000, not in order
        std::memcpy(m_original.data() + 2 * i, &v, 2);
    }
}

// Crosses the formats with the voxel types: eleven formats with eight types each, and DICOM with
// four, make 92 rows.
void tst_VolumeFormats::formatsAndTypes_data()
{
    QTest::addColumn<QString>("file"); // under the temporary folder
    QTest::addColumn<int>("type");     // VoxelType
    QTest::addColumn<double>("a");     // stored = a * original + b
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("writer"); // 0 NIfTI-1, 1 NIfTI-2, 2 NRRD, 3 MetaImage, 4 DICOM
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<int>("format"); // VolumeFormat read back

    // Each a and b keeps the results inside its type: 0.25 * 1000 is 250 for uint8, and less 125
    // it fits int8. The 32-bit integers go far past 16 bits, and int32 also reverses the order
    // with its negative factor.
    const struct
    {
        const char *name;
        VoxelType type;
        double a, b;
    } types[] = {
        {"uint8", VoxelType::UInt8, 0.25, 0.0},      {"int8", VoxelType::Int8, 0.25, -125.0},
        {"uint16", VoxelType::UInt16, 1.0, 7.0},     {"int16", VoxelType::Int16, 1.0, -500.0},
        {"uint32", VoxelType::UInt32, 1000.0, 3.0},  {"int32", VoxelType::Int32, -1000.0, 0.0},
        {"float32", VoxelType::Float32, 0.5, -0.25}, {"float64", VoxelType::Float64, 1e-3, -1.0},
    };
    // The suffix does part of the work: writeNifti is given the path but not the compressed
    // column, and .hdr, .nhdr and .mhd stand for headers with their data in another file.
    // bigEndian is passed to the MetaImage writer alone.
    const struct
    {
        const char *name;
        const char *suffix;
        int writer;
        bool compressed;
        bool bigEndian;
        VolumeFormat format;
        bool dicom;
    } formats[] = {
        {"NIfTI-1 .nii", ".nii", 0, false, false, VolumeFormat::Nifti1, false},
        {"NIfTI-1 .nii.gz", ".nii.gz", 0, true, false, VolumeFormat::Nifti1, false},
        {"NIfTI-1 .hdr/.img", ".hdr", 0, false, false, VolumeFormat::Nifti1, false},
        {"NIfTI-2 .nii.gz", ".nii.gz", 1, true, false, VolumeFormat::Nifti2, false},
        {"NRRD raw", ".nrrd", 2, false, false, VolumeFormat::Nrrd, false},
        {"NRRD gzip", ".nrrd", 2, true, false, VolumeFormat::Nrrd, false},
        {"NRRD detached gzip", ".nhdr", 2, true, false, VolumeFormat::Nrrd, false},
        {"MetaImage .mha", ".mha", 3, false, false, VolumeFormat::MetaImage, false},
        {"MetaImage .mha compressed", ".mha", 3, true, false, VolumeFormat::MetaImage, false},
        {"MetaImage .mhd big-endian", ".mhd", 3, false, true, VolumeFormat::MetaImage, false},
        {"MetaImage .mhd compressed", ".mhd", 3, true, false, VolumeFormat::MetaImage, false},
        {"DICOM series", "", 4, false, false, VolumeFormat::Dicom, true},
    };
    int n = 0;
    for (const auto &f : formats) {
        for (const auto &t : types) {
            const int bytes = voxelTypeBytes(t.type);
            if (f.dicom && bytes > 2)
                continue; // DICOM images hold 8- and 16-bit integers here
            // The running number keeps the rows' files apart. DICOM has no suffix, as its path is
            // a folder of slices.
            const QString file = QStringLiteral("v%1%2").arg(n++).arg(QLatin1String(f.suffix));
            QTest::addRow("%s, %s", f.name, t.name) << file << int(t.type) << t.a << t.b << f.writer
                                                    << f.compressed << f.bigEndian << int(f.format);
        }
    }
}

// Writes the row's file, reads it back and compares first the metadata, then each voxel with a
// value worked out here from m_original.
void tst_VolumeFormats::formatsAndTypes()
{
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(int, writer);
    QFETCH(bool, compressed);
    QFETCH(bool, bigEndian);
    QFETCH(int, format);
    const VoxelType t = VoxelType(type);
    const formatwriters::Volume v = volumeOf(m_original, t, a, b);
    const QString path = m_dir.filePath(file);
    QString error;
    bool written = false;
    switch (writer) {
    case 0:
    case 1:
        written = formatwriters::writeNifti(v, path, writer == 1, &error);
        break;
    case 2:
        written = formatwriters::writeNrrd(v, path, compressed, &error);
        break;
    case 3:
        written = formatwriters::writeMetaImage(v, path, compressed, bigEndian, &error);
        break;
    case 4:
        // Takes off the leading v, since a DICOM UID holds digits and dots: v88 becomes
        // 1.2.3.4.88. Each row gets a series UID of its own.
        written = formatwriters::writeDicomSeries(v, path, QStringLiteral("1.2.3.4.") + file.mid(1),
                                                  &error);
        break;
    }
    QVERIFY2(written, qPrintable(error));

    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(path, m, voxels, reason), qPrintable(reason));
    QCOMPARE(int(m.format), format);
    QCOMPARE(int(m.fileType), type);
    QCOMPARE(m.width, quint32(W));
    QCOMPARE(m.height, quint32(H));
    QCOMPARE(m.depth, quint32(D));
    QCOMPARE(m.aspectX, 0.5f);
    QCOMPARE(m.aspectY, 0.75f);
    QCOMPARE(m.aspectZ, 2.5f);

    // 8- and 16-bit unsigned keep their values; every other type goes onto
    // 16 bits from its smallest to its largest value.
    const qint64 count = W * H * D;
    const auto [low, high] = storedRange(m_original, a, b);
    const bool kept = t == VoxelType::UInt8 || t == VoxelType::UInt16;
    // Only uint8 stays at 8 bits. int8 is spread over 16 bits like the other types that are not
    // kept.
    QCOMPARE(m.type, t == VoxelType::UInt8 ? UCHAR : USHORT);
    QCOMPARE(qint64(voxels.size()), count * (t == VoxelType::UInt8 ? 1 : 2));
    for (qint64 i = 0; i < count; ++i) {
        const double stored = a * at(m_original, i) + b;
        // For int16, voxel 1 is 148 - 500 = -352 in a range from -500 to 496, and 148 * 65535 /
        // 996 rounds to 9738.
        const int expected = kept ? int(stored) : mapped(stored, low, high);
        // char may be signed, in which case 250 would come out as -6 without the cast.
        const int got = t == VoxelType::UInt8 ? int(quint8(voxels.at(int(i)))) : int(at(voxels, i));
        if (got != expected)
            QFAIL(qPrintable(
                QStringLiteral("voxel %1: %2, expected %3").arg(i).arg(got).arg(expected)));
    }
    // The window's ends stand for the data's range (or the type's).
    if (!kept) {
        // The tolerance grows with the value, to 0.996 for the int32 low of -996000, and stays at
        // 1e-6 near 0, where a purely relative one would allow nothing.
        QVERIFY(std::abs(m.values.toData(0.0) - low) < 1e-6 * std::max(1.0, std::abs(low)));
        QVERIFY(std::abs(m.values.toData(1.0) - high) < 1e-6 * std::max(1.0, std::abs(high)));
    } else {
        // Kept values use the whole range of their type, whatever the data holds.
        QCOMPARE(m.values.toData(1.0), t == VoxelType::UInt8 ? 255.0 : 65535.0);
    }
}

void tst_VolumeFormats::timeSeries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("writer"); // 0 NIfTI-1, 1 NIfTI-2, 2 NRRD, 3 MetaImage
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<int>("type"); // VoxelType
    QTest::addColumn<bool>("oriented");
    // Seconds are expected from the NIfTI rows alone; the NRRD and MetaImage rows expect the
    // interval without a unit.
    QTest::addColumn<QString>("unit"); // of the frames' interval

    QTest::newRow("NIfTI-1 .nii, uint16")
        << "t0.nii" << 0 << false << int(VoxelType::UInt16) << true << "s";
    QTest::newRow("NIfTI-1 .hdr/.img, float32")
        << "t1.hdr" << 0 << false << int(VoxelType::Float32) << false << "s";
    QTest::newRow("NIfTI-2 .nii.gz, int16")
        << "t2.nii.gz" << 1 << true << int(VoxelType::Int16) << true << "s";
    QTest::newRow("NRRD raw, uint8")
        << "t3.nrrd" << 2 << false << int(VoxelType::UInt8) << false << "";
    QTest::newRow("NRRD gzip, oriented, float32")
        << "t4.nhdr" << 2 << true << int(VoxelType::Float32) << true << "";
    QTest::newRow("MetaImage .mha, int32")
        << "t5.mha" << 3 << false << int(VoxelType::Int32) << false << "";
    QTest::newRow("MetaImage .mhd compressed, oriented, uint16")
        << "t6.mhd" << 3 << true << int(VoxelType::UInt16) << true << "";
}

// Adds a fourth axis to the trip through the writers: three frames must come back in order, on one
// mapping, with their interval.
void tst_VolumeFormats::timeSeries()
{
    QFETCH(QString, file);
    QFETCH(int, writer);
    QFETCH(bool, compressed);
    QFETCH(int, type);
    QFETCH(bool, oriented);
    QFETCH(QString, unit);
    // Three frames of different values: frame t holds original / 8 + 40 t, so
    // that a shared mapping and one taken per frame differ.
    constexpr int T = 3;
    const VoxelType t = VoxelType(type);
    QByteArray original;
    for (int f = 0; f < T; ++f) {
        QByteArray frame = m_original;
        for (qint64 i = 0; i < W * H * D; ++i) {
            // The largest original value is 996, so the frames run from 0 to 124, 40 to 164 and 80
            // to 204. All of it fits uint8 without scaling.
            const quint16 v = quint16(at(m_original, i) / 8 + 40 * f);
            std::memcpy(frame.data() + 2 * i, &v, 2);
        }
        original += frame;
    }
    // Called for the sizes and spacing; the voxels it makes are replaced by the three frames on
    // the next line.
    formatwriters::Volume v = volumeOf(m_original, t, 1.0, 0.0);
    v.voxels = formatwriters::convertVoxels(original, USHORT, t, 1.0, 0.0);
    v.frames = T;
    v.frameInterval = 0.5;
    if (oriented) {
        // The first voxel axis runs along world y and the second along negative x, so a reader
        // that ignores the directions gives another orientation code. The code is what the test
        // compares, not the matrix.
        v.world = WorldMatrix::fromColumns({0.0, 0.75, 0.0}, {-0.5, 0.0, 0.0}, {0.0, 0.0, 2.5},
                                           {10.0, -20.0, 30.0});
    }
    const QString path = m_dir.filePath(file);
    QString error;
    const bool written = writer <= 1 ? formatwriters::writeNifti(v, path, writer == 1, &error)
                         : writer == 2
                             ? formatwriters::writeNrrd(v, path, compressed, &error)
                             : formatwriters::writeMetaImage(v, path, compressed, false, &error);
    QVERIFY2(written, qPrintable(error));

    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(path, m, voxels, reason), qPrintable(reason));
    QCOMPARE(m.width, quint32(W));
    QCOMPARE(m.depth, quint32(D));
    QCOMPARE(m.frames, quint32(T));
    QCOMPARE(m.frameInterval, 0.5);
    QCOMPARE(m.frameUnit, unit);
    QCOMPARE(m.aspectZ, 2.5f);
    QCOMPARE(m.oriented, oriented);
    if (oriented)
        QCOMPARE(orientationCode(m.world), orientationCode(*v.world));
    // Nothing about these files should call for a note, so any text here is a failure.
    QVERIFY2(m.notes.isEmpty(), qPrintable(m.notes.join(QLatin1Char('\n'))));

    // Every frame as written, all on one mapping (of all frames' range).
    const QVector<QByteArray> frames = splitFrames(m, voxels);
    QCOMPARE(frames.size(), T);
    const bool kept = t == VoxelType::UInt8 || t == VoxelType::UInt16;
    // Taken over all three frames, 0 to 204. With a range for each frame, the 40 that starts frame
    // 1 would become 0; on the shared one it is 40 * 65535 / 204 = 12850.
    const auto [low, high] = storedRange(original, 1.0, 0.0);
    for (int f = 0; f < T; ++f) {
        for (qint64 i = 0; i < W * H * D; ++i) {
            const double stored = at(original, f * W * H * D + i);
            const int expected = kept ? int(stored) : mapped(stored, low, high);
            const int got =
                t == VoxelType::UInt8 ? int(quint8(frames[f].at(int(i)))) : int(at(frames[f], i));
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("frame %1, voxel %2: %3, expected %4")
                                     .arg(f)
                                     .arg(i)
                                     .arg(got)
                                     .arg(expected)));
        }
    }
    // The histogram counts every frame's voxels.
    quint64 counted = 0;
    // 140 voxels in three frames make 420. A histogram of the first frame alone would stop at 140.
    for (const quint64 c : m.histogram)
        counted += c;
    QCOMPARE(counted, quint64(W * H * D * T));
}

// The _dicom entries name folders, the others single files.
void tst_VolumeFormats::generatedSamplesMatchTheirOriginals_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("file");
    for (const char *sample : {"steps", "ellipsoids"}) {
        for (const char *suffix : {".nrrd", ".mha", ".nii.gz", "_dicom"})
            QTest::addRow("%s%s", sample, suffix)
                << QString::fromLatin1(sample)
                << QString::fromLatin1(sample) + QLatin1String(suffix);
    }
}

void tst_VolumeFormats::generatedSamplesMatchTheirOriginals()
{
    QFETCH(QString, sample);
    QFETCH(QString, file);
    const QString folder = m_dir.filePath(QStringLiteral("samples"));
    // Samples are written when this row's file is not there yet, so rows for the same sample can
    // share what an earlier one wrote.
    if (!QFileInfo::exists(folder + QStringLiteral("/formats/") + file)) {
        QString error;
        QVERIFY2(samplevolumes::writeSample(sample, folder, &error), qPrintable(error));
    }
    VolumeMetaData original, other;
    QByteArray originalVoxels, otherVoxels;
    QString reason;
    QVERIFY2(read(folder + QLatin1Char('/') + sample + QStringLiteral(".qzvolume"), original,
                  originalVoxels, reason),
             qPrintable(reason));
    QVERIFY2(read(folder + QStringLiteral("/formats/") + file, other, otherVoxels, reason),
             qPrintable(reason));
    QCOMPARE(other.type, original.type);
    if (other.format == VolumeFormat::Dicom) // Bits Stored carries the significant bits
        QCOMPARE(other.actualbits, original.actualbits);
    QCOMPARE(volumeSizeText(other), volumeSizeText(original));
    QCOMPARE(other.aspectX, original.aspectX);
    QCOMPARE(other.aspectY, original.aspectY);
    QCOMPARE(other.aspectZ, original.aspectZ);
    // Byte for byte. With the types already found equal, a reader that rescaled or reordered the
    // values would fail here.
    QVERIFY(otherVoxels == originalVoxels);
}

void tst_VolumeFormats::handWrittenHeaders_data()
{
    // Header forms the writers above do not produce. The voxels: 2x2x2
    // signed 16-bit 0..7 (big-endian where the header says so).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("dataFile");  // "" : the data follows the header
    QTest::addColumn<QByteArray>("before"); // bytes before the voxels in the data's file
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<QVector<float>>("spacing");
    QTest::addColumn<QString>("unit");

    // The spacing is the length of each direction vector: 0.5, then the root of 0.36 + 0.64, which
    // is 1, then 3 for the axis that points backwards.
    QTest::newRow("NRRD, space directions and units, big-endian")
        << "a.nrrd"
        << QByteArray("NRRD0005\n# a comment\ntype: int16\ndimension: 3\nspace: "
                      "left-posterior-superior\nsizes: 2 2 2\nspace directions: (0,0.5,0) "
                      "(0.6,0,0.8) (0,0,-3)\nspace units: \"mm\" \"mm\" \"mm\"\nendian: "
                      "big\nencoding: raw\nkey:=value\n\n")
        << QString() << QByteArray() << true << QVector<float>{0.5f, 1.0f, 3.0f} << "mm";
    // The five bytes before the voxels are the ones that byte skip: 5 passes over. With no units
    // in the header, none may be reported.
    QTest::newRow("NRRD, detached with line and byte skips")
        << "b.nhdr"
        << QByteArray("NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 2\nspacings: 2 3 4\n"
                      "endian: little\nencoding: raw\ndata file: b.raw\nbyte skip: 5\n")
        << "b.raw" << QByteArray("12345") << false << QVector<float>{2.0f, 3.0f, 4.0f} << "";
    // With -1 the voxels are the last 16 bytes, however long the text before them. The key is
    // spelled datafile here, and the missing spacings come out as 1.
    QTest::newRow("NRRD, byte skip -1: the data ends the file")
        << "c.nhdr"
        << QByteArray("NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 2\nendian: little\n"
                      "encoding: raw\ndatafile: c.raw\nbyte skip: -1\n")
        << "c.raw" << QByteArray("a header of another program") << false
        << QVector<float>{1.0f, 1.0f, 1.0f} << "";
    // ElementSize has to serve as the spacing because no ElementSpacing is given. HeaderSize -1
    // passes over the 100 bytes by counting back from the end.
    QTest::newRow("MetaImage, ElementSize, MSB, HeaderSize -1")
        << "d.mhd"
        << QByteArray("ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementSize = 0.25 0.5 "
                      "1.5\nElementByteOrderMSB = True\nElementType = MET_SHORT\nHeaderSize = "
                      "-1\nElementDataFile = d.raw\n")
        << "d.raw" << QByteArray(100, 'h') << true << QVector<float>{0.25f, 0.5f, 1.5f} << "";
}

void tst_VolumeFormats::handWrittenHeaders()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, header);
    QFETCH(QString, dataFile);
    QFETCH(QByteArray, before);
    QFETCH(bool, bigEndian);
    // One folder per row. Header and data file lie side by side, as the header gives the data file
    // by its bare name.
    const QString folder = m_dir.filePath(QStringLiteral("hand-") + file);
    QVERIFY(QDir().mkpath(folder));
    QByteArray voxels;
    for (qint16 v = 0; v < 8; ++v) {
        // Converts from the machine's own order, so the file's bytes are the same whatever machine
        // runs the test.
        const qint16 stored = bigEndian ? qToBigEndian(v) : qToLittleEndian(v);
        voxels.append(reinterpret_cast<const char *>(&stored), 2);
    }
    QFile h(folder + QLatin1Char('/') + file);
    QVERIFY(h.open(QIODevice::WriteOnly));
    h.write(header);
    if (dataFile.isEmpty()) {
        h.write(voxels);
    } else {
        QFile d(folder + QLatin1Char('/') + dataFile);
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.write(before + voxels);
    }
    // The header must be on disk before it is read. The separate data file, if there is one, was
    // closed when d left its block.
    h.close();
    VolumeMetaData m;
    // Hides the helper of the same name, so the call below needs the leading colons.
    QByteArray read;
    QString reason;
    QVERIFY2(::read(h.fileName(), m, read, reason), qPrintable(reason));
    QCOMPARE(volumeSizeText(m), QStringLiteral("2x2x2"));
    QFETCH(QVector<float>, spacing);
    QCOMPARE(m.aspectX, spacing[0]);
    QCOMPARE(m.aspectY, spacing[1]);
    QCOMPARE(m.aspectZ, spacing[2]);
    QTEST(m.spacingUnit, "unit");
    // The 16-bit values are signed, so they are spread out: 0 stays 0, 1 becomes 9362 and 7
    // becomes 65535.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(int(at(read, i)), int(mapped(i, 0.0, 7.0)));
}

// The expected figures are properties of the files themselves, so a row holds just as long as its
// file is the same.
void tst_VolumeFormats::realFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QVector<float>>("spacing");
    QTest::addColumn<double>("low"); // data values at the window's ends
    QTest::addColumn<double>("high");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("unit");

    QTest::newRow("big-endian NIfTI-1")
        << "anatomical.nii" << int(VolumeFormat::Nifti1) << int(VoxelType::Int16) << "33x41x25"
        << QVector<float>{2.0f, 2.0f, 2.0f} << -610.0 << 30393.0 << QString() << QString();
    QTest::newRow("gzipped 4D NIfTI-2")
        << "example_nifti2.nii.gz" << int(VolumeFormat::Nifti2) << int(VoxelType::Int16)
        << "32x20x12x2" << QVector<float>{2.0f, 2.0f, 2.2f} << 46.0 << 757.0 << QString()
        << QString();
    // The CT and MR slices lie in one folder and belong to different series, so opening either
    // reports the other in a note. A further DICOM file in that folder would change both notes.
    QTest::newRow("CT slice") << "CT_small.dcm" << int(VolumeFormat::Dicom) << int(VoxelType::Int16)
                              << "128x128x1" << QVector<float>{0.661468f, 0.661468f, 5.0f} << -896.0
                              << 1167.0 << "1 other series in the folder (see the log)"
                              << QStringLiteral("HU");
    QTest::newRow("MR slice") << "MR_small.dcm" << int(VolumeFormat::Dicom) << int(VoxelType::Int16)
                              << "64x64x1" << QVector<float>{0.3125f, 0.3125f, 0.8f} << 127.0
                              << 2145.0 << "1 other series in the folder (see the log)"
                              << QString();
}

void tst_VolumeFormats::realFiles()
{
    QFETCH(QString, file);
    const QString formats =
        QDir(testpaths::sourceDir()).absoluteFilePath(QStringLiteral("../shared/formats"));
    // The files are kept outside the checkout, so a missing one skips its row instead of failing
    // it.
    if (!QFileInfo::exists(formats + QLatin1Char('/') + file))
        QSKIP(qPrintable(QStringLiteral("%1 is not there: the real files of other programs are "
                                        "kept in ../shared/formats beside the checkout")
                             .arg(file)));
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(formats + QLatin1Char('/') + file, m, voxels, reason), qPrintable(reason));
    QTEST(int(m.format), "format");
    QTEST(int(m.fileType), "type");
    QTEST(seriesSizeText(m), "size");
    QFETCH(QVector<float>, spacing);
    // Spacings such as 0.661468 have no exact float, and a small difference is allowed.
    QVERIFY(qAbs(m.aspectX - spacing[0]) < 1e-5f);
    QVERIFY(qAbs(m.aspectY - spacing[1]) < 1e-5f);
    QVERIFY(qAbs(m.aspectZ - spacing[2]) < 1e-5f);
    QFETCH(double, low);
    QFETCH(double, high);
    QCOMPARE(m.values.toData(0.0), low);
    QCOMPARE(m.values.toData(1.0), high);
    QFETCH(QString, note);
    // Joined and compared as a whole, so a note that was not expected fails as well.
    QCOMPARE(m.notes.join(QStringLiteral("; ")), note);
    QTEST(m.values.unit, "unit");
}

namespace {

// A DICOM series of the test volume as int16 in folder.
bool writeSeries(const QByteArray &original, const QString &folder, const QString &uid,
                 QString &error, const QVector<double> &positions = {})
{
    // Stores v - 300, which makes some values negative and the range -300 to 696. Given positions
    // replace the slices' places, one for each slice in the order of the files.
    const formatwriters::Volume v = volumeOf(original, VoxelType::Int16, 1.0, -300.0);
    return formatwriters::writeDicomSeries(v, folder, uid, &error, positions);
}

} // namespace

void tst_VolumeFormats::dicomSlicesOutOfOrder()
{
    // The files' names run against their positions: slice0000 is the top.
    const QString folder = m_dir.filePath(QStringLiteral("reversed"));
    QString error;
    QVERIFY2(
        writeSeries(m_original, folder, QStringLiteral("1.2.3.9"), error, {7.5, 5.0, 2.5, 0.0}),
        qPrintable(error));
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    // Opened through one of its files: the whole series comes.
    QVERIFY2(read(folder + QStringLiteral("/slice0002.dcm"), m, voxels, reason),
             qPrintable(reason));
    QCOMPARE(m.depth, quint32(D));
    QCOMPARE(m.aspectZ, 2.5f);
    // The list follows position, not name: slice0003 was written at 0.0 and has to come first.
    QCOMPARE(m.sliceFiles.first(), folder + QStringLiteral("/slice0003.dcm"));
    const qint64 slice = W * H;
    // The series was stored with 300 taken off, but the mapping subtracts the low end again, so
    // the range of the original values gives the same result.
    const auto [low, high] = storedRange(m_original, 1.0, 0.0);
    for (int z = 0; z < D; ++z) {
        // Position 0 holds written slice 3 and position 3 holds written slice 0.
        const int from = D - 1 - z; // written slice that lies at position z
        for (qint64 i = 0; i < slice; ++i) {
            const quint16 want = mapped(at(m_original, from * slice + i), low, high);
            if (at(voxels, z * slice + i) != want)
                QFAIL(qPrintable(QStringLiteral("slice %1 voxel %2").arg(z).arg(i)));
        }
    }
}

void tst_VolumeFormats::dicomUnevenSpacing()
{
    const QString folder = m_dir.filePath(QStringLiteral("uneven"));
    QString error;
    QVERIFY2(
        writeSeries(m_original, folder, QStringLiteral("1.2.3.10"), error, {0.0, 2.5, 5.0, 9.0}),
        qPrintable(error));
    // Made before the read, since the warning is given while the series loads.
    const LogCapture log;
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(folder, m, voxels, reason), qPrintable(reason));
    QCOMPARE(m.depth, quint32(D));
    // The gaps are 2.5, 2.5 and 4. Their mean would be 3, so this tells the two apart.
    QCOMPARE(m.aspectZ, 2.5f); // the median distance
    const QStringList warnings = log.matching(QStringLiteral("unevenly spaced"), QtWarningMsg);
    // One warning for the series, not one for each gap.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("2.5 mm to 4 mm apart")),
             qPrintable(warnings.first()));
}

void tst_VolumeFormats::dicomFolderWithTwoSeries()
{
    const QString folder = m_dir.filePath(QStringLiteral("two"));
    QString error;
    QVERIFY2(
        writeSeries(m_original, folder + QStringLiteral("/a"), QStringLiteral("1.2.3.11"), error),
        qPrintable(error));
    // Two slices of 35 values at 2 bytes each, 140 bytes in all. volumeOf has set the depth to
    // four, so it must be lowered to match.
    formatwriters::Volume small = volumeOf(m_original.left(W * H * 2 * 2), VoxelType::Int16, 1, 0);
    small.depth = 2;
    QVERIFY2(formatwriters::writeDicomSeries(small, folder + QStringLiteral("/b"),
                                             QStringLiteral("1.2.3.12"), &error),
             qPrintable(error));
    // Both in one folder, the smaller one's files first by name.
    QDir dir(folder);
    // Both series use the same file names, which would collide in one folder; the prefixes keep
    // them apart and put the smaller series first.
    for (const QString &name : QDir(folder + QStringLiteral("/a")).entryList(QDir::Files))
        QVERIFY(dir.rename(QStringLiteral("a/") + name, QStringLiteral("z_") + name));
    for (const QString &name : QDir(folder + QStringLiteral("/b")).entryList(QDir::Files))
        QVERIFY(dir.rename(QStringLiteral("b/") + name, QStringLiteral("b_") + name));

    const LogCapture log;
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(folder, m, voxels, reason), qPrintable(reason));
    // Four slices: the larger series is taken, although the other one's files sort first.
    QCOMPARE(m.depth, quint32(D));
    const QStringList named = log.matching(QStringLiteral("holds 2 DICOM series"));
    // One message that tells the user about the series left out, by its UID or by its number of
    // files.
    QCOMPARE(named.size(), 1);
    QVERIFY2(named.first().contains(QStringLiteral("1.2.3.12")) ||
                 named.first().contains(QStringLiteral("2 files")),
             qPrintable(named.first()));
}

// The last argument of the writer puts all slices into a single file, so the depth of 4 and the
// slice distance have to come from inside it.
void tst_VolumeFormats::dicomMultiFrameFile()
{
    const QString folder = m_dir.filePath(QStringLiteral("multiframe"));
    const formatwriters::Volume v = volumeOf(m_original, VoxelType::Int16, 1.0, -300.0);
    QString error;
    QVERIFY2(
        formatwriters::writeDicomSeries(v, folder, QStringLiteral("1.2.3.13"), &error, {}, true),
        qPrintable(error));
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(folder + QStringLiteral("/volume.dcm"), m, voxels, reason), qPrintable(reason));
    QCOMPARE(volumeSizeText(m), QStringLiteral("7x5x4"));
    QCOMPARE(m.aspectX, 0.5f);
    QCOMPARE(m.aspectY, 0.75f);
    QCOMPARE(m.aspectZ, 2.5f);
    const auto [low, high] = storedRange(m_original, 1.0, -300.0);
    for (qint64 i = 0; i < W * H * D; ++i) {
        if (at(voxels, i) != mapped(at(m_original, i) - 300.0, low, high))
            QFAIL(qPrintable(QStringLiteral("voxel %1").arg(i)));
    }
}

void tst_VolumeFormats::dicomRescaleDiffersBetweenSlices()
{
    // The upper two slices come from a copy of the series with intercept 100.
    const QString folder = m_dir.filePath(QStringLiteral("rescales"));
    const QString other = m_dir.filePath(QStringLiteral("rescales-100"));
    // Stored as they are, so a voxel's data value is the original plus the intercept of its slice.
    formatwriters::Volume v = volumeOf(m_original, VoxelType::Int16, 1.0, 0.0);
    QString error;
    QVERIFY2(formatwriters::writeDicomSeries(v, folder, QStringLiteral("1.2.3.14"), &error),
             qPrintable(error));
    // Only the intercept changes. Voxels and series UID stay the same, so slices of both copies
    // can stand in for each other as one series.
    v.intercept = 100.0;
    QVERIFY2(formatwriters::writeDicomSeries(v, other, QStringLiteral("1.2.3.14"), &error),
             qPrintable(error));
    for (const char *name : {"/slice0002.dcm", "/slice0003.dcm"}) {
        // The old slice goes first because QFile::copy does not overwrite an existing file.
        QVERIFY(QFile::remove(folder + QLatin1String(name)));
        QVERIFY(QFile::copy(other + QLatin1String(name), folder + QLatin1String(name)));
    }
    VolumeMetaData m;
    QByteArray voxels;
    QString reason;
    QVERIFY2(read(folder, m, voxels, reason), qPrintable(reason));
    // One slope and intercept cannot describe both halves, so the values are rescaled slice by
    // slice and count as floats from there on.
    QCOMPARE(m.fileType, VoxelType::Float32);
    QVERIFY(m.notes.contains(QStringLiteral("rescale differs between slices")));
    const qint64 slice = W * H;
    // The voxels from 70 on, in slices 2 and 3, lie 100 higher. Voxel 122 holds 988 and counts as
    // 1088, the highest of all.
    const auto dataValue = [&](qint64 i) {
        return at(m_original, i) + (i >= 2 * slice ? 100.0 : 0.0);
    };
    // storedRange applies one offset to all voxels, so the range is worked out here.
    double low = 1e300, high = -1e300;
    for (qint64 i = 0; i < slice * D; ++i) {
        low = std::min(low, dataValue(i));
        high = std::max(high, dataValue(i));
    }
    QCOMPARE(m.values.toData(0.0), low);
    QCOMPARE(m.values.toData(1.0), high);
    for (qint64 i = 0; i < slice * D; ++i) {
        if (at(voxels, i) != mapped(dataValue(i), low, high))
            QFAIL(qPrintable(QStringLiteral("voxel %1").arg(i)));
    }
}

// The rows are transfer syntaxes, given by their UIDs. All three are lossless, which the exact
// comparison in the test depends on.
void tst_VolumeFormats::compressedDicomReadsAsStored_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::newRow("JPEG lossless") << "1.2.840.10008.1.2.4.70";
    QTest::newRow("JPEG-LS lossless") << "1.2.840.10008.1.2.4.80";
    QTest::newRow("RLE") << "1.2.840.10008.1.2.5";
}

void tst_VolumeFormats::compressedDicomReadsAsStored()
{
    // Compressed pixel data goes through the decoder process and arrives as
    // the same voxels as the uncompressed series.
    QFETCH(QString, syntax);
    const QString plain = m_dir.filePath(QStringLiteral("plain-series"));
    QString error;
    // The first row writes the uncompressed series and the later ones use it again.
    if (!QFileInfo::exists(plain))
        QVERIFY2(writeSeries(m_original, plain, QStringLiteral("1.2.3.40"), error),
                 qPrintable(error));
    const QString packed = m_dir.filePath(QStringLiteral("packed-") + syntax);
    QVERIFY(QDir().mkpath(packed));
    // The files are compressed in place, so this works on copies and leaves the plain series for
    // the other rows.
    for (const QString &name : QDir(plain).entryList(QDir::Files)) {
        QVERIFY(QFile::copy(plain + QLatin1Char('/') + name, packed + QLatin1Char('/') + name));
        QVERIFY2(formatwriters::compressDicomFile(packed + QLatin1Char('/') + name, syntax, &error),
                 qPrintable(error));
    }
    VolumeMetaData a, b;
    QByteArray expected, got;
    QString reason;
    QVERIFY2(read(plain, a, expected, reason), qPrintable(reason));
    QVERIFY2(read(packed, b, got, reason), qPrintable(reason));
    QCOMPARE(volumeSizeText(b), volumeSizeText(a));
    // The same data range on both sides, so that equal voxels also mean equal data values.
    QCOMPARE(b.values.toData(0.0), a.values.toData(0.0));
    QCOMPARE(b.values.toData(1.0), a.values.toData(1.0));
    QVERIFY(got == expected);
}

// Most rows take a good header and spoil one thing, so that the reason found is the one meant. The
// reason column holds a fragment of the message.
void tst_VolumeFormats::badFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // part of the reason given

    // Describes 64 voxels of 2 bytes, so a whole file carries 128 bytes after the blank line that
    // ends the header. The rows copy it before replacing text, since replace changes the array
    // itself.
    const QByteArray nrrd = "NRRD0004\ntype: short\ndimension: 3\nsizes: 4 4 4\nendian: little\n"
                            "encoding: raw\n\n";
    QTest::newRow("NRRD, data cut short")
        << "a.nrrd" << nrrd + QByteArray(100, 'x') << "holds 100 bytes after skipping";
    QTest::newRow("NRRD, unknown type")
        << "b.nrrd" << QByteArray(nrrd).replace("short", "complex") + QByteArray(128, 'x')
        << "type: \"complex\" is not a voxel type";
    // 40 x 40 x 40 voxels need 128000 bytes and the file has 128.
    QTest::newRow("NRRD, header lies about the size")
        << "c.nrrd" << QByteArray(nrrd).replace("4 4 4", "40 40 40") + QByteArray(128, 'x')
        << "holds 128 bytes after skipping";
    // 4000 x 4000 x 4000 voxels of 2 bytes are 128 thousand million bytes. The reason is the
    // limit, not the missing data, so the size is checked first.
    QTest::newRow("NRRD, header promises more than a volume may have")
        << "g.nrrd" << QByteArray(nrrd).replace("4 4 4", "4000 4000 4000") + QByteArray(128, 'x')
        << "more than the 2147483583 bytes one volume may have";
    // A value per voxel (here a vector first) is not a time series.
    QTest::newRow("NRRD, four long axes, a vector first")
        << "d.nrrd"
        << QByteArray(nrrd)
               .replace("dimension: 3", "dimension: 4\nkinds: 3-vector domain domain domain")
               .replace("4 4 4", "3 4 4 4")
        << "more than three axes";
    // A fourth axis at the end could be time, but its kind says that it holds colours.
    QTest::newRow("NRRD, four long axes, a colour last")
        << "d2.nrrd"
        << QByteArray(nrrd)
               .replace("dimension: 3", "dimension: 4\nkinds: domain domain domain RGB-color")
               .replace("4 4 4", "4 4 4 3")
        << "more than three axes";
    QTest::newRow("NRRD, five long axes")
        << "d3.nrrd"
        << QByteArray(nrrd).replace("dimension: 3", "dimension: 5").replace("4 4 4", "4 4 4 2 2")
        << "more than three axes";
    // Without kinds the fourth axis counts as time. Three frames of 128 bytes are promised and two
    // are there.
    QTest::newRow("NRRD, time series cut short")
        << "d4.nrrd"
        << QByteArray(nrrd).replace("dimension: 3", "dimension: 4").replace("4 4 4", "4 4 4 3") +
               QByteArray(128 * 2, 'x')
        << "holds 256 bytes after skipping";
    // One frame takes 1073741824 bytes and would pass; the limit is for all five together.
    QTest::newRow("NRRD, time series beyond what a volume may have")
        << "d5.nrrd"
        << QByteArray(nrrd)
               .replace("dimension: 3", "dimension: 4")
               .replace("4 4 4", "1024 1024 512 5")
        << "describes 1024x1024x512x5 signed 16-bit voxels, more than the 2147483583 bytes";
    QTest::newRow("NRRD, ascii encoding") << "e.nrrd" << QByteArray(nrrd).replace("raw", "ascii")
                                          << "is not an encoding Caldrith reads";
    QTest::newRow("NRRD, no magic") << "f.nrrd" << QByteArray("hello\n") << "NRRD magic line";

    // LOCAL means that the voxels follow this last line directly. Again 128 bytes make a whole
    // file.
    const QByteArray mha = "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\n"
                           "ElementType = MET_SHORT\nElementDataFile = LOCAL\n";
    QTest::newRow("MetaImage, data cut short")
        << "a.mha" << mha + QByteArray(64, 'x') << "holds 64 bytes after skipping";
    QTest::newRow("MetaImage, unknown type")
        << "b.mha" << QByteArray(mha).replace("MET_SHORT", "MET_LONG_LONG") + QByteArray(128, 'x')
        << "is not a voxel type Caldrith reads";
    QTest::newRow("MetaImage, compressed data that is not")
        << "c.mha"
        << QByteArray(mha).replace("NDims", "CompressedData = True\nNDims") + QByteArray(128, 'x')
        << "is not valid zlib-compressed data";
    // 100000 x 100000 x 100000 is 10 to the 15th voxels, a product that does not fit 32 bits. It
    // has to be worked out wider before it is held against the limit.
    QTest::newRow("MetaImage, header lies about the size")
        << "d.mha"
        << QByteArray(mha).replace("4 4 4", "100000 100000 100000") + QByteArray(128, 'x')
        << "more than the";
    QTest::newRow("MetaImage, data file missing")
        << "e.mhd" << QByteArray(mha).replace("LOCAL", "missing.raw") << "does not exist";
    QTest::newRow("MetaImage, no data line")
        << "f.mha" << QByteArray("NDims = 3\n") << "has no ElementDataFile line";

    // A NIfTI-1 header of 4x4x4 int16, little-endian like the machine.
    char header[352] = {};
    // These three write into the one header buffer at a byte offset, in the machine's own order.
    // The changes stay until they are overwritten, so the rows below put fields back before the
    // next snapshot.
    const auto put32 = [&](int offset, qint32 v) { std::memcpy(header + offset, &v, 4); };
    const auto put16 = [&](int offset, qint16 v) { std::memcpy(header + offset, &v, 2); };
    const auto putF = [&](int offset, float v) { std::memcpy(header + offset, &v, 4); };
    // The header's own size, which readers use to recognise NIfTI-1 and its byte order.
    put32(0, 348);
    // The number of axes, followed by their lengths from offset 42 on.
    put16(40, 3);
    put16(42, 4);
    put16(44, 4);
    put16(46, 4);
    put16(70, 4); // DT_INT16
    put16(72, 16);
    for (int i = 0; i < 4; ++i)
        putF(76 + 4 * i, 1.0f);
    // The voxels start after the 348 bytes of the header and 4 more for the extension flag.
    putF(108, 352.0f); // vox_offset
    // n+1 with its closing zero marks a single file that holds both header and voxels.
    std::memcpy(header + 344, "n+1\0", 4);
    // Copies the buffer, so later changes to header do not reach this row.
    const QByteArray nii(header, sizeof header);
    QTest::newRow("NIfTI, data cut short")
        << "a.nii" << nii + QByteArray(64, 'x') << "holds 64 bytes after skipping 352";
    put16(70, 32); // DT_COMPLEX64
    put16(72, 64);
    const QByteArray complex(header, sizeof header);
    // Back to int16 for the rows that follow.
    put16(70, 4);
    put16(72, 16);
    QTest::newRow("NIfTI, unknown type")
        << "b.nii" << complex + QByteArray(1024, 'x') << "has voxels of type COMPLEX64";
    // 300 x 300 x 4 voxels need 720000 bytes; the depth of 4 is still in place.
    put16(42, 300);
    put16(44, 300);
    const QByteArray huge(header, sizeof header);
    QTest::newRow("NIfTI, header lies about the size")
        << "c.nii" << huge + QByteArray(1024, 'x') << "holds 1024 bytes after skipping 352";
    put16(42, 4);
    put16(44, 4);
    // Now four axes, with 3 frames at offset 48. That needs 384 bytes and the row gives 256.
    put16(40, 4);
    put16(48, 3);
    const QByteArray series(header, sizeof header);
    QTest::newRow("NIfTI, time series cut short")
        << "e.nii" << series + QByteArray(256, 'x') << "holds 256 bytes after skipping 352";
    put16(42, 300);
    put16(44, 300);
    // The largest length a 16-bit field can hold. A frame of 720000 bytes is well within the
    // limit; 32767 of them are not.
    put16(48, 32767);
    const QByteArray longSeries(header, sizeof header);
    QTest::newRow("NIfTI, a time series past what a volume may have")
        << "f.nii" << longSeries + QByteArray(256, 'x')
        << "describes 300x300x4x32767 signed 16-bit voxels, more than the 2147483583 bytes";
    QTest::newRow("NIfTI, not NIfTI")
        << "d.nii" << QByteArray(400, 'x') << "has no valid NIfTI-1, NIfTI-2 or Analyze header";

    // A DICOM file opens with 128 bytes of any content and then the letters DICM, 132 bytes
    // together.
    QByteArray dicom(132, '\0');
    std::memcpy(dicom.data() + 128, "DICM", 4);
    QTest::newRow("DICOM, preamble and nothing else")
        << "a.dcm" << dicom << "could not be read as a DICOM image";
    // Elements that declare more bytes than the file holds: GDCM would
    // allocate what they declare before reading.
    QByteArray bare("\x08\x00\x16\x00\xbb\xbb\xbb\xbb", 8);
    QTest::newRow("DICOM, element longer than the file")
        << "c.dcm" << bare + QByteArray(3000, '\0') << "could not be read as a DICOM image";
    // Such pieces are made with their length given, because they contain zero bytes at which a
    // plain string would end.
    QByteArray meta = dicom;
    meta += QByteArray("\x02\x00\x10\x00UI\x14\x00", 8) + "1.2.840.10008.1.2.1\0";
    meta += QByteArray("\xe0\x7f\x10\x00OW\x00\x00\x00\x00\x00\x40", 12) + QByteArray(64, '\1');
    QTest::newRow("DICOM, pixel data longer than the file")
        << "d.dcm" << meta << "could not be read as a DICOM image";
    // GDCM asserts on a value representation the standard does not have.
    QByteArray unknownVr = dicom + QByteArray("\x02\x00\x10\x00SI\x14\x00", 8) +
                           "1.2.840.10008.1.2.1\0" +
                           QByteArray("\x08\x00\x16\x00UI\x02\x00"
                                      "1\0",
                                      10);
    QTest::newRow("DICOM, unknown value representation")
        << "e.dcm" << unknownVr << "could not be read as a DICOM image";
    QTest::newRow("DICOM, not DICOM")
        << "b.dcm" << QByteArray("just text") << "could not be read as a DICOM image";
}

void tst_VolumeFormats::badFiles()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // A folder for each row, named after it without spaces and commas. DICOM reading takes in the
    // neighbours of a file, so the rows must not see each other's files.
    const QString folder =
        m_dir.filePath(QStringLiteral("bad-") + QString(QTest::currentDataTag())
                                                    .replace(QLatin1Char(' '), QLatin1Char('_'))
                                                    .remove(QLatin1Char(',')));
    QVERIFY(QDir().mkpath(folder));
    QFile f(folder + QLatin1Char('/') + file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // Set up before the read, which is when a refusal is logged.
    const LogCapture log;
    VolumeMetaData m;
    QByteArray voxels;
    QString given;
    // Either step may refuse, the metadata or the voxels; read() gives false for both.
    QVERIFY(!read(f.fileName(), m, voxels, given));
    QVERIFY2(given.contains(reason), qPrintable(given));
    // The log says it too.
    QVERIFY(!log.messages(QtWarningMsg).isEmpty());
}

void tst_VolumeFormats::fuzzFindingsAreRefused()
{
    // Inputs that stopped, hung or exhausted a reader once (the fuzz
    // target's form: a byte that picks the file's name, then the file).
    const QDir seeds(testpaths::sourceDir() + QStringLiteral("/tests/fuzz/seeds-formats"));
    const QStringList names = seeds.entryList(QDir::Files);
    // With a wrong folder the loop would have nothing to do and the test would pass without
    // checking anything.
    QVERIFY(!names.isEmpty());
    // The fuzz target's names, picked by the first byte.
    static const char *const fileNames[] = {"input.nrrd", "input.mha", "input.nii", "input.nii.gz",
                                            "input.dcm",  "input",     "DICOMDIR"};
    const LogCapture log;
    for (const QString &name : names) {
        QFile in(seeds.filePath(name));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray input = in.readAll();
        // The first byte is read below, so an empty seed has to stop here.
        QVERIFY(!input.isEmpty());
        const QString folder = m_dir.filePath(QStringLiteral("finding-") + name);
        QVERIFY(QDir().mkpath(folder));
        // The byte is made unsigned first, as a negative one would give a negative index. A first
        // byte of 9 leaves 2 and picks input.nii. The reader goes by the file's name, so the name
        // decides which format is tried.
        QFile out(folder + QLatin1Char('/') + QLatin1String(fileNames[uchar(input.at(0)) % 7]));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(input.mid(1));
        out.close();
        VolumeMetaData m;
        QByteArray voxels;
        QString reason;
        // A seed that reads without an error fails as well: all of them have to be refused.
        QVERIFY2(!read(out.fileName(), m, voxels, reason), qPrintable(name));
        QVERIFY2(!reason.isEmpty(), qPrintable(name));
    }
}

void tst_VolumeFormats::cutShortFilesNeverCrash_data()
{
    // The start of the name chooses the writer in the test, and the suffix chooses the reader.
    QTest::addColumn<QString>("file");
    QTest::newRow("DICOM") << "DICOM.dcm";
    QTest::newRow("NIfTI") << "NIfTI.nii";
    QTest::newRow("NIfTI gzip") << "NIfTI.nii.gz";
    QTest::newRow("NRRD") << "NRRD.nrrd";
    QTest::newRow("MetaImage") << "MetaImage.mha";
}

void tst_VolumeFormats::cutShortFilesNeverCrash()
{
    // Every cut of a good file (each byte through the header, then coarser)
    // is read or refused with a reason; the libraries must not end the
    // program on any of them.
    QFETCH(QString, file);
    const formatwriters::Volume v = volumeOf(m_original, VoxelType::Int16, 1.0, -300.0);
    const QString folder = m_dir.filePath(
        QStringLiteral("cut-") +
        QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(folder));
    const QString whole = folder + QStringLiteral("/whole-") + file;
    QString error;
    bool written = false;
    // A series is a folder, so one slice of it is copied out to serve as the whole file.
    if (file.startsWith(QLatin1String("DICOM"))) {
        written = formatwriters::writeDicomSeries(v, folder + QStringLiteral("/series"),
                                                  QStringLiteral("1.2.3.77"), &error) &&
                  QFile::copy(folder + QStringLiteral("/series/slice0000.dcm"), whole);
    } else if (file.startsWith(QLatin1String("NIfTI"))) {
        written = formatwriters::writeNifti(v, whole, false, &error);
    } else if (file.startsWith(QLatin1String("NRRD"))) {
        written = formatwriters::writeNrrd(v, whole, false, &error);
    } else {
        written = formatwriters::writeMetaImage(v, whole, false, false, &error);
    }
    QVERIFY2(written, qPrintable(error));
    QFile in(whole);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray content = in.readAll();
    const LogCapture log; // the refusals are expected
    // Steps of 1 up to 600, then of 7: 599, 600, 607. The NIfTI file has its 352 header bytes and
    // 280 voxel bytes, so nearly all of it is cut byte by byte. The full length is left out, as
    // that is not a cut.
    for (int length = 0; length < content.size(); length += length < 600 ? 1 : 7) {
        const QString cut = folder + QStringLiteral("/cut-") + file;
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content.left(length));
        out.close();
        VolumeMetaData m;
        QByteArray voxels;
        QString reason;
        // Both outcomes are allowed; what fails is a refusal without a reason. A crash or an abort
        // in a library ends the whole test program.
        if (!read(cut, m, voxels, reason))
            QVERIFY2(!reason.isEmpty(),
                     qPrintable(QStringLiteral("no reason at %1 bytes").arg(length)));
    }
}

void tst_VolumeFormats::formatOfPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("qzvolume") << "a.qzvolume" << int(VolumeFormat::Caldrith);
    // A suffix that is not known falls back to the program's own format instead of giving an
    // error.
    QTest::newRow("unknown suffix") << "a.txt" << int(VolumeFormat::Caldrith);
    // The name cannot tell NIfTI-1 from NIfTI-2, so it gives the first; formatsAndTypes shows that
    // reading the header settles it.
    QTest::newRow("nii") << "a.nii" << int(VolumeFormat::Nifti1);
    QTest::newRow("nii.gz upper case") << "A.NII.GZ" << int(VolumeFormat::Nifti1);
    QTest::newRow("img") << "a.img" << int(VolumeFormat::Nifti1);
    QTest::newRow("hdr.gz") << "a.hdr.gz" << int(VolumeFormat::Nifti1);
    // Recognised by the whole name, as there is no suffix.
    QTest::newRow("DICOMDIR") << "DICOMDIR" << int(VolumeFormat::Dicom);
    QTest::newRow("nhdr") << "a.nhdr" << int(VolumeFormat::Nrrd);
    QTest::newRow("mhd") << "a.mhd" << int(VolumeFormat::MetaImage);
    QTest::newRow("dcm") << "a.dcm" << int(VolumeFormat::Dicom);
}

void tst_VolumeFormats::formatOfPath()
{
    QFETCH(QString, name);
    // No such files exist in the folder, so the answer comes from the name alone.
    QTEST(int(volumeFormatOf(m_dir.filePath(name))), "format");
    QVERIFY(volumeFileFilters().first().startsWith(QStringLiteral("All volumes (*.qzvolume ")));
}

// Calls the mapping directly, without files: first whole numbers with a rescale, then floats with
// a NaN, then the way back from data values to a window.
void tst_VolumeFormats::mappingKeepsDataValues()
{
    // CT: stored -1024..3071 with slope 1 and intercept -1024.
    QByteArray voxels(4 * 2, '\0');
    const qint16 stored[4] = {-1024, 0, 1024, 3071};
    std::memcpy(voxels.data(), stored, sizeof stored);
    ValueMapping v;
    v.unit = QStringLiteral("HU");
    // Replaces the voxels in place and fills v with the way back to data values. The ends include
    // the rescale: -1024 - 1024 is -2048 and 3071 - 1024 is 2047.
    QVERIFY(mapVoxelsToUnsigned16(voxels, VoxelType::Int16, 1.0, -1024.0, v));
    QCOMPARE(voxels.size(), 8);
    QCOMPARE(at(voxels, 0), quint16(0));
    QCOMPARE(at(voxels, 3), quint16(65535));
    QCOMPARE(v.toData(0.0), -2048.0);
    QCOMPARE(v.toData(1.0), 2047.0);
    // Values that are not finite become 0 and do not widen the range.
    QByteArray floats(3 * 4, '\0');
    // NaN ends up on 0 together with the smallest value, 2, so the mapping cannot tell them apart
    // afterwards. The range stays 2 to 4.
    const float f[3] = {2.0f, NAN, 4.0f};
    std::memcpy(floats.data(), f, sizeof f);
    ValueMapping w;
    QVERIFY(mapVoxelsToUnsigned16(floats, VoxelType::Float32, 1.0, 0.0, w));
    QCOMPARE(at(floats, 1), quint16(0));
    QCOMPARE(at(floats, 2), quint16(65535));
    QCOMPARE(w.toData(0.0), 2.0);
    // The window for data values, clamped and in order.
    const QPair<double, double> window = windowForValues(v, -160.0, 240.0);
    // Data from -2048 to 2047 spans 4095, so -160 lies at 1888 / 4095, about 0.461, and 240 at
    // about 0.559. Turning them back must give the same values.
    QVERIFY(std::abs(v.toData(window.first) + 160.0) < 1e-9);
    QVERIFY(std::abs(v.toData(window.second) - 240.0) < 1e-9);
    // Both values lie outside the data, and the window stops at its ends.
    QCOMPARE(windowForValues(v, -5000.0, 5000.0), qMakePair(0.0, 1.0));
}

void tst_VolumeFormats::windowValuesText_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<QString>("text");
    // -1024 + 0.216 * 4000 is -160 and -1024 + 0.316 * 4000 is 240. The text uses the real minus
    // sign, U+2212, not a hyphen.
    QTest::newRow("CT in HU") << -1024.0 << 4000.0 << "HU" << 0.216 << 0.316
                              << QStringLiteral("\u2212160 HU to 240 HU");
    QTest::newRow("8-bit, no unit") << 0.0 << 255.0 << "" << 0.0 << 1.0 << "0 to 255";
    // -1 + 0.25 * 2 is -0.5 and -1 + 0.5 * 2 is 0. Without a unit nothing follows the numbers.
    QTest::newRow("floats") << -1.0 << 2.0 << "" << 0.25 << 0.5 << "\u22120.5 to 0";
}

void tst_VolumeFormats::windowValuesText()
{
    // Filled by hand from the row, so the text is tested without any voxels or mapping.
    ValueMapping v;
    QFETCH(double, offset);
    QFETCH(double, scale);
    QFETCH(QString, unit);
    QFETCH(double, lower);
    QFETCH(double, upper);
    v.offset = offset;
    v.scale = scale;
    v.unit = unit;
    // The test method has the same name and hides the function, hence the leading colons.
    QTEST(::windowValuesText(v, lower, upper), "text");
}

// A core application is enough, as nothing here opens a window.
QTEST_GUILESS_MAIN(tst_VolumeFormats)
#include "tst_volumeformats.moc"
