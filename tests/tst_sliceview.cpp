// The slice views' pictures and values, without GL: a volume stored in any
// order of axes, by any format, shows its axial, coronal and sagittal slices
// the way Slicer shows them (the patient's right on the left; anterior, then
// superior up; anterior on the sagittal's left), each pixel the voxel there;
// the readout gives the data values of the file.

#include "common/testpaths.h"
#include "common/volumefixture.h"
#include "renderer/sliceview.h"
#include "tools/formatwriters.h"
#include "volume/volumeloader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

using sliceview::Plane;

namespace {

// Samples along R, A and S: distinct, so that a swapped axis shows; 1, 1.5
// and 2 mm apart, so that a wrong spacing shows too.
constexpr int samples[3] = {7, 6, 5};
constexpr double spacing[3] = {1.0, 1.5, 2.0};

// A value for each place of the RAS grid (indices from the patient's left,
// posterior and inferior end), different for every place.
int valueAt(int r, int a, int s)
{
    return 1 + r + samples[0] * (a + samples[1] * s);
}

// The grid stored with voxel axis n pointing to the side code[n] names
// ("LAS", "LPS", "PIR"...), centred on the origin.
formatwriters::Volume stored(const QString &code)
{
    formatwriters::Volume v;
    int dims[3];
    WorldMatrix::Vector columns[3];
    WorldMatrix::Vector origin{0, 0, 0};
    int axisOf[3];
    bool reversed[3];
    for (int n = 0; n < 3; ++n) {
        const int at = QStringLiteral("RLAPSI").indexOf(code.at(n));
        const int w = at / 2;
        const double sign = at % 2 == 0 ? 1.0 : -1.0;
        axisOf[n] = w;
        reversed[n] = sign < 0;
        dims[n] = samples[w];
        columns[n] = {0, 0, 0};
        columns[n][size_t(w)] = sign * spacing[w];
        origin[size_t(w)] = -sign * (samples[w] - 1) * spacing[w] / 2.0;
        v.spacing[n] = spacing[w];
    }
    v.world = WorldMatrix::fromColumns(columns[0], columns[1], columns[2], origin);
    v.width = dims[0];
    v.height = dims[1];
    v.depth = dims[2];
    for (int k = 0; k < dims[2]; ++k) {
        for (int j = 0; j < dims[1]; ++j) {
            for (int i = 0; i < dims[0]; ++i) {
                const int index[3] = {i, j, k};
                int ras[3];
                for (int n = 0; n < 3; ++n)
                    ras[axisOf[n]] = reversed[n] ? dims[n] - 1 - index[n] : index[n];
                v.voxels.append(char(valueAt(ras[0], ras[1], ras[2])));
            }
        }
    }
    return v;
}

enum class Format
{
    Nifti,
    Dicom,
    Nrrd
};

VolumeMetaData read(const QString &path, QByteArray &voxels)
{
    VolumeLoader loader;
    VolumeMetaData meta{};
    if (!loader.readHeader(path, meta))
        return meta;
    voxels = loader.read(meta);
    return meta;
}

// What a slice view shows at (column, row) of a slice, in RAS grid indices
// (from the left, posterior, inferior end), as Slicer lays its views out.
void expectedPlace(Plane plane, int column, int row, int slice, int ras[3])
{
    switch (plane) {
    case Plane::Axial: // R on the left, A up
        ras[0] = samples[0] - 1 - column;
        ras[1] = samples[1] - 1 - row;
        ras[2] = slice;
        break;
    case Plane::Coronal: // R on the left, S up
        ras[0] = samples[0] - 1 - column;
        ras[1] = slice;
        ras[2] = samples[2] - 1 - row;
        break;
    case Plane::Sagittal: // A on the left, S up
        ras[0] = slice;
        ras[1] = samples[1] - 1 - column;
        ras[2] = samples[2] - 1 - row;
        break;
    }
}

} // namespace

class tst_SliceView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void eachViewShowsTheWorldAsSlicerDoes_data();
    void eachViewShowsTheWorldAsSlicerDoes();
    void volumeWithoutOrientationShowsItsAxes();
    void turnedVolumeIsResampled();
    void windowAndColourMap();
    void readoutGivesTheFilesValues();
    void sameVoxelsAsNibabelAndPydicom_data();
    void sameVoxelsAsNibabelAndPydicom();
    void steppingStaysInTheVolume();
    void pictureKeepsThePhysicalProportions();
    void planeOutlinesInTheCube();

private:
    // nibabel's and pydicom's reading of the files the rows name, read once.
    void readIndependently();
    static QStringList independentRows();
    QString independentPath(const QString &row) const;

    QTemporaryDir m_dir;
    bool m_independentDone = false;
    QString m_independentSkip;
    QHash<QString, QStringList> m_independent; // path: its lines
};

void tst_SliceView::eachViewShowsTheWorldAsSlicerDoes_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("code");
    QTest::newRow("NIfTI LAS") << int(Format::Nifti) << "LAS";
    QTest::newRow("NIfTI RAS") << int(Format::Nifti) << "RAS";
    QTest::newRow("NIfTI PIR (a sagittal acquisition)") << int(Format::Nifti) << "PIR";
    QTest::newRow("DICOM LPS") << int(Format::Dicom) << "LPS";
    QTest::newRow("DICOM LIP (coronal slices)") << int(Format::Dicom) << "LIP";
    QTest::newRow("NRRD RPI") << int(Format::Nrrd) << "RPI";
}

void tst_SliceView::eachViewShowsTheWorldAsSlicerDoes()
{
    QFETCH(int, format);
    QFETCH(QString, code);
    const formatwriters::Volume volume = stored(code);
    const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag())
                                            .replace(QLatin1Char(' '), QLatin1Char('_'))
                                            .remove(QLatin1Char('('))
                                            .remove(QLatin1Char(')')));
    QString path, error;
    bool written = false;
    switch (Format(format)) {
    case Format::Nifti:
        path = base + QStringLiteral(".nii");
        written = formatwriters::writeNifti(volume, path, false, &error);
        break;
    case Format::Dicom:
        path = base;
        written = formatwriters::writeDicomSeries(volume, path, QStringLiteral("1.2.3.9"), &error);
        break;
    case Format::Nrrd:
        path = base + QStringLiteral(".nrrd");
        written = formatwriters::writeNrrd(volume, path, false, &error);
        break;
    }
    QVERIFY2(written, qPrintable(error));
    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    QVERIFY(!voxels.isEmpty());
    QVERIFY(sliceview::hasOrientation(meta));

    for (Plane plane : sliceview::allPlanes) {
        const sliceview::Geometry g = sliceview::geometryOf(meta, plane);
        for (int slice = 0; slice < g.slices; ++slice) {
            // Grey through the whole range: level = stored value.
            const QImage picture = sliceview::render(meta, voxels, g, slice, 0.0f, 1.0f, "grey");
            for (int row = 0; row < picture.height(); ++row) {
                for (int column = 0; column < picture.width(); ++column) {
                    int ras[3] = {0, 0, 0};
                    expectedPlace(plane, column, row, slice, ras);
                    const int expected = valueAt(ras[0], ras[1], ras[2]);
                    const int shown = qRed(picture.pixel(column, row));
                    if (shown != expected) {
                        QFAIL(qPrintable(QStringLiteral("%1 slice %2 pixel %3,%4: %5, not %6")
                                             .arg(sliceview::planeName(plane))
                                             .arg(slice)
                                             .arg(column)
                                             .arg(row)
                                             .arg(shown)
                                             .arg(expected)));
                    }
                }
            }
        }
        // The grid is the voxels': one pixel each, spaced as they are.
        const int across = plane == Plane::Sagittal ? 1 : 0;
        const int up = plane == Plane::Axial ? 1 : 2;
        const int normal = 3 - across - up;
        QCOMPARE(g.columns, samples[across]);
        QCOMPARE(g.rows, samples[up]);
        QCOMPARE(g.slices, samples[normal]);
        QCOMPARE(g.columnSpacing, spacing[across]);
        QCOMPARE(g.rowSpacing, spacing[up]);
        QCOMPARE(g.sliceSpacing, spacing[normal]);
    }
}

void tst_SliceView::volumeWithoutOrientationShowsItsAxes()
{
    // A volume that does not say where it lies: i to the right, j down (as
    // an image's rows), k up in the coronal and sagittal views; no letters.
    VolumeFiles files;
    VolumeFiles::Options options;
    options.aspectX = 1.0f;
    options.aspectY = 2.0f;
    options.aspectZ = 3.0f;
    const int w = 4, h = 3, d = 2;
    const auto value = [](int x, int y, int z) { return 10 + x + 10 * y + 100 * z; };
    const QString path = files.write("axes", w, h, d, voxels8(w, h, d, value), options);
    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    QVERIFY(!sliceview::hasOrientation(meta));
    const sliceview::Geometry axial = sliceview::geometryOf(meta, Plane::Axial);
    QCOMPARE(axial.rowSpacing, 2.0);
    const QImage a = sliceview::render(meta, voxels, axial, 1, 0.0f, 1.0f, "grey");
    QCOMPARE(a.size(), QSize(w, h));
    QCOMPARE(qRed(a.pixel(3, 0)), value(3, 0, 1));
    QCOMPARE(qRed(a.pixel(0, 2)), value(0, 2, 1));
    const QImage coronal = sliceview::render(
        meta, voxels, sliceview::geometryOf(meta, Plane::Coronal), 2, 0.0f, 1.0f, "grey");
    QCOMPARE(coronal.size(), QSize(w, d));
    // Coronal slices run from the front (j = h - 1, "anterior" of LPS) back.
    QCOMPARE(qRed(coronal.pixel(1, 0)), value(1, 0, 1));
    QCOMPARE(qRed(coronal.pixel(1, 1)), value(1, 0, 0));
    const QImage sagittal = sliceview::render(
        meta, voxels, sliceview::geometryOf(meta, Plane::Sagittal), 0, 0.0f, 1.0f, "grey");
    QCOMPARE(sagittal.size(), QSize(h, d));
    QCOMPARE(qRed(sagittal.pixel(2, 0)), value(w - 1, 2, 1));
}

void tst_SliceView::turnedVolumeIsResampled()
{
    // A volume turned 30 degrees about S: the axial picture covers its
    // turned box at least as finely as its voxels, black where the box is
    // not, the voxels' value inside.
    VolumeFiles files;
    const int n = 10;
    const QString path =
        files.write("turned", n, n, n, voxels8(n, n, n, [](int, int, int) { return 200; }));
    QByteArray voxels;
    VolumeMetaData meta = read(path, voxels);
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    meta.world = WorldMatrix::fromColumns({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0});
    meta.oriented = true;
    const sliceview::Geometry g = sliceview::geometryOf(meta, Plane::Axial);
    const double side = n * (c + s); // the turned square's extent along x and y
    QCOMPARE(g.columns, int(std::ceil(side)));
    QVERIFY(std::fabs(g.width() - side) < 1e-9);
    const QImage picture = sliceview::render(meta, voxels, g, n / 2, 0.0f, 1.0f, "grey");
    QCOMPARE(qRed(picture.pixel(g.columns / 2, g.rows / 2)), 200);
    for (const QPoint &corner : {QPoint(0, 0), QPoint(g.columns - 1, 0), QPoint(0, g.rows - 1),
                                 QPoint(g.columns - 1, g.rows - 1)})
        QCOMPARE(qRed(picture.pixel(corner)), 0);
}

void tst_SliceView::windowAndColourMap()
{
    VolumeFiles files;
    const int w = 16;
    const QString path =
        files.write("ramp", w, 1, 1, voxels8(w, 1, 1, [](int x, int, int) { return x * 17; }));
    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    const sliceview::Geometry g = sliceview::geometryOf(meta, Plane::Axial);
    // Below the window black, above it white, linear in between.
    const float lower = 0.2f, upper = 0.6f;
    const QImage grey = sliceview::render(meta, voxels, g, 0, lower, upper, "grey");
    for (int x = 0; x < w; ++x) {
        const double t = std::clamp((x * 17 / 255.0 - lower) / (upper - lower), 0.0, 1.0);
        // The axes without orientation: i runs to the right.
        QVERIFY2(std::abs(qRed(grey.pixel(x, 0)) - int(std::lround(t * 255))) <= 1,
                 qPrintable(QString::number(x)));
    }
    // A colour map spans the window as grey does.
    const QImage hot = sliceview::render(meta, voxels, g, 0, lower, upper, "hot");
    QCOMPARE(hot.pixel(0, 0), qRgb(0, 0, 0));
    QCOMPARE(hot.pixel(w - 1, 0), qRgb(255, 255, 255));
    QVERIFY(qRed(hot.pixel(6, 0)) > qBlue(hot.pixel(6, 0)));
}

void tst_SliceView::readoutGivesTheFilesValues()
{
    // A CT series stored as scanners do (signed, rescaled to HU): the
    // readout is the value in HU, whatever the loader mapped it onto.
    formatwriters::Volume v;
    v.width = 5;
    v.height = 4;
    v.depth = 3;
    v.type = VoxelType::Int16;
    v.slope = 1.0;
    v.intercept = -1024.0;
    const auto hu = [](int i, int j, int k) { return -1000 + 37 * i + 211 * j + 503 * k; };
    for (int k = 0; k < v.depth; ++k)
        for (int j = 0; j < v.height; ++j)
            for (int i = 0; i < v.width; ++i) {
                const qint16 s = qint16(hu(i, j, k) + 1024);
                v.voxels.append(reinterpret_cast<const char *>(&s), 2);
            }
    const QString folder = m_dir.filePath(QStringLiteral("ct"));
    QString error;
    QVERIFY2(formatwriters::writeDicomSeries(v, folder, QStringLiteral("1.2.3.10"), &error),
             qPrintable(error));
    QByteArray voxels;
    const VolumeMetaData meta = read(folder, voxels);
    QCOMPARE(meta.values.unit, QStringLiteral("HU"));
    for (const std::array<qint64, 3> &index :
         {std::array<qint64, 3>{0, 0, 0}, {4, 3, 2}, {2, 1, 1}, {3, 0, 2}}) {
        QCOMPARE(sliceview::valueAt(meta, voxels, index),
                 double(hu(int(index[0]), int(index[1]), int(index[2]))));
    }
    // The status line names the voxel, its place and its value (-249 HU).
    const WorldMatrix world = sliceview::worldOf(meta);
    const sliceview::Vector at = world.map({1, 1, 1});
    const QString line = sliceview::readout(meta, voxels, at);
    QVERIFY2(line.startsWith(QStringLiteral("Voxel 1, 1, 1 · R ")), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral(" mm · \u2212249 HU")), qPrintable(line));
    QCOMPARE(sliceview::valueText(-43.0, QStringLiteral("HU")), QStringLiteral("\u221243 HU"));
    QCOMPARE(sliceview::valueText(0.000123456789, QString()), QStringLiteral("0.000123457"));
    QCOMPARE(sliceview::valueText(12.5, QStringLiteral("mm")), QStringLiteral("12.5 mm"));
    // Outside the volume there is nothing to read.
    QVERIFY(sliceview::readout(meta, voxels, world.map({-1, 0, 0})).isEmpty());
    QVERIFY(!sliceview::voxelAt(meta, world.map({0, 0, 3})));
}

namespace {

// Where nibabel (NIfTI) or pydicom (DICOM) put voxels of files, and their
// values: one line "path<tab>x y z value" (RAS millimetres) for each of a few
// voxels spread over each volume. Index order is theirs; the points are
// compared. One interpreter for every file: each start costs a second.
const char independentReader[] = R"(
import sys, os
def read(path):
    def out(ras, value):
        print('%s\t%.6f %.6f %.6f %.6f' % (path, ras[0], ras[1], ras[2], value))
    if path.endswith('.nii') or path.endswith('.nii.gz'):
        import nibabel, numpy
        image = nibabel.load(path)
        data = numpy.asanyarray(image.dataobj, dtype=numpy.float64)
        while data.ndim > 3:
            data = data[..., 0]
        n = data.shape
        for f in (0.0, 0.3, 0.5, 0.8, 1.0):
            for g in (0.0, 0.6, 1.0):
                ijk = (round(f * (n[0] - 1)), round(g * (n[1] - 1)), round((1 - f) * (n[2] - 1)))
                out(image.affine.dot(list(ijk) + [1])[:3], data[ijk])
    else:
        import pydicom, numpy
        files = [path] if os.path.isfile(path) else [os.path.join(path, f) for f in sorted(os.listdir(path))]
        for name in files:
            d = pydicom.dcmread(name)
            row, col = numpy.array(d.ImageOrientationPatient[:3], float), numpy.array(d.ImageOrientationPatient[3:], float)
            dy, dx = (float(v) for v in d.PixelSpacing)
            origin = numpy.array(d.ImagePositionPatient, float)
            pixels = d.pixel_array.astype(numpy.float64) * float(getattr(d, 'RescaleSlope', 1)) + float(getattr(d, 'RescaleIntercept', 0))
            for f in (0.0, 0.4, 1.0):
                for g in (0.0, 0.7, 1.0):
                    i, j = round(f * (d.Columns - 1)), round(g * (d.Rows - 1))
                    lps = origin + i * dx * row + j * dy * col
                    out((-lps[0], -lps[1], lps[2]), pixels[j, i])
for path in sys.argv[1:]:
    read(path)
)";

const QString debianPython = QStringLiteral("/usr/bin/python3");

} // namespace

void tst_SliceView::sameVoxelsAsNibabelAndPydicom_data()
{
    QTest::addColumn<QString>("row");
    const QStringList tags = {"NIfTI LAS (nifticlib)",   "NIfTI PIR (nifticlib)",
                              "DICOM LPS series (GDCM)", "DICOM RIA series (GDCM)",
                              "shared anatomical.nii",   "shared example_nifti2.nii.gz",
                              "shared CT_small.dcm",     "shared MR_small.dcm"};
    const QStringList rows = independentRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::newRow(qPrintable(tags[i])) << rows[i];
}

void tst_SliceView::readIndependently()
{
    m_independentDone = true;
    QProcess probe;
    probe.start(debianPython, {QStringLiteral("-c"), QStringLiteral("import nibabel, pydicom")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        m_independentSkip = QStringLiteral("Debian's python3 with nibabel and pydicom is not "
                                           "installed (scripts/install-deps.sh installs them)");
        return;
    }
    // The files written here, by nifticlib and GDCM.
    QString error;
    for (const QString &code : {QStringLiteral("LAS"), QStringLiteral("PIR")}) {
        const QString path = m_dir.filePath(QStringLiteral("independent-%1.nii").arg(code));
        if (!formatwriters::writeNifti(stored(code), path, false, &error))
            qWarning("%s", qPrintable(error));
    }
    for (const QString &code : {QStringLiteral("LPS"), QStringLiteral("RIA")}) {
        const QString path = m_dir.filePath(QStringLiteral("independent-%1").arg(code));
        if (!formatwriters::writeDicomSeries(
                stored(code), path, QStringLiteral("1.2.3.11.") + QString::number(qHash(code)),
                &error))
            qWarning("%s", qPrintable(error));
    }
    QStringList paths;
    for (const QString &row : independentRows())
        paths << independentPath(row);
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                               [](const QString &p) { return !QFileInfo::exists(p); }),
                paths.end());
    QProcess reader;
    reader.start(debianPython,
                 QStringList{QStringLiteral("-c"), QLatin1String(independentReader)} + paths);
    if (!reader.waitForFinished(300000) || reader.exitCode() != 0) {
        qWarning("%s", reader.readAllStandardError().constData());
        return;
    }
    const QStringList lines = QString::fromUtf8(reader.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        m_independent[line.section(QLatin1Char('\t'), 0, 0)] << line.section(QLatin1Char('\t'), 1);
}

QStringList tst_SliceView::independentRows()
{
    return {QStringLiteral("LAS.nii"),
            QStringLiteral("PIR.nii"),
            QStringLiteral("LPS"),
            QStringLiteral("RIA"),
            QStringLiteral("formats/anatomical.nii"),
            QStringLiteral("formats/example_nifti2.nii.gz"),
            QStringLiteral("formats/CT_small.dcm"),
            QStringLiteral("formats/MR_small.dcm")};
}

QString tst_SliceView::independentPath(const QString &row) const
{
    // "LAS.nii": written here; "formats/…": under ../shared.
    if (row.contains(QLatin1Char('/')))
        return QDir(testpaths::sourceDir()).absoluteFilePath(QStringLiteral("../shared/") + row);
    return m_dir.filePath(QStringLiteral("independent-") + row);
}

void tst_SliceView::sameVoxelsAsNibabelAndPydicom()
{
    // Each voxel nibabel or pydicom places at a point is the voxel there
    // here too, with the same value: orientation and values as other
    // programs read the same file.
    QFETCH(QString, row);
    if (!m_independentDone)
        readIndependently();
    if (!m_independentSkip.isEmpty())
        QSKIP(qPrintable(m_independentSkip));
    const QString path = independentPath(row);
    if (!QFileInfo::exists(path))
        QSKIP(qPrintable(QStringLiteral("%1 is not there (../shared is absent)").arg(path)));
    const QStringList lines = m_independent.value(path);
    QVERIFY2(lines.size() >= 3, qPrintable(path));

    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    QVERIFY(!voxels.isEmpty());
    QVERIFY(sliceview::hasOrientation(meta));
    const WorldMatrix world = sliceview::worldOf(meta);
    for (const QString &line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        QCOMPARE(f.size(), 4);
        const sliceview::Vector ras{f[0].toDouble(), f[1].toDouble(), f[2].toDouble()};
        const std::optional<std::array<qint64, 3>> voxel = sliceview::voxelAt(meta, ras);
        QVERIFY2(voxel, qPrintable(line));
        const sliceview::Vector here =
            world.map({double((*voxel)[0]), double((*voxel)[1]), double((*voxel)[2])});
        QVERIFY2(sliceview::distance(here, ras) < 1e-3, qPrintable(line));
        const double value = sliceview::valueAt(meta, voxels, *voxel);
        // Float files may lose their last bits on the way onto 16 bits.
        const double expected = f[3].toDouble();
        QVERIFY2(std::fabs(value - expected) <= 1e-6 * std::max(1.0, std::fabs(expected)) ||
                     (meta.fileType == VoxelType::Float32 &&
                      std::fabs(value - expected) <= 1e-4 * std::fabs(meta.values.scale)),
                 qPrintable(QStringLiteral("%1: %2").arg(line).arg(value)));
    }
}

void tst_SliceView::steppingStaysInTheVolume()
{
    formatwriters::Volume v = stored(QStringLiteral("LAS"));
    const QString path = m_dir.filePath(QStringLiteral("step.nii"));
    QString error;
    QVERIFY2(formatwriters::writeNifti(v, path, false, &error), qPrintable(error));
    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    const sliceview::Geometry g = sliceview::geometryOf(meta, Plane::Axial);
    sliceview::Vector p = sliceview::centreOf(meta);
    const int middle = sliceview::sliceAt(g, p);
    QCOMPARE(middle, samples[2] / 2);
    // A slice up is 2 mm superior; many more stop at the last slice.
    sliceview::Vector up = sliceview::stepped(g, p, 0, 0, 1);
    QCOMPARE(up[2] - p[2], 2.0);
    QCOMPARE(sliceview::sliceAt(g, up), middle + 1);
    up = sliceview::stepped(g, p, 0, 0, 100);
    QCOMPARE(sliceview::sliceAt(g, up), samples[2] - 1);
    QVERIFY(sliceview::voxelAt(meta, up));
    // Right on the picture is the patient's left (RAS x down); down is
    // posterior.
    const sliceview::Vector moved = sliceview::stepped(g, p, 1, 1, 0);
    QCOMPARE(moved[0] - p[0], -1.0);
    QCOMPARE(moved[1] - p[1], -1.5);
    // A point's pixel and back.
    const QPointF pixel = sliceview::pixelOf(g, moved);
    const sliceview::Vector back = sliceview::worldAt(g, pixel, moved);
    QVERIFY(sliceview::distance(back, moved) < 1e-9);
}

void tst_SliceView::pictureKeepsThePhysicalProportions()
{
    sliceview::Geometry g;
    g.columns = 100;
    g.rows = 50;
    g.columnSpacing = 0.5;
    g.rowSpacing = 2.0; // 50 mm by 100 mm: twice as high as wide
    const QRectF wide = sliceview::pictureRect(g, QRectF(0, 0, 400, 100));
    QCOMPARE(wide, QRectF(175, 0, 50, 100));
    const QRectF tall = sliceview::pictureRect(g, QRectF(10, 10, 100, 400));
    QCOMPARE(tall, QRectF(10, 110, 100, 200));
}

void tst_SliceView::planeOutlinesInTheCube()
{
    // RAS: i along R, j along A, k along S; the cube's x runs along i, y
    // along k and z against j.
    formatwriters::Volume v = stored(QStringLiteral("RAS"));
    const QString path = m_dir.filePath(QStringLiteral("outline.nii"));
    QString error;
    QVERIFY2(formatwriters::writeNifti(v, path, false, &error), qPrintable(error));
    QByteArray voxels;
    const VolumeMetaData meta = read(path, voxels);
    // The lowest axial slice's centre: 0.5 of a slice above the cube's bottom.
    sliceview::Vector p = sliceview::centreOf(meta);
    p[2] = -(samples[2] - 1) * spacing[2] / 2.0;
    const QVector<QVector3D> axial = sliceview::planeOutline(meta, Plane::Axial, p);
    QCOMPARE(axial.size(), 4);
    for (const QVector3D &corner : axial) {
        QVERIFY(qFuzzyCompare(corner.y() + 1.0f, -0.5f + 0.5f / samples[2] + 1.0f));
        QVERIFY(qFuzzyCompare(std::fabs(corner.x()), 0.5f));
        QVERIFY(qFuzzyCompare(std::fabs(corner.z()), 0.5f));
    }
    // A sagittal plane through the centre halves the cube along x.
    for (const QVector3D &corner :
         sliceview::planeOutline(meta, Plane::Sagittal, sliceview::centreOf(meta)))
        QVERIFY(std::fabs(corner.x()) < 1e-6f);
    // Beyond the volume there is no outline.
    p[2] = 100.0;
    QVERIFY(sliceview::planeOutline(meta, Plane::Axial, p).isEmpty());
}

QTEST_GUILESS_MAIN(tst_SliceView)
#include "tst_sliceview.moc"
