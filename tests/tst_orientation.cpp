// Volumes shown the right way round: one phantom (a cube on the patient's
// right, a nose in front, a ball on top) stored in every order and format
// gives one picture in each standard view, and the world matrix each reader
// finds is the one the writer (nifticlib, teem, GDCM, MetaImage as ITK
// writes it) was given.

#include "common/gltestcontext.h"
#include "common/imagecompare.h"
#include "renderer/orientationmarks.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "tools/formatwriters.h"
#include "volume/volumeloader.h"
#include "window/offscreenrenderer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <tuple>

namespace {

constexpr double pi = 3.14159265358979323846;

// The phantom in RAS millimetres, about the origin.
int phantomValue(double r, double a, double s)
{
    if (std::hypot(r, a, s - 6.0) <= 3.5)
        return 230; // a ball on top
    if (r >= 5.0 && r <= 10.0 && std::fabs(a) <= 3.0 && std::fabs(s) <= 3.0)
        return 160; // a cube on the patient's right
    if (a >= 6.0 && a <= 9.5 && std::fabs(r) <= 1.5 && s >= -2.0 && s <= 1.0)
        return 120; // a nose in front
    if ((r * r) / 81.0 + (a * a) / 64.0 + (s * s) / 64.0 <= 1.0)
        return 70;
    return 0;
}

// Samples along R, A and S, and their spacing: distinct, so that a swapped
// axis shows.
constexpr int samples[3] = {24, 20, 10};
constexpr double spacing[3] = {1.0, 1.0, 2.0};

// The phantom stored with voxel axis a pointing to the side code[a] names
// ("RAS", "LPI", "PIR"...), its grid centred on the origin; turned by
// degrees about the superior axis.
formatwriters::Volume phantom(const QString &code, double degrees = 0.0)
{
    formatwriters::Volume v;
    int dims[3];
    WorldMatrix::Vector columns[3];
    WorldMatrix::Vector origin{0, 0, 0};
    for (int a = 0; a < 3; ++a) {
        const int at = QStringLiteral("RLAPSI").indexOf(code.at(a));
        const int w = at / 2;
        const double sign = at % 2 == 0 ? 1.0 : -1.0;
        dims[a] = samples[w];
        columns[a] = {0, 0, 0};
        columns[a][size_t(w)] = sign * spacing[w];
        origin[size_t(w)] = -sign * (samples[w] - 1) * spacing[w] / 2.0;
        v.spacing[a] = spacing[w];
    }
    WorldMatrix grid = WorldMatrix::fromColumns(columns[0], columns[1], columns[2], origin);
    v.width = dims[0];
    v.height = dims[1];
    v.depth = dims[2];
    v.voxels.resize(dims[0] * dims[1] * dims[2]);
    int n = 0;
    for (int k = 0; k < dims[2]; ++k) {
        for (int j = 0; j < dims[1]; ++j) {
            for (int i = 0; i < dims[0]; ++i) {
                const WorldMatrix::Vector p = grid.map({double(i), double(j), double(k)});
                v.voxels[n++] = char(phantomValue(p[0], p[1], p[2]));
            }
        }
    }
    // Turning the grid about S turns the phantom with it.
    const double c = std::cos(degrees * pi / 180.0), s = std::sin(degrees * pi / 180.0);
    WorldMatrix turned = grid;
    for (int col = 0; col < 4; ++col) {
        const double x = grid.m[0][size_t(col)], y = grid.m[1][size_t(col)];
        turned.m[0][size_t(col)] = c * x - s * y;
        turned.m[1][size_t(col)] = s * x + c * y;
    }
    v.world = turned;
    return v;
}

// Letters and marker off: a picture of the volume alone.
void hideOrientationMarks(VolumeRenderer &r)
{
    ViewState s = r.viewState();
    s.setOrientationLabels(false);
    s.setOrientationMarker(false);
    r.setViewState(s);
}

enum class Format
{
    Nifti,
    Nrrd,
    MetaImage,
    Dicom
};

} // namespace

class tst_Orientation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headersThatDoNotMakeAMatrix_data();
    void headersThatDoNotMakeAMatrix();
    void niftiFormsByTheStandardsRule();
    void sameWorldSamePicture_data();
    void sameWorldSamePicture();
    void patientRightWhereTheViewPutsIt_data();
    void patientRightWhereTheViewPutsIt();
    void lettersAndMarkerOnThePicture();
    void mislabelledFileDiffers();
    void obliqueVolumeTurnsWithItsMatrix();

private:
    QString write(const QString &name, Format format, const formatwriters::Volume &v);
    // The picture of a file from each standard view (rotation offset by
    // turn degrees about the vertical, and the light with it).
    // marks: with the orientation letters and marker.
    QVector<QImage> pictures(const QString &file, float turn = 0.0f, bool marks = true);

    QTemporaryDir m_dir;
    QVector<QImage> m_reference;
};

void tst_Orientation::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    QVERIFY(m_dir.isValid());
    m_reference = pictures(write(QStringLiteral("reference"), Format::Nifti, phantom("RAS")));
    QCOMPARE(m_reference.size(), 6);
}

QString tst_Orientation::write(const QString &name, Format format, const formatwriters::Volume &v)
{
    const QString base = m_dir.filePath(name);
    QString error;
    bool ok = false;
    QString path;
    switch (format) {
    case Format::Nifti:
        path = base + QStringLiteral(".nii");
        ok = formatwriters::writeNifti(v, path, false, &error);
        break;
    case Format::Nrrd:
        path = base + QStringLiteral(".nrrd");
        ok = formatwriters::writeNrrd(v, path, false, &error);
        break;
    case Format::MetaImage:
        path = base + QStringLiteral(".mha");
        ok = formatwriters::writeMetaImage(v, path, false, false, &error);
        break;
    case Format::Dicom:
        path = base;
        ok = formatwriters::writeDicomSeries(v, path, QStringLiteral("1.2.3.4.%1").arg(qHash(name)),
                                             &error);
        break;
    }
    if (!ok)
        qWarning("%s", qPrintable(error));
    return path;
}

QVector<QImage> tst_Orientation::pictures(const QString &file, float turn, bool marks)
{
    OffscreenRenderer f;
    QString error;
    if (!f.initialize(QSize(96, 96), &error) || !f.loadVolume(file)) {
        qWarning("%s: %s", qPrintable(file), qPrintable(error));
        return {};
    }
    VolumeRenderer &r = *f.renderer();
    r.setApplyDOF(false);
    if (!marks)
        hideOrientationMarks(r);
    QVector<QImage> images;
    for (const StandardViewRow &row : standardViews()) {
        r.setRotation(row.xRotation, row.yRotation + turn);
        // The light is fixed in the display space: turned with the volume.
        r.setLightParameters(r.viewState().lightAzimuth() - turn, r.viewState().lightAngle());
        f.renderFrame();
        images << f.image();
        r.setLightParameters(r.viewState().lightAzimuth() + turn, r.viewState().lightAngle());
    }
    return images;
}

void tst_Orientation::headersThatDoNotMakeAMatrix_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("header"); // voxels (8 bytes, 2x2x2) follow
    QTest::addColumn<QString>("code");      // the orientation read, "" for none
    QTest::addColumn<QString>("note");      // what the notes say, "" for nothing
    const QByteArray nrrd = "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 2 2 2\nencoding: raw\n";
    const QByteArray mha = "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\n"
                           "ElementType = MET_UCHAR\n";
    QTest::newRow("NRRD in LPS")
        << "nrrd"
        << nrrd + "space: left-posterior-superior\n"
                  "space directions: (1,0,0) (0,1,0) (0,0,2)\nspace origin: (1,2,3)\n\n"
        << "LPS"
        << "";
    QTest::newRow("NRRD in scanner space: taken as RAS, said")
        << "nrrd" << nrrd + "space: scanner-xyz\nspace directions: (0,1,0) (1,0,0) (0,0,1)\n\n"
        << "ARS"
        << "is not anatomical";
    QTest::newRow("NRRD in a space it does not define")
        << "nrrd" << nrrd + "space: banana\nspace directions: (1,0,0) (0,1,0) (0,0,1)\n\n"
        << ""
        << "is not a space NRRD defines";
    QTest::newRow("NRRD with a space but no directions")
        << "nrrd" << nrrd + "space: RAS\nspacings: 1 1 1\n\n"
        << ""
        << "no space directions";
    QTest::newRow("NRRD with directions in one plane")
        << "nrrd" << nrrd + "space: RAS\nspace directions: (1,0,0) (0,1,0) (1,1,0)\n\n"
        << ""
        << "do not make a usable matrix";
    QTest::newRow("NRRD with spacings only") << "nrrd" << nrrd + "spacings: 1 2 3\n\n"
                                             << ""
                                             << "";
    QTest::newRow("MetaImage: AnatomicalOrientation alone names where axes come from")
        << "mha" << mha + "AnatomicalOrientation = RAI\nElementDataFile = LOCAL\n"
        << "LPS"
        << "";
    QTest::newRow("MetaImage: ITK's unknown orientation")
        << "mha" << mha + "AnatomicalOrientation = ???\nElementDataFile = LOCAL\n"
        << ""
        << "";
    QTest::newRow("MetaImage: a matrix of eight numbers")
        << "mha" << mha + "TransformMatrix = 1 0 0 0 1 0 0 0\nElementDataFile = LOCAL\n"
        << ""
        << "is not 9 numbers";
    QTest::newRow("MetaImage: a matrix that is not a rotation")
        << "mha" << mha + "TransformMatrix = 1 0 0 1 0 0 0 0 1\nElementDataFile = LOCAL\n"
        << ""
        << "not a usable rotation";
    QTest::newRow("MetaImage: a matrix wins over the letters")
        << "mha"
        << mha + "TransformMatrix = -1 0 0 0 -1 0 0 0 1\nAnatomicalOrientation = RAI\n"
                 "ElementDataFile = LOCAL\n"
        << "RAS"
        << "";
    QTest::newRow("MetaImage without orientation") << "mha" << mha + "ElementDataFile = LOCAL\n"
                                                   << ""
                                                   << "";
}

void tst_Orientation::headersThatDoNotMakeAMatrix()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, header);
    const QString path = m_dir.filePath(QStringLiteral("header.") + suffix);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(header + QByteArray(8, '\1'));
    file.close();
    VolumeMetaData m{};
    QString reason;
    QVERIFY2(VolumeLoader().readHeader(path, m, &reason), qPrintable(reason));
    QFETCH(QString, code);
    QCOMPARE(m.oriented, !code.isEmpty());
    if (m.oriented)
        QCOMPARE(orientationCode(m.world), code);
    QFETCH(QString, note);
    const QString notes = m.notes.join(QLatin1Char('\n'));
    QVERIFY2(note.isEmpty() ? notes.isEmpty() : notes.contains(note), qPrintable(notes));
}

void tst_Orientation::niftiFormsByTheStandardsRule()
{
    // The sform when its code is set, else the qform, else none; a form
    // that is not a matrix is passed over, with a note.
    formatwriters::Volume v = phantom(QStringLiteral("LAS"));
    const QString file = write(QStringLiteral("forms"), Format::Nifti, v);
    QFile nii(file);
    QVERIFY(nii.open(QIODevice::ReadWrite));
    QByteArray bytes = nii.readAll();
    const auto read = [&] {
        nii.seek(0);
        nii.write(bytes);
        nii.flush();
        VolumeMetaData m{};
        QString reason;
        const bool ok = VolumeLoader().readHeader(file, m, &reason);
        return std::make_pair(ok, m);
    };
    // sform rows zeroed (code still 2): the qform gives the same matrix.
    std::fill(bytes.begin() + 280, bytes.begin() + 328, '\0');
    auto [ok, m] = read();
    QVERIFY(ok && m.oriented);
    QCOMPARE(orientationCode(m.world), QStringLiteral("LAS"));
    QVERIFY(m.notes.join(' ').contains(QLatin1String("sform is not a usable matrix")));
    // Neither code set: along the axes, as an Analyze file.
    for (int at = 252; at < 256; ++at)
        bytes[at] = '\0'; // qform_code, sform_code
    std::tie(ok, m) = read();
    QVERIFY(ok && !m.oriented);
}

void tst_Orientation::sameWorldSamePicture_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("sform");
    QTest::addColumn<bool>("qform");
    QTest::addColumn<bool>("ras"); // NRRD's space
    const auto row = [](const char *name, Format f, const char *code, bool sform = true,
                        bool qform = true, bool ras = false) {
        QTest::newRow(name) << int(f) << QString::fromLatin1(code) << sform << qform << ras;
    };
    row("NIfTI LAS, sform only (as the MNI template)", Format::Nifti, "LAS", true, false);
    row("NIfTI RAI, qform only", Format::Nifti, "RAI", false, true);
    row("NIfTI PIR: axes permuted", Format::Nifti, "PIR");
    row("NRRD LPS", Format::Nrrd, "LPS");
    row("NRRD in RAS space, ASL", Format::Nrrd, "ASL", true, true, true);
    row("MetaImage LPI", Format::MetaImage, "LPI");
    row("DICOM LPS, slices upwards", Format::Dicom, "LPS");
    row("DICOM LPI, slices downwards", Format::Dicom, "LPI");
    row("DICOM sagittal PIL", Format::Dicom, "PIL");
}

void tst_Orientation::sameWorldSamePicture()
{
    QFETCH(int, format);
    QFETCH(QString, code);
    formatwriters::Volume v = phantom(code);
    QFETCH(bool, sform);
    QFETCH(bool, qform);
    QFETCH(bool, ras);
    v.niftiSform = sform;
    v.niftiQform = qform;
    v.nrrdRas = ras;
    const QString file = write(QString::fromLatin1(QTest::currentDataTag())
                                       .left(12)
                                       .simplified()
                                       .replace(QLatin1Char(' '), QLatin1Char('_')) +
                                   code,
                               Format(format), v);

    // The matrix the reader finds is the one written, in RAS.
    VolumeMetaData m{};
    QString reason;
    QVERIFY2(VolumeLoader().readHeader(file, m, &reason), qPrintable(reason));
    QVERIFY(m.oriented);
    // DICOM's slices are sorted along the normal: a series stored downwards
    // is read upwards, its last slice first.
    WorldMatrix expected = *v.world;
    const WorldMatrix::Vector read = m.world.column(2), written = expected.column(2);
    if (Format(format) == Format::Dicom &&
        read[0] * written[0] + read[1] * written[1] + read[2] * written[2] < 0.0) {
        const WorldMatrix::Vector last = expected.map({0.0, 0.0, double(v.depth - 1)});
        for (size_t r = 0; r < 3; ++r) {
            expected.m[r][2] = -expected.m[r][2];
            expected.m[r][3] = last[r];
        }
    }
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 4; ++c)
            QVERIFY2(std::fabs(m.world.m[r][c] - expected.m[r][c]) < 1e-4,
                     qPrintable(QStringLiteral("(%1, %2): %3, expected %4")
                                    .arg(r)
                                    .arg(c)
                                    .arg(m.world.m[r][c])
                                    .arg(expected.m[r][c])));
    }
    QCOMPARE(orientationCode(m.world), orientationCode(expected));

    const QVector<QImage> images = pictures(file);
    QCOMPARE(images.size(), m_reference.size());
    for (int i = 0; i < images.size(); ++i)
        QVERIFY2(maxDifference(images[i], m_reference[i]) <= 1, standardViews()[i].name);
}

void tst_Orientation::patientRightWhereTheViewPutsIt_data()
{
    QTest::addColumn<int>("view");
    QTest::addColumn<bool>("onTheLeft");
    QTest::newRow("anterior: facing the patient") << int(StandardView::Anterior) << true;
    QTest::newRow("posterior") << int(StandardView::Posterior) << false;
    QTest::newRow("superior: from above, the nose up") << int(StandardView::Superior) << false;
    QTest::newRow("inferior: from the feet, as axial slices")
        << int(StandardView::Inferior) << true;
}

void tst_Orientation::patientRightWhereTheViewPutsIt()
{
    // Only the cube (160) and the ball (230) within the window: the cube is
    // the patient's right, the ball is centred.
    OffscreenRenderer f;
    QString error;
    QVERIFY2(f.initialize(QSize(96, 96), &error), qPrintable(error));
    QVERIFY(f.loadVolume(write(QStringLiteral("window"), Format::Nifti, phantom("LPS"))));
    VolumeRenderer &r = *f.renderer();
    r.setApplyDOF(false);
    r.setRenderBoundingBox(false);
    hideOrientationMarks(r);
    r.setLowerWindowLimit(140.0f / 255.0f);
    r.setUpperWindowLimit(150.0f / 255.0f);
    QFETCH(int, view);
    showStandardView(r, StandardView(view));
    f.renderFrame();
    const QImage image = f.image();
    const QRgb background = image.pixel(0, 0);
    // The ball covers the middle; the cube lies 5 to 10 mm to one side of it.
    int left = 0, right = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == background)
                continue;
            if (x < 38)
                ++left;
            else if (x > 58)
                ++right;
        }
    }
    QFETCH(bool, onTheLeft);
    QVERIFY2(
        onTheLeft ? left > 20 && right == 0 : right > 20 && left == 0,
        qPrintable(QStringLiteral("%1 pixels on the left, %2 on the right").arg(left).arg(right)));
}

void tst_Orientation::lettersAndMarkerOnThePicture()
{
    const QSize size(200, 200);
    OffscreenRenderer f;
    QString error;
    QVERIFY2(f.initialize(size, &error), qPrintable(error));
    QVERIFY(f.loadVolume(write(QStringLiteral("letters"), Format::Nifti, phantom("LAS"))));
    VolumeRenderer &r = *f.renderer();
    r.setApplyDOF(false);
    f.renderFrame();
    const QImage image = f.image();
    const auto near = [&image](const QPointF &p, QRgb colour) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (image.pixel(int(p.x()) + dx, int(p.y()) + dy) == colour)
                    return true;
            }
        }
        return false;
    };
    // Facing the patient, whose right (the cube's side) is on the left: an
    // R at the middle of the left edge, every stroke of it.
    const QRgb letter = qRgb(255, 255, 204);
    const double h = orientationmarks::letterHeight(size);
    for (const QLineF &stroke :
         orientationmarks::letterStrokes(QLatin1Char('R'), QPointF(0.5 * h + 4.0, 100.0), h))
        QVERIFY(near(stroke.center(), letter));
    // The marker's R axis (red) points left from its corner.
    int redLeft = 0, redRight = 0;
    const double corner = orientationmarks::markerOrigin(size).x();
    for (int y = 100; y < 200; ++y) {
        for (int x = 0; x < 100; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 100 && qBlue(p) < 100)
                ++(x < corner ? redLeft : redRight);
        }
    }
    QVERIFY2(redLeft > 5 && redRight == 0,
             qPrintable(QStringLiteral("%1 %2").arg(redLeft).arg(redRight)));

    // Switched off, and for a volume whose file tells no orientation, none.
    const auto lettered = [&f, letter] {
        f.renderFrame();
        const QImage shown = f.image();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == letter)
                    return true;
            }
        }
        return false;
    };
    hideOrientationMarks(r);
    QVERIFY(!lettered());
    r.setViewState([&r] {
        ViewState s = r.viewState();
        s.setOrientationLabels(true);
        return s;
    }());
    QVERIFY(lettered());
    formatwriters::Volume plain = phantom("LAS");
    plain.niftiSform = plain.niftiQform = false;
    QVERIFY(f.loadVolume(write(QStringLiteral("plain"), Format::Nifti, plain)));
    QVERIFY(!lettered());
}

void tst_Orientation::mislabelledFileDiffers()
{
    // Stored LAS, but the sform says RAS (its x column's sign lost): the
    // phantom's right side is drawn on its left.
    formatwriters::Volume v = phantom(QStringLiteral("LAS"));
    for (double &x : v.world->m[0])
        x = -x;
    const QVector<QImage> images = pictures(write(QStringLiteral("mislabelled"), Format::Nifti, v));
    QCOMPARE(images.size(), 6);
    QVERIFY(maxDifference(images[int(StandardView::Anterior)],
                          m_reference[int(StandardView::Anterior)]) > 40);
}

void tst_Orientation::obliqueVolumeTurnsWithItsMatrix()
{
    // Turned 30 degrees about S in its matrix, the phantom looks as the
    // upright one does from a camera turned the same way (the marker, which
    // turns with the camera, left out).
    const QVector<QImage> oblique = pictures(
        write(QStringLiteral("oblique"), Format::Dicom, phantom("LPS", 30.0)), 0.0f, false);
    const QVector<QImage> turned =
        pictures(write(QStringLiteral("upright"), Format::Nifti, phantom("RAS")), 30.0f, false);
    QCOMPARE(oblique.size(), 6);
    QCOMPARE(turned.size(), 6);
    for (int i = 0; i < 6; ++i)
        QVERIFY2(percentileDifference(oblique[i], turned[i], 0.999) <= 2, standardViews()[i].name);
}

QTEST_MAIN(tst_Orientation)
#include "tst_orientation.moc"
