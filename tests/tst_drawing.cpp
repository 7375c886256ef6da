#include "common/gltestcontext.h"
#include "common/imagecompare.h"
#include "common/logcapture.h"
#include "common/volumefixture.h"
#include "renderer/cropbox.h"
#include "renderer/plainpass.h"
#include "renderer/rendermath.h"
#include "renderer/volumerenderer_p.h"
#include "tools/samplevolumes.h"
#include "window/offscreenrenderer.h"

#include "volume/volumelevels.h"
#include <QOpenGLFramebufferObject>

#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

// Frames drawn off screen into small images and read back.
class tst_Drawing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyFrame();
    void backgroundStaysExact_data();
    void backgroundStaysExact();
    void sliceCounts_data();
    void sliceCounts();
    void window_data();
    void window();
    void analyticComposite_data();
    void analyticComposite();
    void depthOfFieldWithoutBlurMatchesPlain_data();
    void depthOfFieldWithoutBlurMatchesPlain();
    void blurFollowsDistanceFromFocalPlane();
    void boundingBox();
    void backEdgesShowThroughTheVolume();
    void lightLine();
    void fixedSlicingMatrix();
    void sliceRing();
    void limitedBlurChangesNoPixel_data();
    void limitedBlurChangesNoPixel();
    void nearBlursMatchFilteredTaps_data();
    void nearBlursMatchFilteredTaps();
    void blurRunsMatchSliceBySlice_data();
    void blurRunsMatchSliceBySlice();
    void hiddenBackHalfChangesNoPicture_data();
    void hiddenBackHalfChangesNoPicture();
    void proportions_data();
    void proportions();
    void unitCubeIsTheSameEitherWay();
    void thinVolumesShowBoxAndVoxels_data();
    void thinVolumesShowBoxAndVoxels();
    void longVoxelsShadeAsTheirShape();
    void cropKeepsExactlyTheBox();
    void cropLetsNothingOutsideBlendIn();
    void clipPlaneOpensTheVolumeAtTheFocalPlane();
    void previewFrames_data();
    void previewFrames();
    void frontToBackMatchesReference_data();
    void frontToBackMatchesReference();
    void earlyTerminationCutsOnlyOpaquePixels_data();
    void earlyTerminationCutsOnlyOpaquePixels();
    void withoutCompositingImages();
    void framesInStepsEqualWholeFrames_data();
    void framesInStepsEqualWholeFrames();
    void skippingEmptySpaceChangesNoPicture_data();
    void skippingEmptySpaceChangesNoPicture();
    void jumpingOverUnseenCellsChangesNoPicture_data();
    void jumpingOverUnseenCellsChangesNoPicture();
    void marchingTakesTheSlicesSamples_data();
    void marchingTakesTheSlicesSamples();
    void smallerGpusShowTheSameVolume_data();
    void smallerGpusShowTheSameVolume();
    void bricksMarchedInTheOrderRaysMeetThem_data();
    void bricksMarchedInTheOrderRaysMeetThem();
    void previewsDrawACoarserLevel_data();
    void previewsDrawACoarserLevel();

private:
    std::unique_ptr<OffscreenRenderer> frame(const QSize &size = QSize(64, 48),
                                             const RendererCapabilities &capabilities = {});
    // A 120x100 frame of the volume at path under a GPU memory budget (0:
    // the default), without depth of field or the box: null unless it loaded
    // in the compact layout exactly when a budget is given.
    std::unique_ptr<OffscreenRenderer>
    frameInLayout(const QString &path, RendererCapabilities capabilities, qint64 budget);
    QString constantVolume(int value);
    VolumeFiles m_files;
};

namespace {

// A smooth ball of 48 x 40 x 44 voxels, a little off centre.
QByteArray offCentreBall()
{
    return voxels8(48, 40, 44, [](int x, int y, int z) {
        const double r = std::hypot((x - 26.0) / 18.0, (y - 19.0) / 13.0, (z - 22.0) / 17.0);
        return int(std::lround(250.0 * std::clamp(1.2 - r, 0.0, 1.0)));
    });
}

const QRgb background = qRgb(140, 143, 203);

// The marching tables' view: turned, at a distance, projected so, the window
// 0.05 to 0.95 with an opacity curve, cropped unless crop is empty.
ViewState tableView(ViewState s, const QPointF &rotation, float distance, bool orthographic,
                    const QString &curve, const QVector<double> &crop)
{
    s.setRotation(float(rotation.x()), float(rotation.y()));
    s.setDistance(distance);
    s.setProjection(orthographic ? ViewState::Projection::Orthographic
                                 : ViewState::Projection::Perspective);
    s.setLowerWindow(0.05f);
    s.setUpperWindow(0.95f);
    s.setOpacity(*opacitycurve::parse(curve, nullptr));
    if (!crop.isEmpty())
        s.setCrop(
            *CropBox::fromLimits({crop[0], crop[1], crop[2], crop[3], crop[4], crop[5]}, nullptr));
    return s;
}

QString pixelText(QRgb p)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p));
}

// Pixels of the middle row whose blue lies strictly between two levels.
int transitionWidth(const QImage &image, int low, int high)
{
    int width = 0;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        const int b = qBlue(image.pixel(x, y));
        width += b > low && b < high;
    }
    return width;
}

// The plain path's last accumulation image, premultiplied RGBA floats.
QVector<float> lastPlainImage(VolumeRendererPrivate *d)
{
    const QSize size = d->plain->lastImageSize();
    QVector<float> texels(size.width() * size.height() * 4);
    QOpenGLFunctions_3_3_Core *gl = currentGL();
    gl->glActiveTexture(GL_TEXTURE7); // a unit the renderer does not use
    gl->glBindTexture(GL_TEXTURE_2D, d->plain->lastImage());
    gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    return texels;
}

} // namespace

void tst_Drawing::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
}

std::unique_ptr<OffscreenRenderer> tst_Drawing::frame(const QSize &size,
                                                      const RendererCapabilities &capabilities)
{
    auto f = std::make_unique<OffscreenRenderer>(capabilities);
    QString error;
    if (!f->initialize(size, &error))
        qWarning("off-screen renderer: %s", qPrintable(error));
    return f;
}

std::unique_ptr<OffscreenRenderer>
tst_Drawing::frameInLayout(const QString &path, RendererCapabilities capabilities, qint64 budget)
{
    capabilities.gpuMemoryBudget = budget;
    auto f = frame(QSize(120, 100), capabilities);
    if (!f->loadVolume(path))
        return nullptr;
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*f->renderer());
    if ((d->shown.textures.front()->format() == compactVolumeTextureFormat) != (budget > 0))
        return nullptr;
    f->renderer()->setRenderBoundingBox(false);
    f->renderer()->setApplyDOF(false);
    return f;
}

QString tst_Drawing::constantVolume(int value)
{
    return m_files.write(QStringLiteral("constant%1").arg(value), 8, 8, 8,
                         voxels8(8, 8, 8, [value](int, int, int) { return value; }));
}

void tst_Drawing::emptyFrame()
{
    auto f = frame();
    VolumeRenderer *r = f->renderer();
    r->setRenderBoundingBox(false);
    f->renderFrame();
    const QImage image = f->image();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixel(x, y), background);
    // Without a volume the counters keep their values.
    QCOMPARE(r->numSlices(), 0);
    QCOMPARE(r->numDrawnSlices(), 0);
    QVERIFY(r->lastFrameTime() > 0);
    QVERIFY(f->makeCurrent());
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::backgroundStaysExact_data()
{
    QTest::addColumn<bool>("dof");
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("focalPlane");
    QTest::newRow("plain") << false << 0.0f << 0.5f;
    QTest::newRow("depth of field, defaults") << true << 0.5f << 0.5f;
    QTest::newRow("everything behind the focal plane") << true << 1.0f << 0.0f;
    QTest::newRow("everything in front of it") << true << 1.0f << 1.0f;
}

void tst_Drawing::backgroundStaysExact()
{
    QFETCH(bool, dof);
    QFETCH(float, blur);
    QFETCH(float, focalPlane);
    // A hundred slices that all carry colour and alpha; the accumulation
    // images are blurred once per slice, and where nothing is drawn the
    // background must come through unchanged.
    auto f = frame();
    QVERIFY(f->loadVolume(constantVolume(100)));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(dof);
    r->setBlurAmount(blur);
    r->setFocalPlane(focalPlane);
    f->renderFrame();
    const QImage image = f->image();
    // The corners lie beyond the reach of the blur's halo.
    for (const QPoint p : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 47), QPoint(63, 47)})
        QVERIFY2(image.pixel(p) == background, qPrintable(pixelText(image.pixel(p))));
    QVERIFY(image.pixel(32, 24) != background);
}

void tst_Drawing::sliceCounts_data()
{
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("yRot");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<int>("planned");
    QTest::addColumn<int>("drawn");

    const float diagonalX = float(qRadiansToDegrees(std::atan(1.0 / std::sqrt(2.0))));
    QTest::newRow("default view") << 0.0f << 0.0f << 0.01f << 100 << 100;
    QTest::newRow("along a cube diagonal") << diagonalX << 45.0f << 0.01f << 174 << 174;
    QTest::newRow("coarse spacing") << 0.0f << 0.0f << 0.1f << 10 << 10;
    // Spacings outside the settings table's range are clamped to it.
    QTest::newRow("zero spacing: the finest") << 0.0f << 0.0f << 0.0f << 1000 << 1000;
    QTest::newRow("negative spacing: the finest") << 0.0f << 0.0f << -0.5f << 1000 << 1000;
    QTest::newRow("too fine, along a diagonal: within the ring")
        << diagonalX << 45.0f << 1e-6f << 1733 << 1733;
}

void tst_Drawing::sliceCounts()
{
    QFETCH(float, xRot);
    QFETCH(float, yRot);
    QFETCH(float, spacing);
    QFETCH(int, planned);
    QFETCH(int, drawn);

    auto f = frame();
    QVERIFY(f->loadVolume(constantVolume(100)));
    VolumeRenderer *r = f->renderer();
    r->setRotation(xRot, yRot);
    r->setSliceDelta(spacing);
    for (bool dof : {false, true}) {
        r->setApplyDOF(dof);
        f->renderFrame();
        QCOMPARE(r->numSlices(), planned);
        QCOMPARE(r->numDrawnSlices(), drawn);
        QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
    }
}

void tst_Drawing::window_data()
{
    QTest::addColumn<float>("lower");
    QTest::addColumn<float>("upper");
    QTest::addColumn<bool>("opaque");

    // The volume's intensity is 0.8 everywhere.
    QTest::newRow("below the lower limit: transparent") << 0.9f << 1.0f << false;
    QTest::newRow("at or above the upper limit: opaque") << 0.0f << 0.5f << true;
    QTest::newRow("upper limit equal to the intensity") << 0.2f << 0.8f << true;
    QTest::newRow("equal limits at the intensity: opaque") << 0.8f << 0.8f << true;
    QTest::newRow("equal limits above it: transparent") << 0.81f << 0.81f << false;
}

void tst_Drawing::window()
{
    QFETCH(float, lower);
    QFETCH(float, upper);
    QFETCH(bool, opaque);

    auto f = frame();
    QVERIFY(f->loadVolume(constantVolume(204)));
    VolumeRenderer *r = f->renderer();
    r->setRenderBoundingBox(false);
    r->setLowerWindowLimit(lower);
    r->setUpperWindowLimit(upper);
    // No gradient inside a constant volume: only the ambient term, 0.3 * 0.8.
    const int shaded = int(std::lround(0.3 * 0.8 * 255));
    for (bool dof : {false, true}) {
        r->setApplyDOF(dof);
        f->renderFrame();
        const QRgb centre = f->image().pixel(32, 24);
        if (opaque) {
            QVERIFY2(std::abs(qRed(centre) - shaded) <= 1 && std::abs(qBlue(centre) - shaded) <= 1,
                     qPrintable(pixelText(centre)));
        } else {
            QCOMPARE(centre, background);
        }
    }
}

void tst_Drawing::analyticComposite_data()
{
    QTest::addColumn<bool>("dof");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<QString>("colourMap");
    // The slab's intensity 0.2 in each map: grey is the intensity itself;
    // hot is black, red, yellow, white at thirds (0.2: 0.6 red).
    QTest::addColumn<QVector3D>("colour");
    // The opacity curve across the window, and the slab's alpha under it
    // (the slab lies at 0.05 of the window's way).
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("alpha");
    const QVector3D grey(0.2f, 0.2f, 0.2f);
    const double ramp = (0.2 - 0.19) / (0.39 - 0.19);
    for (const bool dof : {false, true}) {
        const char *kind = dof ? "depth of field without blur" : "plain";
        for (const float spacing : {0.01f, 0.005f, 0.02f}) {
            QTest::addRow("%s, spacing %g", kind, double(spacing))
                << dof << spacing << "grey" << grey << "0:0,1:1" << ramp;
        }
        QTest::addRow("%s, hot colour map", kind)
            << dof << 0.01f << "hot" << QVector3D(0.6f, 0.0f, 0.0f) << "0:0,1:1" << ramp;
        QTest::addRow("%s, opacity curve rising early", kind)
            << dof << 0.01f << "grey" << grey << "0:0,0.1:0.2,1:0.2" << 0.1;
        QTest::addRow("%s, opacity curve: a band elsewhere", kind)
            << dof << 0.01f << "grey" << grey << "0.5:0,0.6:1,0.7:0" << 0.0;
    }
}

void tst_Drawing::analyticComposite()
{
    QFETCH(bool, dof);
    QFETCH(float, spacing);
    // A constant slab 0.1 deep (its height is a tenth of its other sides), of
    // intensity 0.2 with alpha 0.05 per reference spacing of 0.01: whatever the
    // spacing, the picture is ten reference slices of colour 0.3 * 0.2 over the
    // background.
    VolumeFiles::Options slab;
    slab.aspectY = 0.1f;
    const QString file = m_files.write(QStringLiteral("slab"), 8, 8, 8,
                                       voxels8(8, 8, 8, [](int, int, int) { return 51; }), slab);
    auto f = frame();
    QVERIFY(f->loadVolume(file));
    VolumeRenderer *r = f->renderer();
    r->setRenderBoundingBox(false);
    r->setLowerWindowLimit(0.19f);
    r->setUpperWindowLimit(0.39f);
    r->setSliceDelta(spacing);
    r->setApplyDOF(dof);
    r->setBlurAmount(0.0f);
    QFETCH(QString, colourMap);
    ViewState s = r->viewState();
    QVERIFY(s.setColourMap(colourMap));
    QFETCH(QString, curve);
    QVERIFY(s.setOpacity(*opacitycurve::parse(curve, nullptr)));
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    const GLuint texture = d->shown.singleTexture()->textureId();
    const quint64 prepared = d->processedVolumes;
    r->setViewState(s);
    f->renderFrame();
    // Another colour map is another table: the volume stays as it was prepared.
    QCOMPARE(d->shown.singleTexture()->textureId(), texture);
    QCOMPARE(d->processedVolumes, prepared);
    QFETCH(double, alpha);
    // Where nothing can be seen no slice is cut.
    QCOMPARE(r->numDrawnSlices(), alpha > 0.0 ? qRound(0.1f / spacing) : 0);

    const double keep = std::pow(1.0 - alpha, 10);
    QFETCH(QVector3D, colour);
    const QRgb centre = f->image().pixel(32, 24);
    const int channels[3] = {qRed(centre), qGreen(centre), qBlue(centre)};
    const int bg[3] = {140, 143, 203};
    for (int c = 0; c < 3; ++c) {
        const double expected = bg[c] * keep + 255.0 * 0.3 * double(colour[c]) * (1.0 - keep);
        // Tolerance: the window's 8-bit buffer rounds after every slice.
        QVERIFY2(std::abs(channels[c] - expected) <= 3.0,
                 qPrintable(QStringLiteral("%1 instead of %2").arg(channels[c]).arg(expected)));
    }
}

void tst_Drawing::depthOfFieldWithoutBlurMatchesPlain_data()
{
    QTest::addColumn<float>("focalPlane");
    QTest::newRow("focal plane at the nearest corner") << 0.0f;
    QTest::newRow("focal plane in the middle") << 0.5f;
    QTest::newRow("focal plane at the farthest corner") << 1.0f;
}

void tst_Drawing::depthOfFieldWithoutBlurMatchesPlain()
{
    QFETCH(float, focalPlane);
    // A ramp: structure in the picture, and colours that stay below 1 (the
    // plain path clamps every slice, the half-float buffers do not).
    const QString ramp =
        m_files.write(QStringLiteral("ramp"), 16, 16, 16,
                      voxels8(16, 16, 16, [](int x, int, int) { return 40 + 10 * x; }));
    auto f = frame();
    QVERIFY(f->loadVolume(ramp));
    VolumeRenderer *r = f->renderer();
    r->setRotation(10, 20);
    r->setApplyDOF(false);
    f->renderFrame();
    const QImage plain = f->image();

    r->setApplyDOF(true);
    r->setBlurAmount(0.0f);
    r->setFocalPlane(focalPlane);
    f->renderFrame();
    const QImage dof = f->image();
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
    QCOMPARE(r->numDrawnSlices(), r->numSlices());

    // The two halves place their planes from either end of the depth range,
    // so pixels on the outline may see one slice more or less; inside it the
    // two composites agree up to the rounding of the window's 8-bit buffer and
    // the planes' offset along the ramp.
    int inside = 0;
    int worst = 0;
    for (int y = 2; y < plain.height() - 2; ++y)
        for (int x = 2; x < plain.width() - 2; ++x) {
            bool interior = true;
            for (int dy = -2; dy <= 2 && interior; ++dy)
                for (int dx = -2; dx <= 2 && interior; ++dx)
                    interior = plain.pixel(x + dx, y + dy) != background;
            if (!interior)
                continue;
            ++inside;
            const QRgb p = plain.pixel(x, y), q = dof.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    QVERIFY(inside > 200);
    QVERIFY2(worst <= 8, qPrintable(QString::number(worst)));
    QVERIFY2(meanDifference(plain, dof) < 1.0,
             qPrintable(QString::number(meanDifference(plain, dof))));

    // The half that holds no slice keeps its starting image.
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    QOpenGLFramebufferObject *untouched = focalPlane == 0.0f   ? d->depthOfField->eye(1)
                                          : focalPlane == 1.0f ? d->depthOfField->intermediate(1)
                                                               : nullptr;
    if (untouched) {
        QVector<float> texels(64 * 48 * 4);
        currentGL()->glBindTexture(GL_TEXTURE_2D, untouched->texture());
        currentGL()->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        const QVector4D expected =
            focalPlane == 0.0f ? QVector4D(0, 0, 0, 0) : QVector4D(140, 143, 203, 255) / 255.0f;
        for (int i = 0; i < texels.size(); i += 4) {
            const QVector4D t(texels[i], texels[i + 1], texels[i + 2], texels[i + 3]);
            QVERIFY((t - expected).length() < 2e-3f);
        }
    }
}

void tst_Drawing::blurFollowsDistanceFromFocalPlane()
{
    // An opaque plate in the front tenth of the cube, covering its left half:
    // its edge runs down the middle of the picture at a known depth. File y = 0
    // is the front (y becomes -z, the eye looks along -z).
    const QString plate = m_files.write(
        QStringLiteral("plate"), 32, 32, 32,
        voxels8(32, 32, 32, [](int x, int y, int) { return x < 16 && y < 3 ? 200 : 0; }));
    auto f = frame(QSize(128, 96));
    QVERIFY(f->loadVolume(plate));
    VolumeRenderer *r = f->renderer();
    r->setRenderBoundingBox(false);
    r->setSmoothVolume(false);
    r->setUpperWindowLimit(0.1f);

    auto edgeWidth = [&](float blur, float focalPlane, QImage *image) {
        r->setBlurAmount(blur);
        r->setFocalPlane(focalPlane);
        f->renderFrame();
        *image = f->image();
        const int plateBlue = qBlue(image->pixel(50, 48));
        return transitionWidth(*image, plateBlue + 10, 203 - 10);
    };
    QImage sharp, inFocus, outOfFocus;
    const int widthSharp = edgeWidth(0.0f, 0.0f, &sharp);
    const int widthInFocus = edgeWidth(4.0f, 0.0f, &inFocus);
    const int widthOutOfFocus = edgeWidth(4.0f, 1.0f, &outOfFocus);
    const QString figures = QStringLiteral("widths: no blur %1, in focus %2, out of focus %3")
                                .arg(widthSharp)
                                .arg(widthInFocus)
                                .arg(widthOutOfFocus);
    // The plate is 0.09 deep: its deeper slices see a little blur even in focus.
    QVERIFY2(widthInFocus <= widthSharp + 3, qPrintable(figures));
    QVERIFY2(widthOutOfFocus >= widthInFocus + 10, qPrintable(figures));

    // Beside the plate nothing is drawn, but the blurred image spills over.
    const int beside = 64 + 4;
    QCOMPARE(sharp.pixel(beside, 48), background);
    QVERIFY2(outOfFocus.pixel(beside, 48) != background,
             qPrintable(pixelText(outOfFocus.pixel(beside, 48))));
    // Far from the plate the background stays exact, blurred or not.
    QCOMPARE(outOfFocus.pixel(2, 2), background);
    QCOMPARE(outOfFocus.pixel(125, 93), background);
}

void tst_Drawing::boundingBox()
{
    auto f = frame();
    f->renderFrame();
    const QImage image = f->image();
    int darkened = 0;
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Multiplied onto the picture: never brighter, never tinted.
            QVERIFY(qRed(p) <= 140 && qGreen(p) <= 143 && qBlue(p) <= 203);
            if (p != background) {
                ++darkened;
                darkest = std::min(darkest, qBlue(p));
            }
        }
    QVERIFY(darkened > 40);
    QVERIFY2(darkest < 40, qPrintable(QString::number(darkest))); // black on the edges
    QCOMPARE(image.pixel(32, 24), background);                    // inside the strips: unchanged
    QCOMPARE(image.pixel(0, 0), background);
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::backEdgesShowThroughTheVolume()
{
    auto f = frame(QSize(256, 192)); // strips of a few pixels: well measurable
    QVERIFY(f->loadVolume(constantVolume(204)));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(false);
    r->setUpperWindowLimit(0.5f); // opaque
    r->setRenderBoundingBox(false);
    f->renderFrame();
    const QImage without = f->image();
    r->setRenderBoundingBox(true);
    f->renderFrame();
    const QImage with = f->image();
    // The back face's edges project inside the front face's outline (columns
    // of about 95 and 161; the front face spans 55 to 201).
    int darkenedInside = 0;
    for (int x = 70; x <= 186; ++x)
        darkenedInside += qBlue(with.pixel(x, 96)) + 20 < qBlue(without.pixel(x, 96));
    QVERIFY2(darkenedInside >= 4, qPrintable(QString::number(darkenedInside)));
    QCOMPARE(with.pixel(128, 96), without.pixel(128, 96));
}

void tst_Drawing::lightLine()
{
    auto f = frame();
    VolumeRenderer *r = f->renderer();
    r->setRenderBoundingBox(false);
    r->setShowLightDirection(true);
    f->renderFrame();
    const QImage image = f->image();
    int red = 0;
    double sumX = 0, sumY = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == background)
                continue;
            QCOMPARE(p, qRgb(255, 0, 0)); // pure red: no blending
            ++red;
            sumX += x;
            sumY += y;
        }
    QVERIFY(red >= 10);
    // To the left of the centre and slightly up (image rows grow downwards).
    QVERIFY(sumX / red < 32 - 5);
    QVERIFY(sumY / red < 24);
    QVERIFY(sumY / red > 24 - 8);
}

void tst_Drawing::fixedSlicingMatrix()
{
    QString error;
    QVERIFY2(
        samplevolumes::writeSample(QStringLiteral("ellipsoids"), m_files.path(QString()), &error),
        qPrintable(error));
    auto f = frame(QSize(96, 72));
    QVERIFY(f->loadVolume(m_files.path(QStringLiteral("ellipsoids.qzvolume"))));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(false);
    r->setRotation(20, 30);
    f->renderFrame();
    const QImage before = f->image();

    r->setFixSlicingMatrix(true);
    r->setRotation(20, 75);
    f->renderFrame();
    const QImage fixed = f->image();
    r->setFixSlicingMatrix(false);
    f->renderFrame();
    const QImage followed = f->image();

    // The fixed planes still show the volume as it is turned now.
    const double fixedToNow = meanDifference(fixed, followed);
    const double beforeToNow = meanDifference(before, followed);
    QVERIFY2(fixedToNow < beforeToNow / 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(fixedToNow).arg(beforeToNow)));
}

void tst_Drawing::sliceRing()
{
    RendererCapabilities slices;
    slices.marchRays = false;
    auto f = frame(QSize(64, 48), slices);
    QVERIFY(f->loadVolume(constantVolume(100)));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(false);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    QCOMPARE(d->slices->ringIndex(), 0);

    f->renderFrame();
    QCOMPARE(d->slices->ringIndex(), 100);
    const GLsync firstFence = d->slices->fence(0);
    QVERIFY(firstFence);
    QVERIFY(currentGL()->glIsSync(firstFence));
    for (int i = 0; i < 20; ++i)
        f->renderFrame();
    // 2100 slices: the ring went round once and is back in its first group
    // of slots, which it entered by waiting for that group's fence; every
    // group is guarded by a live fence. (The driver may hand out an old
    // fence's address again, so the handle itself proves nothing.)
    QCOMPARE(d->slices->ringIndex(), 2100 % 2048);
    QVERIFY(currentGL()->glIsSync(d->slices->fence(0)));
    int live = 0;
    for (int slot = 0; slot < sliceRingSize; ++slot)
        live += d->slices->fence(slot) && currentGL()->glIsSync(d->slices->fence(slot));
    QCOMPARE(live, 2048);

    // Depth of field uses the same ring.
    r->setApplyDOF(true);
    f->renderFrame();
    QCOMPARE(d->slices->ringIndex(), 2200 % 2048);
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::limitedBlurChangesNoPixel_data()
{
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("yRot");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<bool>("fixedPlanes");

    QTest::newRow("default view") << 0.0f << 0.0f << 2.0f << 0.5f << 0.5f << false << false;
    QTest::newRow("turned, strong blur, focus in front")
        << 25.0f << 40.0f << 2.0f << 4.0f << 0.1f << false << false;
    QTest::newRow("focus at the back") << 10.0f << 200.0f << 2.5f << 2.0f << 1.0f << false << false;
    QTest::newRow("close: the cube fills the view")
        << 30.0f << 30.0f << 0.5f << 1.0f << 0.5f << false << false;
    QTest::newRow("far and small") << 5.0f << 5.0f << 8.0f << 4.0f << 0.0f << false << false;
    QTest::newRow("orthographic") << 15.0f << 60.0f << 2.0f << 3.0f << 0.7f << true << false;
    QTest::newRow("planes fixed in another view")
        << 35.0f << 45.0f << 2.0f << 3.0f << 0.4f << false << true;
}

void tst_Drawing::limitedBlurChangesNoPixel()
{
    QFETCH(float, xRot);
    QFETCH(float, yRot);
    QFETCH(float, distance);
    QFETCH(float, blur);
    QFETCH(float, focalPlane);
    QFETCH(bool, orthographic);
    QFETCH(bool, fixedPlanes);

    const QString ramp = m_files.write(
        QStringLiteral("blobs"), 16, 16, 16, voxels8(16, 16, 16, [](int x, int y, int z) {
            return (x - 8) * (x - 8) + (y - 5) * (y - 5) + (z - 9) * (z - 9) < 20 ? 220 : 20 + x;
        }));
    auto f = frame(QSize(96, 72));
    QVERIFY(f->loadVolume(ramp));
    VolumeRenderer *r = f->renderer();
    r->setRotation(xRot, yRot);
    r->setDistance(distance);
    r->setBlurAmount(blur);
    r->setFocalPlane(focalPlane);
    if (orthographic)
        r->setProjectionType(VolumeRenderer::Orthographic);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    if (fixedPlanes) {
        f->renderFrame(); // the planes of this view stay
        r->setFixSlicingMatrix(true);
    }

    // Each limited frame follows a frame of another view, so that stale
    // content outside the limit would show.
    for (const float other : {90.0f, 180.0f}) {
        d->depthOfField->setLimitToVolume(false);
        r->setRotation(xRot + other, yRot + other);
        f->renderFrame();
        r->setRotation(xRot, yRot);
        d->depthOfField->setLimitToVolume(true);
        f->renderFrame();
        const QImage limited = f->image();
        QCOMPARE(d->depthOfField->lastLimit().isNull(), distance < 1.0f); // close up: no limit
        d->depthOfField->setLimitToVolume(false);
        f->renderFrame();
        QCOMPARE(maxDifference(limited, f->image()), 0);
    }
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

namespace {

// Fine structure everywhere (a blur too little or too much shows at every
// pixel), around an opaque ball.
QByteArray speckles()
{
    return voxels8(16, 16, 16, [](int x, int y, int z) {
        return (x - 8) * (x - 8) + (y - 5) * (y - 5) + (z - 9) * (z - 9) < 20
                   ? 230
                   : 40 + (x * 37 + y * 91 + z * 53) % 150;
    });
}

} // namespace

void tst_Drawing::nearBlursMatchFilteredTaps_data()
{
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QSize>("size");
    // At 200x150 the default blur stays within a pixel; stronger ones reach
    // further at the halves' far ends, where the filtered taps take over.
    QTest::newRow("default blur: all within a pixel")
        << 0.5f << 0.5f << false << false << QSize(200, 150);
    QTest::newRow("strong blur, focus in front: both kinds")
        << 4.0f << 0.1f << false << false << QSize(200, 150);
    QTest::newRow("orthographic, focus at the back")
        << 1.5f << 0.9f << true << false << QSize(200, 150);
    QTest::newRow("preview: images of half the size")
        << 1.0f << 0.5f << false << true << QSize(600, 500);
}

void tst_Drawing::nearBlursMatchFilteredTaps()
{
    QFETCH(float, blur);
    QFETCH(float, focalPlane);
    QFETCH(bool, orthographic);
    QFETCH(bool, preview);
    QFETCH(QSize, size);
    // Fine structure everywhere, so that a weight or a texel off shows.
    const QString path = m_files.write(QStringLiteral("speckles"), 16, 16, 16, speckles());
    auto f = frame(size);
    QVERIFY(f->loadVolume(path));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(true);
    r->setSmoothVolume(false);
    r->setRotation(20.0f, 35.0f);
    r->setBlurAmount(blur);
    r->setFocalPlane(focalPlane);
    if (orthographic)
        r->setProjectionType(VolumeRenderer::Orthographic);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    QImage images[2];
    for (const bool near : {false, true}) {
        d->depthOfField->setNearBlurs(near);
        f->renderFrame(preview, preview);
        QCOMPARE(r->lastFrameWasPreview(), preview);
        images[near] = f->image();
    }
    QVERIFY(drawnExtent(images[0], background).width() > size.width() / 4);
    QString why;
    QVERIFY2(differsWithin(images[1], images[0], 0.02, 0, 1, why), qPrintable(why));
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::blurRunsMatchSliceBySlice_data()
{
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QVector<double>>("crop"); // none: the whole volume
    QTest::addColumn<float>("lower");          // the window's lower limit
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("march"); // false: the runs' slices as polygons, as bricks draw them
    const QVector<double> whole;
    QTest::newRow("default blur") << 0.5f << 0.5f << false << false << whole << 0.0f
                                  << QSize(200, 150) << true;
    QTest::newRow("strong blur, focus in front: wide blurs")
        << 4.0f << 0.1f << false << false << whole << 0.0f << QSize(200, 150) << true;
    QTest::newRow("orthographic, focus at the back")
        << 1.5f << 0.9f << true << false << whole << 0.0f << QSize(200, 150) << true;
    QTest::newRow("all behind the focal plane")
        << 1.0f << 0.0f << false << false << whole << 0.0f << QSize(200, 150) << true;
    QTest::newRow("all in front of it")
        << 1.0f << 1.0f << false << false << whole << 0.0f << QSize(200, 150) << true;
    QTest::newRow("cropped") << 1.0f << 0.4f << false << false
                             << QVector<double>{0.1, 0.7, 0.2, 1.0, 0.0, 0.8} << 0.0f
                             << QSize(200, 150) << true;
    QTest::newRow("the speckles left out: the ball in empty space")
        << 2.0f << 0.5f << false << false << whole << 0.85f << QSize(200, 150) << true;
    QTest::newRow("preview: images of half the size")
        << 1.0f << 0.5f << false << true << whole << 0.0f << QSize(600, 500) << true;
    QTest::newRow("a larger picture: longer runs")
        << 1.0f << 0.3f << false << false << whole << 0.0f << QSize(1200, 1000) << true;
    QTest::newRow("polygons: default blur")
        << 0.5f << 0.5f << false << false << whole << 0.0f << QSize(200, 150) << false;
    QTest::newRow("polygons: strong blur, wide blurs")
        << 4.0f << 0.1f << false << false << whole << 0.0f << QSize(200, 150) << false;
    QTest::newRow("polygons: cropped, the speckles left out")
        << 2.0f << 0.4f << false << false << QVector<double>{0.1, 0.7, 0.2, 1.0, 0.0, 0.8} << 0.85f
        << QSize(200, 150) << false;
    QTest::newRow("polygons: preview")
        << 1.0f << 0.5f << false << true << whole << 0.0f << QSize(600, 500) << false;
}

void tst_Drawing::blurRunsMatchSliceBySlice()
{
    // Slices in runs (marched, or polygons), each run blurred once by its
    // slices' blurs together, against every slice drawn and blurred on its
    // own. (The
    // volume smoothed, as it is drawn by default: unsmoothed, every voxel
    // another value, the 99th percentile is 5 where whole halves lie on one
    // side of the focal plane.)
    QFETCH(float, blur);
    QFETCH(float, focalPlane);
    QFETCH(bool, orthographic);
    QFETCH(bool, preview);
    QFETCH(QVector<double>, crop);
    QFETCH(float, lower);
    QFETCH(QSize, size);
    QFETCH(bool, march);
    const QString path = m_files.write(QStringLiteral("speckles"), 16, 16, 16, speckles());
    RendererCapabilities capabilities;
    capabilities.marchRays = march;
    auto f = frame(size, capabilities);
    QVERIFY(f->loadVolume(path));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(true);
    r->setRotation(20.0f, 35.0f);
    r->setBlurAmount(blur);
    r->setFocalPlane(focalPlane);
    if (orthographic)
        r->setProjectionType(VolumeRenderer::Orthographic);
    ViewState s = r->viewState();
    s.setLowerWindow(lower);
    if (!crop.isEmpty())
        s.setCrop(
            *CropBox::fromLimits({crop[0], crop[1], crop[2], crop[3], crop[4], crop[5]}, nullptr));
    r->setViewState(s);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    QImage images[2];
    int blurs[2] = {0, 0};
    int drawn[2] = {0, 0};
    for (const bool runs : {false, true}) {
        d->depthOfField->setBlurRuns(runs);
        f->renderFrame(preview, preview);
        QCOMPARE(r->lastFrameWasPreview(), preview);
        QCOMPARE(d->depthOfField->marching(), runs && march);
        images[runs] = f->image();
        blurs[runs] = d->depthOfField->lastBlurCount();
        drawn[runs] = r->numDrawnSlices();
    }
    QVERIFY(drawnExtent(images[0], background).width() > size.width() / 5);
    QString why;
    QVERIFY2(differsWithin(images[1], images[0], 1.0, 4, 48, why), qPrintable(why));
    // The same slices, in fewer passes.
    QCOMPARE(drawn[1], drawn[0]);
    QVERIFY2(blurs[1] * 3 <= blurs[0] * 2,
             qPrintable(QStringLiteral("%1 of %2").arg(blurs[1]).arg(blurs[0])));
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::hiddenBackHalfChangesNoPicture_data()
{
    QTest::addColumn<bool>("balls"); // two balls one behind the other, else the speckles
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("lower"); // the window's lower limit
    QTest::addColumn<bool>("preview");
    QTest::addColumn<bool>("march"); // false: the runs' slices as polygons, as bricks draw them
    QTest::newRow("default blur") << false << 0.5f << 0.0f << false << true;
    QTest::newRow("strong blur: the far runs spread too far")
        << false << 4.0f << 0.0f << false << true;
    QTest::newRow("a ball in empty space") << false << 1.5f << 0.85f << false << true;
    QTest::newRow("preview") << false << 1.0f << 0.0f << true << true;
    QTest::newRow("a hidden ball blurred out beside the one in front")
        << true << 4.0f << 0.1f << false << true;
    QTest::newRow("polygons: default blur") << false << 0.5f << 0.0f << false << false;
    QTest::newRow("polygons: a hidden ball blurred out beside the one in front")
        << true << 4.0f << 0.1f << false << false;
    QTest::newRow("polygons: preview") << false << 1.0f << 0.0f << true << false;
}

void tst_Drawing::hiddenBackHalfChangesNoPicture()
{
    // The back half leaves out what the opaque front half hides, with all
    // that could still blur into sight: within a level. Behind a ball, one
    // as large is hidden, but its blur reaches out beside the first.
    QFETCH(bool, balls);
    QFETCH(float, blur);
    QFETCH(float, lower);
    QFETCH(bool, preview);
    QFETCH(bool, march);
    const int n = 24;
    const QString path =
        balls ? m_files.write(QStringLiteral("twoballs"), n, n, n,
                              voxels8(n, n, n,
                                      [](int x, int y, int z) {
                                          // Along y, which the unturned
                                          // view looks along.
                                          const auto in = [&](double cy) {
                                              return std::hypot(x - 11.5, y - cy, z - 11.5) < 4.0;
                                          };
                                          return in(4.5) || in(19.5) ? 255 : 0;
                                      }))
              : m_files.write(QStringLiteral("speckles"), 16, 16, 16, speckles());
    RendererCapabilities capabilities;
    capabilities.marchRays = march;
    auto f = frame(QSize(240, 200), capabilities);
    QVERIFY(f->loadVolume(path));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(true);
    r->setBlurAmount(blur);
    r->setRenderBoundingBox(false);
    if (balls)
        r->setFocalPlane(0.3f); // seen along the line through both, the nearer one in focus
    else
        r->setRotation(-25.0f, 40.0f);
    ViewState s = r->viewState();
    s.setLowerWindow(lower);
    s.setUpperWindow(std::max(lower + 0.05f, 0.3f)); // opaque soon
    r->setViewState(s);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    QImage images[2];
    for (const bool occlusion : {false, true}) {
        d->depthOfField->setOcclusion(occlusion);
        f->renderFrame(true, preview);
        QCOMPARE(r->lastFrameWasPreview(), preview);
        images[occlusion] = f->image();
        QCOMPARE(d->depthOfField->lastOccludedRuns() > 0, occlusion);
    }
    QVERIFY(drawnExtent(images[0], background).width() > 40);
    QString why;
    QVERIFY2(differsWithin(images[1], images[0], 0.01, 0, 1, why), qPrintable(why));
}

void tst_Drawing::proportions_data()
{
    QTest::addColumn<QSize>("widthHeight"); // of the voxels; the depth is 8
    QTest::addColumn<QVector3D>("aspect");
    QTest::addColumn<bool>("physical");
    QTest::addColumn<double>("widthOverHeight"); // of the picture from the front
    QTest::addColumn<int>("slices");             // the depth from the front, at 0.01
    QTest::addColumn<bool>("warned");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("16x8x8: twice as wide, half as deep")
        << QSize(16, 8) << QVector3D(1, 1, 1) << true << 2.0 << 50 << false;
    QTest::newRow("16x8x8 with --no-aspect: a cube")
        << QSize(16, 8) << QVector3D(1, 1, 1) << false << 1.0 << 100 << false;
    QTest::newRow("aspect 2:1:1") << QSize(8, 8) << QVector3D(2, 1, 1) << true << 2.0 << 50
                                  << false;
    QTest::newRow("aspect 1:1:2: the file's depth is up")
        << QSize(8, 8) << QVector3D(1, 1, 2) << true << 0.5 << 50 << false;
    QTest::newRow("aspect 1:2:1: the file's height is the view's depth")
        << QSize(8, 8) << QVector3D(1, 2, 1) << true << 1.0 << 100 << false;
    QTest::newRow("bad aspects count as 1")
        << QSize(8, 8) << QVector3D(0, -1, nan) << true << 1.0 << 100 << true;
}

void tst_Drawing::proportions()
{
    QFETCH(QSize, widthHeight);
    QFETCH(QVector3D, aspect);
    QFETCH(bool, physical);
    QFETCH(double, widthOverHeight);
    QFETCH(int, slices);
    QFETCH(bool, warned);

    VolumeFiles::Options options;
    options.aspectX = aspect.x();
    options.aspectY = aspect.y();
    options.aspectZ = aspect.z();
    const int w = widthHeight.width(), h = widthHeight.height();
    const QString file =
        m_files.write(QStringLiteral("box%1").arg(QTest::currentDataTag()), w, h, 8,
                      voxels8(w, h, 8, [](int, int, int) { return 255; }), options);
    auto f = frame(QSize(96, 96));
    VolumeRenderer *r = f->renderer();
    r->setPhysicalProportions(physical);
    LogCapture log;
    QVERIFY(f->loadVolume(file));
    r->setRenderBoundingBox(false);
    r->setApplyDOF(false);
    f->renderFrame();
    QCOMPARE(log.matching(QStringLiteral("count as 1"), QtWarningMsg).size(), warned ? 1 : 0);
    QCOMPARE(r->numSlices(), slices);
    // From the front the near face fills the picture's extent.
    const QRect extent = drawnExtent(f->image(), background);
    QVERIFY2(std::abs(extent.width() - widthOverHeight * extent.height()) <= 2.0,
             qPrintable(QStringLiteral("%1 x %2").arg(extent.width()).arg(extent.height())));
    // Turned a quarter about y the width lies along the view: the slices follow.
    r->setRotation(0.0f, 90.0f);
    f->renderFrame();
    QCOMPARE(r->numSlices(), int(std::ceil(r->volumeExtent().x() / 0.01f - 1e-3f)));
    // The setting applies to the shown volume at once.
    r->setPhysicalProportions(!physical);
    r->setRotation(0.0f, 0.0f);
    f->renderFrame();
    const QVector3D box = r->volumeExtent();
    if (physical)
        QCOMPARE(box, QVector3D(1, 1, 1));
    const QRect toggled = drawnExtent(f->image(), background);
    QVERIFY2(std::abs(toggled.width() - box.x() / box.y() * toggled.height()) <= 2.0,
             qPrintable(QStringLiteral("%1 x %2").arg(toggled.width()).arg(toggled.height())));
}

void tst_Drawing::thinVolumesShowBoxAndVoxels_data()
{
    QTest::addColumn<QVector<int>>("size");
    QTest::newRow("a needle along z, 1x1x500") << QVector<int>{1, 1, 500};
    QTest::newRow("a needle along x, 500x1x1") << QVector<int>{500, 1, 1};
    QTest::newRow("one slice, 64x64x1") << QVector<int>{64, 64, 1};
    QTest::newRow("one voxel") << QVector<int>{1, 1, 1};
}

void tst_Drawing::thinVolumesShowBoxAndVoxels()
{
    // However thin a side is, the box and the voxels each cover pixels.
    QFETCH(QVector<int>, size);
    const int w = size[0], h = size[1], d = size[2];
    const QString file = m_files.write(QStringLiteral("thin%1x%2x%3").arg(w).arg(h).arg(d), w, h, d,
                                       voxels8(w, h, d, [](int, int, int) { return 255; }));
    auto f = frame(QSize(96, 96));
    QVERIFY(f->loadVolume(file));
    VolumeRenderer *r = f->renderer();
    r->setRotation(20.0f, 30.0f);
    for (const bool dof : {false, true}) {
        r->setApplyDOF(dof);
        r->setRenderBoundingBox(false);
        f->renderFrame();
        QVERIFY2(!drawnExtent(f->image(), background).isEmpty(), "the voxels are not drawn");
        // The box alone: a window that lets no voxel through.
        r->setLowerWindowLimit(1.0f);
        r->setRenderBoundingBox(true);
        f->renderFrame();
        QVERIFY2(!drawnExtent(f->image(), background).isEmpty(), "the box is not drawn");
        r->setLowerWindowLimit(0.0f);
    }
}

void tst_Drawing::unitCubeIsTheSameEitherWay()
{
    // A cube of cubic voxels is drawn the same with proportions on or off,
    // shading included.
    const QString file = m_files.write(
        QStringLiteral("ramp"), 8, 8, 8,
        voxels8(8, 8, 8, [](int x, int y, int z) { return 20 + 10 * x + 7 * y + 3 * z; }));
    auto f = frame();
    QVERIFY(f->loadVolume(file));
    VolumeRenderer *r = f->renderer();
    r->setRotation(30.0f, 40.0f);
    for (bool dof : {false, true}) {
        r->setApplyDOF(dof);
        r->setPhysicalProportions(true);
        f->renderFrame();
        const QImage physical = f->image();
        r->setPhysicalProportions(false);
        f->renderFrame();
        QCOMPARE(f->image(), physical);
    }
}

void tst_Drawing::longVoxelsShadeAsTheirShape()
{
    // One ramp in space, 10 levels per unit of length along x and along z:
    // once in voxels twice as long along z, once in cubic voxels. Both boxes
    // have the same shape, and the surfaces must face the same way: the
    // gradient of the long voxels counts their length.
    VolumeFiles::Options longZ;
    longZ.aspectZ = 2.0f;
    const QString longVoxels = m_files.write(
        QStringLiteral("long"), 8, 8, 8,
        voxels8(8, 8, 8, [](int x, int, int z) { return 10 * x + 20 * z + 10; }), longZ);
    const QString cubicVoxels =
        m_files.write(QStringLiteral("cubic"), 8, 8, 16,
                      voxels8(8, 8, 16, [](int x, int, int z) { return 10 * x + 10 * z + 5; }));
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
        auto f = frame(QSize(96, 96));
        VolumeRenderer *r = f->renderer();
        r->setSmoothVolume(false); // the kernel is one of voxels, not of lengths
        r->setApplyDOF(false);
        r->setRenderBoundingBox(false);
        QVERIFY(f->loadVolume(i == 0 ? longVoxels : cubicVoxels));
        QCOMPARE(r->volumeExtent(), QVector3D(0.5f, 1.0f, 0.5f));
        r->setRotation(-60.0f, 0.0f);
        r->setLightParameters(180.0f, 0.0f); // along -x: the normals differ most there
        f->renderFrame();
        pictures[i] = f->image();
    }
    // Inside the picture of the box, away from its faces (where the two
    // volumes' border voxels differ).
    const QRect inside = drawnExtent(pictures[1], background).adjusted(8, 8, -8, -8);
    QVERIFY(inside.width() > 10 && inside.height() > 10);
    const QImage a = pictures[0].copy(inside), b = pictures[1].copy(inside);
    const double mean = meanDifference(a, b);
    QVERIFY2(mean < 2.0, qPrintable(QString::number(mean)));
}

void tst_Drawing::cropKeepsExactlyTheBox()
{
    // A constant volume seen straight on without perspective: cropped to the
    // middle half of its width, the picture is the uncropped one there and
    // background beside it, and the frame has fewer slices' worth of area.
    const QString file = m_files.write(QStringLiteral("cropconstant"), 32, 16, 16,
                                       voxels8(32, 16, 16, [](int, int, int) { return 200; }));
    auto f = frame(QSize(128, 128));
    VolumeRenderer *r = f->renderer();
    QVERIFY(f->loadVolume(file));
    r->setRenderBoundingBox(false);
    r->setApplyDOF(false);
    r->setProjectionType(VolumeRenderer::Orthographic);
    f->renderFrame();
    const QImage whole = f->image();
    const QRect wholeExtent = drawnExtent(whole, background);
    ViewState s = r->viewState();
    QVERIFY(s.setCrop(*CropBox::fromLimits({0.25, 0.75, 0, 1, 0, 1}, nullptr)));
    r->setViewState(s);
    f->renderFrame();
    const QImage cropped = f->image();
    const QRect extent = drawnExtent(cropped, background);
    QVERIFY2(std::abs(extent.width() - wholeExtent.width() / 2) <= 1,
             qPrintable(QStringLiteral("%1 of %2").arg(extent.width()).arg(wholeExtent.width())));
    QCOMPARE(extent.center().x(), wholeExtent.center().x());
    QCOMPARE(extent.height(), wholeExtent.height());
    // Inside, away from the cut's edge pixels, the same colour.
    const QRect inside = extent.adjusted(1, 1, -1, -1);
    QCOMPARE(maxDifference(cropped.copy(inside), whole.copy(inside)), 0);
}

void tst_Drawing::cropLetsNothingOutsideBlendIn()
{
    // Bright on the left half, empty on the right: cropped to the right
    // half, nothing shows, not even a sliver blended from the left (without
    // smoothing, which spreads the bright half into the voxels beside it).
    const QString file =
        m_files.write(QStringLiteral("crophalves"), 32, 16, 16,
                      voxels8(32, 16, 16, [](int x, int, int) { return x < 16 ? 250 : 0; }));
    auto f = frame(QSize(128, 128));
    VolumeRenderer *r = f->renderer();
    r->setSmoothVolume(false);
    QVERIFY(f->loadVolume(file));
    r->setRenderBoundingBox(false);
    r->setApplyDOF(false);
    r->setRotation(20.0f, 30.0f);
    f->renderFrame();
    QVERIFY(!drawnExtent(f->image(), background).isEmpty());
    ViewState s = r->viewState();
    QVERIFY(s.setCrop(*CropBox::fromLimits({0.5, 1, 0, 1, 0, 1}, nullptr)));
    r->setViewState(s);
    f->renderFrame();
    QVERIFY(drawnExtent(f->image(), background).isEmpty());
    // Turned the other way round the bright half is what is left.
    QVERIFY(s.setCrop(*CropBox::fromLimits({0, 0.5, 0, 1, 0, 1}, nullptr)));
    r->setViewState(s);
    f->renderFrame();
    QVERIFY(!drawnExtent(f->image(), background).isEmpty());
}

void tst_Drawing::clipPlaneOpensTheVolumeAtTheFocalPlane()
{
    // A bright core in a dim shell: clipped at the middle, the core shows
    // brighter than through the shell, with and without depth of field.
    const QString file = m_files.write(
        QStringLiteral("clipcore"), 16, 16, 16, voxels8(16, 16, 16, [](int x, int y, int z) {
            const int d =
                std::max({std::abs(2 * x - 15), std::abs(2 * y - 15), std::abs(2 * z - 15)});
            return d < 7 ? 255 : 40;
        }));
    for (const bool dof : {false, true}) {
        auto f = frame(QSize(96, 96));
        VolumeRenderer *r = f->renderer();
        QVERIFY(f->loadVolume(file));
        r->setRenderBoundingBox(false);
        r->setApplyDOF(dof);
        r->setFocalPlane(0.5f);
        f->renderFrame();
        const int closed = r->numSlices();
        const QRgb shell = f->image().pixel(48, 48);
        ViewState s = r->viewState();
        s.setClipPlane(true);
        r->setViewState(s);
        f->renderFrame();
        const QRgb open = f->image().pixel(48, 48);
        QVERIFY2(qGray(open) > qGray(shell) + 20,
                 qPrintable(QStringLiteral("%1 %2").arg(qGray(open)).arg(qGray(shell))));
        // Only the half behind the plane is sliced.
        QVERIFY2(std::abs(r->numSlices() - closed / 2) <= 1,
                 qPrintable(QStringLiteral("%1 of %2").arg(r->numSlices()).arg(closed)));
    }
}

void tst_Drawing::previewFrames_data()
{
    QTest::addColumn<bool>("dof");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<int>("previewSlices");
    QTest::newRow("plain") << false << 0.01f << 50;
    QTest::newRow("depth of field") << true << 0.01f << 50;
    QTest::newRow("finer spacing, the same preview") << true << 0.002f << 50;
    QTest::newRow("coarser than the preview: kept") << false << 0.05f << 20;
}

void tst_Drawing::previewFrames()
{
    QFETCH(bool, dof);
    QFETCH(float, spacing);
    QFETCH(int, previewSlices);
    // Large enough for previews at half the resolution.
    const QSize size(600, 500);
    QCOMPARE(rendermath::previewDivisor(size.width(), size.height()), 2);
    auto f = frame(size);
    QVERIFY(f->loadVolume(constantVolume(100)));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(dof);
    r->setSliceDelta(spacing);
    r->setBlurAmount(0.2f);
    f->renderFrame();
    const int fullSlices = r->numSlices();
    const QImage full = f->image();
    QVERIFY(!r->lastFrameWasPreview());

    f->renderFrame(true, true);
    QVERIFY(r->lastFrameWasPreview());
    QCOMPARE(r->numSlices(), previewSlices);
    QCOMPARE(r->numDrawnSlices(), previewSlices);
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
    // Alike: opacity follows the spacing and the blur the number of slices;
    // only the outline's edges are softer (stretched from half the size).
    const QImage preview = f->image();
    const double mean = meanDifference(preview, full);
    QVERIFY2(mean <= 1.5, qPrintable(QString::number(mean)));
    if (fullSlices != previewSlices)
        QVERIFY(maxDifference(preview, full) > 0); // it is a different frame
    QCOMPARE(preview.size(), size);

    // A snapshot after previews is a full frame again.
    f->renderFrame();
    QVERIFY(!r->lastFrameWasPreview());
    QCOMPARE(f->image(), full);
}

void tst_Drawing::frontToBackMatchesReference_data()
{
    QTest::addColumn<float>("spacing");
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("yRot");
    QTest::addColumn<float>("lower");
    QTest::addColumn<float>("upper");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<bool>("march"); // the samples along each ray, else slice by slice

    for (const bool march : {false, true}) {
        const auto row = [march](const char *name) {
            return &QTest::addRow("%s, %s", name, march ? "marching" : "slices");
        };
        *row("default view") << 0.01f << 0.0f << 0.0f << 0.0f << 1.0f << false << march;
        *row("fine spacing") << 0.005f << 0.0f << 0.0f << 0.0f << 1.0f << false << march;
        *row("turned, coarse spacing")
            << 0.02f << 40.0f << 130.0f << 0.0f << 1.0f << false << march;
        *row("narrow window: opaque early")
            << 0.01f << 20.0f << 60.0f << 0.1f << 0.3f << false << march;
        *row("faint: never opaque") << 0.01f << 0.0f << 30.0f << 0.6f << 1.0f << false << march;
        *row("preview at half size") << 0.01f << 10.0f << 45.0f << 0.0f << 1.0f << true << march;
    }
}

void tst_Drawing::frontToBackMatchesReference()
{
    QFETCH(float, spacing);
    QFETCH(float, xRot);
    QFETCH(float, yRot);
    QFETCH(float, lower);
    QFETCH(float, upper);
    QFETCH(bool, preview);
    QFETCH(bool, march);
    // Front to back with early termination against every slice back to
    // front, both in float: the same picture but for what the cut pixels
    // would still have taken (less than a level) and float rounding.
    const QSize size = preview ? QSize(600, 500) : QSize(160, 120);
    RendererCapabilities capabilities;
    capabilities.marchRays = march;
    auto f = frame(size, capabilities);
    const QString path =
        m_files.write(QStringLiteral("ml32"), 32, 32, 32, samplevolumes::marschnerLobbVolume(32));
    QVERIFY(f->loadVolume(path));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(false);
    r->setRenderBoundingBox(false);
    r->setSliceDelta(spacing);
    r->setRotation(xRot, yRot);
    r->setLowerWindowLimit(lower);
    r->setUpperWindowLimit(upper);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    d->plain->setOrder(PlainPass::Order::BackToFront);
    f->renderFrame(true, preview);
    const QImage reference = f->image();
    d->plain->setOrder(PlainPass::Order::FrontToBack);
    f->renderFrame(true, preview);
    const QImage image = f->image();
    QCOMPARE(d->plain->marching(), march);
    // A march drawn in one go goes straight over the background; a preview
    // still takes the smaller images.
    if (march && !preview)
        QCOMPARE(d->plain->lastImage(), GLuint(0));
    else
        QCOMPARE(d->plain->lastImageSize(), preview ? QSize(300, 250) : size);
    QVERIFY(drawnExtent(image, background).width() > size.width() / 4); // the volume shows

    const double mean = meanDifference(image, reference);
    const int p99 = percentileDifference(image, reference, 0.99);
    QVERIFY2(mean <= 1.0 && p99 <= 4,
             qPrintable(QStringLiteral("mean %1, 99th percentile %2").arg(mean).arg(p99)));
    QVERIFY(f->makeCurrent());
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::earlyTerminationCutsOnlyOpaquePixels_data()
{
    QTest::addColumn<bool>("march");
    QTest::addColumn<float>("yRot");
    QTest::addColumn<bool>("orthographic");
    QTest::newRow("slices") << false << 20.0f << false;
    // In steps, so that the picture stays in the images: rays end at
    // opaque pixels within a step, and markings between steps. Seen straight
    // along an axis, so that no ray grazes a face of the box (where a
    // polygon's edge and a ray's entry may take a sample apart).
    QTest::newRow("marching in steps") << true << 0.0f << true;
}

void tst_Drawing::earlyTerminationCutsOnlyOpaquePixels()
{
    QFETCH(bool, march);
    QFETCH(float, yRot);
    QFETCH(bool, orthographic);
    // Opacity rising along x: the right part becomes opaque within a few
    // slices, the left never does.
    const int n = 16;
    const QString path = m_files.write(QStringLiteral("rising"), n, n, n,
                                       voxels8(n, n, n, [](int x, int, int) { return x * x; }));
    RendererCapabilities capabilities;
    capabilities.marchRays = march;
    auto f = frame(QSize(96, 72), capabilities);
    QVERIFY(f->loadVolume(path));
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(false);
    r->setRenderBoundingBox(false);
    r->setRotation(0.0f, yRot);
    if (orthographic) {
        ViewState s = r->viewState();
        s.setProjection(ViewState::Projection::Orthographic);
        r->setViewState(s);
    }
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
    d->plain->setEarlyTermination(false);
    f->renderFrame();
    QVERIFY(f->makeCurrent());
    const QVector<float> every = lastPlainImage(d);
    d->plain->setEarlyTermination(true);
    if (march) {
        const VolumeRenderer::SteppedFrame stepped = f->renderSteppedFrame(1);
        QVERIFY2(stepped.steps > 3, qPrintable(QString::number(stepped.steps)));
        QVERIFY(d->plain->marching());
    } else {
        f->renderFrame();
    }
    QVERIFY(f->makeCurrent());
    const QVector<float> cut = lastPlainImage(d);
    QCOMPARE(cut.size(), every.size());

    int opaque = 0, translucent = 0, changed = 0;
    for (int i = 0; i < cut.size(); i += 4) {
        const bool isOpaque = cut[i + 3] >= PlainPass::opaqueAlpha;
        opaque += isOpaque;
        translucent += !isOpaque && cut[i + 3] > 0.05f;
        for (int c = 0; c < 4; ++c) {
            const float difference = std::abs(cut[i + c] - every[i + c]);
            changed += difference > 0.0f;
            // A translucent pixel took every slice; an opaque one lost less
            // than what shows behind alpha 254/255 (colours reach 1.3).
            const float allowed = isOpaque ? 1.3f * (1.0f - PlainPass::opaqueAlpha) : 1e-6f;
            if (difference > allowed)
                QFAIL(qPrintable(QStringLiteral("pixel %1, channel %2: %3 instead of %4 (alpha %5)")
                                     .arg(i / 4)
                                     .arg(c)
                                     .arg(cut[i + c])
                                     .arg(every[i + c])
                                     .arg(cut[i + 3])));
        }
    }
    QVERIFY2(opaque > 100 && translucent > 100,
             qPrintable(QStringLiteral("%1 opaque, %2 translucent").arg(opaque).arg(translucent)));
    QVERIFY(changed > 0); // the cut did happen
}

void tst_Drawing::withoutCompositingImages()
{
    // A driver that cannot make the float images: the slices go straight
    // into the window, back to front, with one warning per size. That is
    // how plain slices were always drawn, so the two pictures agree (each
    // slice's colour held at 1 as the window's 8 bits hold it, highlights
    // included).
    // A ball that fades outwards: translucent, with a highlight where a
    // slice's colour exceeds 1.
    const int n = 24;
    const QString ball =
        m_files.write(QStringLiteral("ball"), n, n, n, voxels8(n, n, n, [](int x, int y, int z) {
                          const double r = std::hypot(x - 11.5, y - 11.5, z - 11.5) / 12.0;
                          return int(std::lround(255.0 * std::max(0.0, 1.0 - r)));
                      }));
    // (Slices: a march needs no images for a frame drawn in one go.)
    RendererCapabilities withImages;
    withImages.marchRays = false;
    RendererCapabilities noImages = withImages;
    noImages.compositingImages = false;
    QImage normal;
    auto drawn = [&](const RendererCapabilities &capabilities) {
        auto f = frame(QSize(80, 60), capabilities);
        if (!f->loadVolume(ball))
            return std::unique_ptr<OffscreenRenderer>();
        VolumeRenderer *r = f->renderer();
        r->setApplyDOF(false);
        r->setRenderBoundingBox(false);
        r->setLightParameters(-90.0f, 0.0f); // from the eye: the highlight faces it
        return f;
    };
    {
        auto f = drawn(withImages);
        QVERIFY(f);
        f->renderFrame();
        normal = f->image();
    }
    auto f = drawn(noImages);
    QVERIFY(f);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*f->renderer());
    LogCapture log;
    f->renderFrame();
    f->renderFrame();
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("Could not create the 80x60 images for compositing the "
                                        "slices; they are drawn straight into the window until "
                                        "the size changes")});
    QCOMPARE(d->plain->lastImage(), GLuint(0));
    const QImage straight = f->image();
    // The window's 8 bits round every slice: a few levels apart at most.
    // (Without holding each slice at 1 the highlight is 17 levels brighter.)
    QString why;
    QVERIFY2(differsWithin(straight, normal, 1.0, 4, 8, why), qPrintable(why));
    QVERIFY(f->makeCurrent());
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_Drawing::framesInStepsEqualWholeFrames_data()
{
    QTest::addColumn<bool>("dof");
    QTest::addColumn<bool>("images"); // the compositing images can be made
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<int>("maxSide"); // 0: the GPU's; 24: the ball in two bricks
    QTest::newRow("depth of field") << true << true << 0.5f << 0;
    QTest::newRow("depth of field, focus at the front: one half empty")
        << true << true << 0.0f << 0;
    QTest::newRow("plain") << false << true << 0.5f << 0;
    QTest::newRow("plain, straight into the output") << false << false << 0.5f << 0;
    QTest::newRow("plain, in bricks") << false << true << 0.5f << 24;
    QTest::newRow("depth of field, in bricks") << true << true << 0.5f << 24;
}

void tst_Drawing::framesInStepsEqualWholeFrames()
{
    // A frame drawn a slice per step, with other GL work between the steps,
    // is the frame drawn at once, to the bit where it accumulates in floats.
    QFETCH(bool, dof);
    QFETCH(bool, images);
    QFETCH(float, focalPlane);
    QFETCH(int, maxSide);
    const int n = maxSide > 0 ? 32 : 16;
    const QString ball = m_files.write(
        QStringLiteral("stepball%1").arg(n), n, n, n, voxels8(n, n, n, [n](int x, int y, int z) {
            const double h = n / 2.0;
            const double r = std::hypot(x - h + 0.5, y - h + 1.5, z - h - 0.5) / h;
            return int(std::lround(255.0 * std::max(0.0, 1.0 - r)));
        }));
    RendererCapabilities capabilities;
    capabilities.compositingImages = images;
    capabilities.maxTextureSide = maxSide;
    auto f = frame(QSize(72, 56), capabilities);
    QVERIFY(f->loadVolume(ball));
    QCOMPARE(f->renderer()->textureCount() > 1, maxSide > 0);
    VolumeRenderer *r = f->renderer();
    r->setApplyDOF(dof);
    r->setFocalPlane(focalPlane);
    r->setRotation(20.0f, 30.0f);
    r->setSliceDelta(0.03f);
    f->renderFrame();
    const QImage whole = f->image();
    const int slices = r->numSlices();
    const int drawnSlices = r->numDrawnSlices();
    QVERIFY(slices > 20);
    // Depth of field marches its slices in runs, a run at least a step.
    const int runs = dof ? VolumeRendererTestAccess::d(*r)->depthOfField->lastBlurCount() : slices;
    QVERIFY(runs > 4);

    // Between the steps: another picture's GL state changes are undone by
    // their guards; a frame of the window's would not come (it abandons).
    int between = 0;
    QVector<double> progress;
    const VolumeRenderer::SteppedFrame stepped = f->renderSteppedFrame(1, [&] {
        ++between;
        progress.append(r->steppedFrameProgress());
        QOpenGLFunctions_3_3_Core *gl = currentGL();
        gl->glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    });
    // The progress shown grows with the slices drawn and does not jump at
    // the end (at most a run's share of the slices is left for the last step).
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY2(progress.last() >= 0.5, qPrintable(QString::number(progress.last())));
    // One step to begin, then the first steps' few slices (runs) and one a
    // step (a budget of 1 ns).
    QVERIFY2(stepped.steps >= runs / 2, qPrintable(QString::number(stepped.steps)));
    QCOMPARE(between, stepped.steps - 1);
    QCOMPARE(r->numDrawnSlices(), drawnSlices);
    if (images && maxSide > 0) {
        // Bricks in one go go on under pixels already opaque (no markings
        // between them), a step's markings stop them: within a level.
        QVERIFY2(maxDifference(f->image(), whole) <= 1,
                 qPrintable(QString::number(maxDifference(f->image(), whole))));
    } else if (images) {
        QCOMPARE(f->image(), whole);
    } else {
        // Blended in the output's 8 bits: a driver may keep more between
        // two flushes (softpipe does), and the steps flush.
        const QImage stepped = f->image();
        QVERIFY2(maxDifference(stepped, whole) <= 8,
                 qPrintable(QString::number(maxDifference(stepped, whole))));
        QVERIFY(meanDifference(stepped, whole) < 0.5);
    }
}

QTEST_MAIN(tst_Drawing)
#include "tst_drawing.moc"

void tst_Drawing::skippingEmptySpaceChangesNoPicture_data()
{
    QTest::addColumn<bool>("dof");
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QVector<double>>("crop"); // none: the whole volume
    QTest::addColumn<float>("lower");
    QTest::addColumn<float>("upper");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<bool>("frontToBack");
    QTest::addColumn<QPointF>("rotation");
    // Whether the parts drawn are less than the whole box.
    QTest::addColumn<bool>("skips");
    const QVector<double> whole;
    const QString ramp = QStringLiteral("0:0,1:1");
    const QPointF turned(25.0, 40.0);
    QTest::newRow("plain, the ramp from zero: only zeros transparent")
        << false << 0.5f << false << whole << 0.0f << 1.0f << ramp << false << turned << true;
    QTest::newRow("plain, the background left out")
        << false << 0.5f << false << whole << 0.1f << 0.9f << ramp << false << turned << true;
    QTest::newRow("plain, front to back with early termination")
        << false << 0.5f << false << whole << 0.1f << 0.5f << ramp << true << turned << true;
    QTest::newRow("plain, a band of the curve: the shells only")
        << false << 0.5f << false << whole << 0.0f << 1.0f << "0.55:0,0.6:1,0.7:1,0.75:0" << false
        << QPointF(-30.0, 200.0) << true;
    QTest::newRow("plain, a curve opaque below the window")
        << false << 0.5f << false << whole << 0.3f << 0.9f << "0:0.4,0.1:0,1:1" << false << turned
        << false;
    QTest::newRow("plain, cropped through a ball")
        << false << 0.5f << false << QVector<double>{0.3, 0.62, 0.0, 1.0, 0.2, 0.81} << 0.1f << 0.9f
        << ramp << false << turned << true;
    QTest::newRow("plain, preview")
        << false << 0.5f << true << whole << 0.1f << 0.9f << ramp << false << turned << true;
    QTest::newRow("plain, nothing to be seen")
        << false << 0.5f << false << whole << 0.95f << 1.0f << ramp << false << turned << true;
    QTest::newRow("depth of field")
        << true << 0.5f << false << whole << 0.1f << 0.9f << ramp << false << turned << true;
    QTest::newRow("depth of field, focus at the back")
        << true << 1.0f << false << whole << 0.1f << 0.9f << ramp << false << QPointF(10.0, 160.0)
        << true;
    QTest::newRow("depth of field, cropped")
        << true << 0.3f << false << QVector<double>{0.0, 0.7, 0.25, 1.0, 0.0, 1.0} << 0.1f << 0.9f
        << ramp << false << turned << true;
    QTest::newRow("depth of field, preview")
        << true << 0.5f << true << whole << 0.1f << 0.9f << ramp << false << turned << true;
}

void tst_Drawing::skippingEmptySpaceChangesNoPicture()
{
    // Two balls and a hollow shell in empty space, with soft edges: the slices
    // cut only to what the window and the curve leave visible draw the
    // picture of the slices cut to the whole box.
    QFETCH(bool, dof);
    QFETCH(float, focalPlane);
    QFETCH(bool, preview);
    QFETCH(QVector<double>, crop);
    QFETCH(float, lower);
    QFETCH(float, upper);
    QFETCH(QString, curve);
    QFETCH(bool, frontToBack);
    QFETCH(QPointF, rotation);
    QFETCH(bool, skips);
    const int n = 40;
    const QString balls =
        m_files.write(QStringLiteral("sparse"), n, n, n, voxels8(n, n, n, [](int x, int y, int z) {
                          const auto ball = [&](double cx, double cy, double cz, double radius) {
                              const double r = std::hypot(x - cx, y - cy, z - cz);
                              return std::clamp((radius - r) / 3.0, 0.0, 1.0);
                          };
                          const double shell = std::hypot(x - 26.0, y - 26.0, z - 12.0);
                          const double v = std::max(
                              {ball(9, 10, 11, 6) * 230.0, ball(12, 29, 30, 5) * 180.0,
                               std::clamp(1.0 - std::fabs(shell - 8.0) / 2.0, 0.0, 1.0) * 160.0});
                          return int(std::lround(v));
                      }));
    const auto draw = [&](bool skipping) {
        RendererCapabilities capabilities;
        capabilities.skipEmptySpace = skipping;
        auto f = frame(QSize(120, 100), capabilities);
        if (!f->loadVolume(balls))
            return std::make_pair(QImage(), -1.0);
        VolumeRenderer *r = f->renderer();
        r->setRenderBoundingBox(false);
        r->setApplyDOF(dof);
        r->setFocalPlane(focalPlane);
        r->setBlurAmount(1.5f);
        r->setRotation(float(rotation.x()), float(rotation.y()));
        ViewState s = r->viewState();
        s.setLowerWindow(lower);
        s.setUpperWindow(upper);
        s.setOpacity(*opacitycurve::parse(curve, nullptr));
        if (!crop.isEmpty())
            s.setCrop(*CropBox::fromLimits({crop[0], crop[1], crop[2], crop[3], crop[4], crop[5]},
                                           nullptr));
        r->setViewState(s);
        VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
        d->plain->setOrder(frontToBack ? PlainPass::Order::FrontToBack
                                       : PlainPass::Order::BackToFront);
        f->renderFrame(true, preview);
        // The share of the volume the slices are cut to.
        const double share = skipping ? emptyspace::volumeOf(d->shown.visibleParts.boxes) : 1.0;
        return std::make_pair(f->image(), share);
    };
    const auto [whole, allOfIt] = draw(false);
    const auto [skipped, share] = draw(true);
    QVERIFY(!whole.isNull() && !skipped.isNull());
    QString why;
    QVERIFY2(differsWithin(skipped, whole, 0.05, 1, 4, why), qPrintable(why));
    QVERIFY2(skips ? share < 0.7 : share > 0.99, qPrintable(QString::number(share)));
    QCOMPARE(allOfIt, 1.0);
}

void tst_Drawing::jumpingOverUnseenCellsChangesNoPicture_data()
{
    QTest::addColumn<QPointF>("rotation");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<QVector<double>>("crop"); // none: the whole volume
    QTest::addColumn<QString>("curve");
    QTest::addColumn<qint64>("budget"); // 0: the default; the compact layout below
    QTest::addColumn<bool>("preview");
    QTest::addColumn<int>("maxSide"); // 0: the GPU's; 32: in bricks
    const QVector<double> whole;
    const QString ramp = QStringLiteral("0:0,1:1");
    const QPointF turned(25.0, 40.0);
    const qint64 compact = 1000 * 1024;
    QTest::newRow("turned") << turned << 2.0f << false << whole << ramp << qint64(0) << false << 0;
    QTest::newRow("straight along the axes, orthographic")
        << QPointF() << 2.0f << true << whole << ramp << qint64(0) << false << 0;
    QTest::newRow("from below, behind")
        << QPointF(-70.0, 200.0) << 2.0f << false << whole << ramp << qint64(0) << false << 0;
    // Crop faces on a cell's edge (x to voxel 32 of 64), half a voxel past
    // one (z to 32.5 of 48) and off them (y from 0.4 of 40): samples kept
    // at the outermost centres.
    QTest::newRow("cropped on and beside the cells' edges")
        << turned << 2.0f << false << QVector<double>{0.0, 0.5, 0.01, 1.0, 0.0, 32.5 / 48} << ramp
        << qint64(0) << false << 0;
    QTest::newRow("a band of the curve")
        << turned << 2.0f << false << whole << "0.4:0,0.5:1,0.6:1,0.7:0" << qint64(0) << false << 0;
    QTest::newRow("the eye inside the volume")
        << turned << 0.3f << false << whole << ramp << qint64(0) << false << 0;
    QTest::newRow("compact layout")
        << turned << 2.0f << false << whole << ramp << compact << false << 0;
    QTest::newRow("preview") << turned << 2.0f << false << whole << ramp << qint64(0) << true << 0;
    // The map is the whole volume's, each brick's samples in its own
    // texture's coordinates.
    const int bricks = 32;
    QTest::newRow("in bricks, turned")
        << turned << 2.0f << false << whole << ramp << qint64(0) << false << bricks;
    QTest::newRow("in bricks, straight along the axes, orthographic")
        << QPointF() << 2.0f << true << whole << ramp << qint64(0) << false << bricks;
    QTest::newRow("in bricks, from below, behind, cropped")
        << QPointF(-70.0, 200.0) << 2.0f << false
        << QVector<double>{0.0, 0.5, 0.01, 1.0, 0.0, 32.5 / 48} << ramp << qint64(0) << false
        << bricks;
    QTest::newRow("in bricks, compact layout")
        << turned << 2.0f << false << whole << ramp << compact << false << bricks;
}

void tst_Drawing::jumpingOverUnseenCellsChangesNoPicture()
{
    // Small objects far apart in a volume of other sizes along each axis (so
    // that its axes cannot be mixed up unseen): rays that jump over the cells
    // that cannot be seen take exactly the samples that can. (Depth of
    // field's runs do not jump.)
    QFETCH(QPointF, rotation);
    QFETCH(float, distance);
    QFETCH(bool, orthographic);
    QFETCH(QVector<double>, crop);
    QFETCH(QString, curve);
    QFETCH(qint64, budget);
    QFETCH(bool, preview);
    QFETCH(int, maxSide);
    const int w = 64, h = 40, dp = 48;
    const QString path = m_files.write(
        QStringLiteral("farapart"), w, h, dp, voxels8(w, h, dp, [](int x, int y, int z) {
            const auto ball = [&](double cx, double cy, double cz, double r) {
                return std::clamp((r - std::hypot(x - cx, y - cy, z - cz)) / 2.0, 0.0, 1.0);
            };
            // Corners apart, a rod along the width through the middle and a
            // block of whole cells with hard faces (a jump a cell too far
            // misses its face).
            const double rod = std::clamp(2.5 - std::hypot(y - 20.0, z - 30.0), 0.0, 1.0) *
                               (x > 20 && x < 44 ? 1.0 : 0.0);
            const bool block = x >= 40 && x < 48 && y >= 24 && y < 32 && z >= 8 && z < 16;
            return int(std::lround(
                std::max({ball(6, 6, 6, 5) * 240.0, ball(57, 33, 41, 5) * 200.0,
                          ball(55, 7, 8, 4) * 150.0, rod * 170.0, block ? 210.0 : 0.0})));
        }));
    const auto draw = [&](bool jump) {
        RendererCapabilities capabilities;
        capabilities.spaceSkipShare = jump ? 0.0 : 2.0;
        capabilities.maxTextureSide = maxSide;
        auto f = frameInLayout(path, capabilities, budget);
        if (!f || (f->renderer()->textureCount() > 1) != (maxSide > 0))
            return QImage();
        VolumeRenderer *r = f->renderer();
        VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
        r->setViewState(tableView(r->viewState(), rotation, distance, orthographic, curve, crop));
        f->renderFrame(true, preview);
        // Marched, and jumping where asked to, over several cells at a time.
        const GpuVolume &drawn = preview && !d->preview.isEmpty() ? d->preview : d->shown;
        const QVector<quint8> &far = drawn.visibleParts.space.distance;
        if (!d->frame.uniforms.march || d->frame.uniforms.skipSpace != jump ||
            (jump && *std::max_element(far.begin(), far.end()) < 2))
            return QImage();
        return f->image();
    };
    const QImage all = draw(false);
    const QImage jumped = draw(true);
    QVERIFY(!all.isNull() && !jumped.isNull());
    QVERIFY(drawnExtent(all, background).width() > 10); // something shows
    // The same samples, added in the same order: only a compiler's rounding
    // may differ.
    QString why;
    QVERIFY2(differsWithin(jumped, all, 0.01, 1, 1, why), qPrintable(why));
}

void tst_Drawing::marchingTakesTheSlicesSamples_data()
{
    QTest::addColumn<bool>("balls"); // the sparse balls, else one ball in non-cubic voxels
    QTest::addColumn<QPointF>("rotation");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<bool>("fixedPlanes"); // fixed, then turned 25 degrees more
    QTest::addColumn<bool>("clipPlane");
    QTest::addColumn<QVector<double>>("crop");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<QString>("colourMap");
    QTest::addColumn<qint64>("budget"); // 0: the default; the ball's compact layout below
    QTest::addColumn<bool>("preview");
    const QVector<double> whole;
    const QVector<double> cropped{0.2, 0.7, 0.0, 1.0, 0.3, 0.9};
    const QString ramp = QStringLiteral("0:0,1:1");
    const QString grey = QStringLiteral("grey");
    const QPointF turned(20.0, 35.0);
    const qint64 compact = 700 * 1024;
    QTest::newRow("front view") << false << QPointF() << 2.0f << false << false << false << whole
                                << ramp << grey << qint64(0) << false;
    QTest::newRow("turned, cropped") << false << turned << 2.0f << false << false << false
                                     << cropped << ramp << grey << qint64(0) << false;
    QTest::newRow("orthographic") << false << turned << 2.0f << true << false << false << whole
                                  << ramp << grey << qint64(0) << false;
    QTest::newRow("planes fixed, then turned") << false << turned << 2.0f << false << true << false
                                               << whole << ramp << grey << qint64(0) << false;
    QTest::newRow("clipped at the focal plane") << false << turned << 2.0f << false << false << true
                                                << whole << ramp << grey << qint64(0) << false;
    QTest::newRow("the eye inside the volume") << false << turned << 0.3f << false << false << false
                                               << whole << ramp << grey << qint64(0) << false;
    QTest::newRow("compact layout") << false << turned << 2.0f << false << false << false << cropped
                                    << ramp << grey << compact << false;
    QTest::newRow("a colour map and a curve")
        << false << turned << 2.0f << false << false << false << whole
        << QStringLiteral("0:0,0.3:0.6,0.6:0.1,1:1") << QStringLiteral("hot") << qint64(0) << false;
    QTest::newRow("a coloured curve")
        << false << turned << 2.0f << false << false << false << whole
        << QStringLiteral("0:0:#000000,0.4:0.3:#ff8000,1:1:#ffffff") << grey << qint64(0) << false;
    QTest::newRow("preview") << false << turned << 2.0f << false << false << false << cropped
                             << ramp << grey << qint64(0) << true;
    // Blocks that can be seen, apart: each ray from the first it meets to the last.
    QTest::newRow("the parts that can be seen")
        << true << turned << 2.0f << false << false << false << whole
        << QStringLiteral("0:0,0.3:0,0.35:1,1:1") << grey << qint64(0) << false;
    QTest::newRow("the parts that can be seen, cropped")
        << true << QPointF(-30.0, 150.0) << 2.0f << false << false << false << cropped
        << QStringLiteral("0:0,0.3:0,0.35:1,1:1") << grey << qint64(0) << false;
}

void tst_Drawing::marchingTakesTheSlicesSamples()
{
    // A frame marched along the rays against the same frame in slices: the
    // same samples, composited in registers instead of the images; only
    // rays that end where they turn opaque, instead of at the next marking,
    // and the edges of the volume (a pixel centre on a slice polygon's edge)
    // may differ, by rounding.
    QFETCH(bool, balls);
    QFETCH(QPointF, rotation);
    QFETCH(float, distance);
    QFETCH(bool, orthographic);
    QFETCH(bool, fixedPlanes);
    QFETCH(bool, clipPlane);
    QFETCH(QVector<double>, crop);
    QFETCH(QString, curve);
    QFETCH(QString, colourMap);
    QFETCH(qint64, budget);
    QFETCH(bool, preview);
    QString path;
    if (balls) {
        const int n = 40;
        path = m_files.write(
            QStringLiteral("marchballs"), n, n, n, voxels8(n, n, n, [](int x, int y, int z) {
                const auto ball = [&](double cx, double cy, double cz, double r) {
                    return std::clamp((r - std::hypot(x - cx, y - cy, z - cz)) / 3.0, 0.0, 1.0);
                };
                return int(std::lround(std::max(ball(10, 11, 12, 8), ball(29, 28, 27, 7)) * 230.0));
            }));
    } else {
        VolumeFiles::Options shape;
        shape.aspectY = 1.5f;
        path = m_files.write(QStringLiteral("marchball"), 48, 40, 44, offCentreBall(), shape);
    }
    const auto draw = [&](bool march) {
        RendererCapabilities capabilities;
        capabilities.marchRays = march;
        auto f = frameInLayout(path, capabilities, budget);
        if (!f)
            return QImage();
        VolumeRenderer *r = f->renderer();
        VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
        ViewState s = tableView(r->viewState(), rotation, distance, orthographic, curve, crop);
        s.setClipPlane(clipPlane);
        s.setFocalPlane(0.4f);
        s.setColourMap(colourMap);
        r->setViewState(s);
        if (fixedPlanes) {
            f->renderFrame();
            s.setFixSlicingMatrix(true);
            r->setViewState(s);
            f->renderFrame();
            s.setRotation(float(rotation.x()), float(rotation.y()) + 25.0f);
            r->setViewState(s);
        }
        f->renderFrame(true, preview);
        if (d->plain->marching() != march)
            return QImage();
        return f->image();
    };
    const QImage slices = draw(false);
    const QImage marched = draw(true);
    QVERIFY(!slices.isNull() && !marched.isNull());
    QVERIFY(drawnExtent(marched, background).width() > 15); // the volume shows
    // (A wholly opaque view, the eye inside the volume: where slices go on
    // to the next marking, which adds up to a level, rays have ended.)
    QString why;
    QVERIFY2(differsWithin(marched, slices, 0.6, 1, 6, why), qPrintable(why));
}

void tst_Drawing::smallerGpusShowTheSameVolume_data()
{
    QTest::addColumn<qint64>("budget"); // bytes; 0: the default
    QTest::addColumn<int>("maxSide");   // 0: the GPU's
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("textures");
    QTest::addColumn<bool>("dof");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QVector<double>>("crop");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("mean");
    QTest::addColumn<int>("p99");
    const QVector<double> whole;
    const QVector<double> cropped{0.2, 0.7, 0.0, 1.0, 0.3, 0.9};
    const QString ramp = QStringLiteral("0:0,1:1");
    const QString curve = QStringLiteral("0:0,0.3:0.6,0.6:0.1,1:1");
    // Preparing the ball's 48 x 40 x 44 voxels takes 990 KiB at the most in
    // the full layout, 495 KiB in the compact one; half of them 124 and 62
    // KiB, a quarter 15.5 and 7.7 KiB.
    const qint64 kib = 1024;
    QTest::newRow("over the budget: compact")
        << 700 * kib << 0 << 0 << true << 1 << false << false << whole << ramp << 1.0 << 4;
    QTest::newRow("compact, depth of field")
        << 700 * kib << 0 << 0 << true << 1 << true << false << whole << ramp << 1.0 << 4;
    QTest::newRow("compact, cropped")
        << 700 * kib << 0 << 0 << true << 1 << false << false << cropped << ramp << 1.0 << 4;
    QTest::newRow("compact, preview")
        << 700 * kib << 0 << 0 << true << 1 << true << true << whole << ramp << 1.0 << 4;
    QTest::newRow("compact, an opacity curve")
        << 700 * kib << 0 << 0 << true << 1 << false << false << whole << curve << 1.0 << 4;
    QTest::newRow("half") << 200 * kib << 0 << 1 << false << 1 << false << false << whole << ramp
                          << 1.0 << 4;
    QTest::newRow("half, depth of field")
        << 200 * kib << 0 << 1 << false << 1 << true << false << whole << ramp << 1.0 << 4;
    QTest::newRow("half, cropped")
        << 200 * kib << 0 << 1 << false << 1 << false << false << cropped << ramp << 1.0 << 4;
    QTest::newRow("half, preview")
        << 200 * kib << 0 << 1 << false << 1 << true << true << whole << ramp << 1.0 << 4;
    QTest::newRow("half and compact")
        << 100 * kib << 0 << 1 << true << 1 << false << false << whole << ramp << 1.0 << 4;
    const QString band = QStringLiteral("0:0,0.45:0,0.55:1,0.65:0,1:0");
    // Wider than the GPU's largest texture (32 voxels a side): eight bricks,
    // each with its neighbours' voxels around it, show what one texture
    // shows, to the rounding.
    QTest::newRow("bricks") << qint64(0) << 32 << 0 << false << 8 << false << false << whole << ramp
                            << 0.01 << 1;
    QTest::newRow("bricks, depth of field")
        << qint64(0) << 32 << 0 << false << 8 << true << false << whole << ramp << 0.01 << 1;
    QTest::newRow("bricks, cropped")
        << qint64(0) << 32 << 0 << false << 8 << false << false << cropped << ramp << 0.01 << 1;
    QTest::newRow("bricks, cropped, depth of field")
        << qint64(0) << 32 << 0 << false << 8 << true << false << cropped << ramp << 0.01 << 1;
    QTest::newRow("bricks, preview")
        << qint64(0) << 32 << 0 << false << 8 << true << true << whole << ramp << 0.01 << 1;
    QTest::newRow("bricks, a band of the curve (empty space left out)")
        << qint64(0) << 32 << 0 << false << 8 << false << false << whole << band << 0.01 << 1;
    QTest::newRow("bricks, a band, depth of field")
        << qint64(0) << 32 << 0 << false << 8 << true << false << cropped << band << 0.01 << 1;
    // The bricks take 1808 KiB at the most in the full layout, 548 KiB compact.
    QTest::newRow("bricks, compact")
        << 700 * kib << 32 << 0 << true << 8 << false << false << whole << ramp << 0.01 << 1;
    QTest::newRow("bricks, compact, depth of field")
        << 700 * kib << 32 << 0 << true << 8 << true << false << cropped << curve << 0.01 << 1;
    // Too small a texture for a brick and its margins (24 a side), even at
    // half: a quarter fits one.
    QTest::newRow("a texture too small for bricks: a quarter")
        << qint64(0) << 16 << 2 << false << 1 << false << false << whole << ramp << 1.0 << 16;
    // 12 voxels across where there were 48: the ball's rim is that much softer.
    QTest::newRow("a quarter") << 20 * kib << 0 << 2 << false << 1 << false << false << whole
                               << ramp << 1.0 << 16;
}

void tst_Drawing::smallerGpusShowTheSameVolume()
{
    // A volume that does not fit the GPU is drawn from a coarser copy in the
    // same place and size: the picture of a smooth ball, slightly off centre
    // and in non-cubic voxels, stays the full one's but for the resolution.
    QFETCH(qint64, budget);
    QFETCH(int, maxSide);
    QFETCH(int, level);
    QFETCH(bool, compact);
    QFETCH(int, textures);
    QFETCH(bool, dof);
    QFETCH(bool, preview);
    QFETCH(QVector<double>, crop);
    QFETCH(QString, curve);
    QFETCH(double, mean);
    QFETCH(int, p99);
    VolumeFiles::Options shape;
    shape.aspectY = 1.5f;
    const QString ball =
        m_files.write(QStringLiteral("levelball"), 48, 40, 44, offCentreBall(), shape);
    const auto draw = [&](const RendererCapabilities &capabilities, int expectedLevel,
                          bool expectCompact, int expectedTextures) {
        auto f = frame(QSize(120, 100), capabilities);
        // Bricks with the widest smoothing, which reads four voxels either
        // way across their faces (levels with the default: a level's voxel
        // is wider, and so is its smoothing).
        ViewState smoothing = f->renderer()->viewState();
        const float sigma = textures > 1 ? 1.5f : smoothing.sigma();
        smoothing.setSigma(sigma);
        f->renderer()->setViewState(smoothing);
        if (!f->loadVolume(ball))
            return QImage();
        VolumeRenderer *r = f->renderer();
        if (r->viewState().sigma() != sigma)
            return QImage();
        const VolumeMetaData shown = volumelevels::levelRecord(r->metaData(), expectedLevel);
        const qint64 bytes = r->volumeTextureBytes();
        // Bricks hold their margins beside their own voxels.
        const qint64 expectedBytes =
            qint64(shown.width) * shown.height * shown.depth * (expectCompact ? 2 : 8);
        if (r->shownLevel() != expectedLevel || r->textureCount() != expectedTextures ||
            (expectedTextures == 1 ? bytes != expectedBytes : bytes <= expectedBytes)) {
            qWarning("level %d, %d textures, %lld bytes instead of level %d, %d textures, %lld "
                     "bytes",
                     r->shownLevel(), r->textureCount(), bytes, expectedLevel, expectedTextures,
                     expectedBytes);
            return QImage();
        }
        // The file's record, whatever the GPU holds.
        if (r->metaData().width != 48u)
            return QImage();
        r->setRenderBoundingBox(false);
        r->setApplyDOF(dof);
        r->setBlurAmount(1.0f);
        r->setRotation(20.0f, 35.0f);
        r->setSliceDelta(0.01f);
        ViewState s = r->viewState();
        s.setLowerWindow(0.1f);
        s.setUpperWindow(0.9f);
        s.setOpacity(*opacitycurve::parse(curve, nullptr));
        if (!crop.isEmpty())
            s.setCrop(*CropBox::fromLimits({crop[0], crop[1], crop[2], crop[3], crop[4], crop[5]},
                                           nullptr));
        r->setViewState(s);
        // Without depth of field a frame in one go would march one texture
        // straight over the background and bricks through the float image:
        // a frame in steps takes the image for both, as the window does.
        if (!dof && !preview)
            f->renderSteppedFrame(std::numeric_limits<qint64>::max() / 4, {});
        else
            f->renderFrame(true, preview);
        // Bricks too are marched.
        VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
        if ((dof ? d->depthOfField->marching() : d->plain->marching()) != capabilities.marchRays) {
            qWarning("marched: %d", int(!capabilities.marchRays));
            return QImage();
        }
        return f->image();
    };
    const QImage full = draw(RendererCapabilities(), 0, false, 1);
    RendererCapabilities small;
    small.gpuMemoryBudget = budget;
    small.maxTextureSide = maxSide;
    const QImage coarser = draw(small, level, compact, textures);
    QVERIFY(!full.isNull() && !coarser.isNull());
    const double meanDiff = meanDifference(coarser, full);
    const int p99Diff = percentileDifference(coarser, full, 0.99);
    QVERIFY2(meanDiff <= mean && p99Diff <= p99,
             qPrintable(QStringLiteral("mean %1, 99th percentile %2").arg(meanDiff).arg(p99Diff)));
}

void tst_Drawing::bricksMarchedInTheOrderRaysMeetThem_data()
{
    QTest::addColumn<float>("xRot");
    QTest::addColumn<float>("yRot");
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<float>("distance");
    QTest::addColumn<bool>("fixedPlanes"); // fixed, then turned further
    QTest::addColumn<bool>("dof");
    QTest::newRow("turned") << 20.0f << 35.0f << false << 2.0f << false << false;
    QTest::newRow("from behind, below") << -150.0f << 200.0f << false << 2.0f << false << false;
    QTest::newRow("orthographic") << 30.0f << -60.0f << true << 2.0f << false << false;
    QTest::newRow("orthographic, along an axis") << 0.0f << 0.0f << true << 2.0f << false << false;
    // Along the width, whose bricks meet at the middle: so does a plane.
    QTest::newRow("orthographic, a plane between bricks")
        << 0.0f << 90.0f << true << 2.0f << false << false;
    QTest::newRow("perspective, a plane between bricks")
        << 0.0f << 90.0f << false << 2.0f << false << false;
    QTest::newRow("the eye inside the volume")
        << 10.0f << 100.0f << false << 0.3f << false << false;
    QTest::newRow("fixed planes, turned after")
        << 40.0f << -20.0f << false << 2.0f << true << false;
    // Depth of field: each run's bricks after the first blend onto it, the
    // back half's from the farthest, the front half's from the nearest.
    QTest::newRow("depth of field, turned") << 20.0f << 35.0f << false << 2.0f << false << true;
    QTest::newRow("depth of field, from behind, below")
        << -150.0f << 200.0f << false << 2.0f << false << true;
    QTest::newRow("depth of field, orthographic, a plane between bricks")
        << 0.0f << 90.0f << true << 2.0f << false << true;
    QTest::newRow("depth of field, the eye inside the volume")
        << 20.0f << 35.0f << false << 0.4f << false << true;
}

void tst_Drawing::bricksMarchedInTheOrderRaysMeetThem()
{
    // Eight bricks marched one after another under those before them show
    // what one texture shows from wherever the eye is: each ray meets them
    // in the order they are drawn.
    QFETCH(float, xRot);
    QFETCH(float, yRot);
    QFETCH(bool, orthographic);
    QFETCH(float, distance);
    QFETCH(bool, fixedPlanes);
    QFETCH(bool, dof);
    const QString ball = m_files.write(QStringLiteral("brickball"), 48, 40, 44, offCentreBall());
    const auto draw = [&](int maxSide, int expectedTextures) {
        RendererCapabilities capabilities;
        capabilities.maxTextureSide = maxSide;
        auto f = frame(QSize(120, 100), capabilities);
        if (!f->loadVolume(ball) || f->renderer()->textureCount() != expectedTextures)
            return QImage();
        VolumeRenderer *r = f->renderer();
        r->setRenderBoundingBox(false);
        r->setApplyDOF(dof);
        r->setBlurAmount(1.0f);
        r->setSliceDelta(0.01f);
        r->setDistance(distance);
        r->setProjectionType(orthographic ? VolumeRenderer::Orthographic
                                          : VolumeRenderer::Perspective);
        r->setRotation(xRot, yRot);
        if (fixedPlanes) {
            r->setFixSlicingMatrix(true);
            r->setRotation(xRot + 25.0f, yRot - 30.0f);
        }
        r->setLowerWindowLimit(0.1f);
        r->setUpperWindowLimit(0.9f);
        f->renderFrame(true, false);
        VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*r);
        if (!(dof ? d->depthOfField->marching() : d->plain->marching()))
            return QImage();
        return f->image();
    };
    const QImage whole = draw(0, 1);
    const QImage bricks = draw(32, 8);
    QVERIFY(!whole.isNull() && !bricks.isNull());
    QVERIFY(drawnExtent(whole, whole.pixel(0, 0)).width() > 10);
    // The one texture goes straight over the background, the bricks through
    // the float image: a level apart at the most.
    const int most = percentileDifference(bricks, whole, 1.0);
    QVERIFY2(most <= 1, qPrintable(QStringLiteral("%1 levels apart").arg(most)));
}

void tst_Drawing::previewsDrawACoarserLevel_data()
{
    QTest::addColumn<int>("maxSide"); // 0: the GPU's
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("dof");
    QTest::addColumn<bool>("cropped");
    QTest::addColumn<int>("previewLevel");
    QTest::newRow("plain") << 0 << qint64(0) << false << false << 1;
    QTest::newRow("depth of field") << 0 << qint64(0) << true << false << 1;
    QTest::newRow("cropped") << 0 << qint64(0) << false << true << 1;
    // The volume in bricks, its preview level in one texture.
    QTest::newRow("bricks") << 100 << qint64(0) << true << true << 1;
    // Preparing 128^3 voxels takes 24 MiB at the most, half of them 3 more:
    // the budget holds the volume alone, and previews draw it.
    QTest::newRow("no room for the level") << 0 << (qint64(25) << 20) << false << false << 0;
}

void tst_Drawing::previewsDrawACoarserLevel()
{
    // Previews of a large volume draw half its resolution, prepared beside
    // it: the same picture but for the resolution; full frames still draw
    // the volume itself.
    QFETCH(int, maxSide);
    QFETCH(qint64, budget);
    QFETCH(bool, dof);
    QFETCH(bool, cropped);
    QFETCH(int, previewLevel);
    const int n = 128;
    const QString ball = m_files.write(
        QStringLiteral("previewball"), n, n, n, voxels8(n, n, n, [](int x, int y, int z) {
            const double r = std::hypot((x - 70.0) / 50.0, (y - 60.0) / 40.0, (z - 64.0) / 45.0);
            return int(std::lround(250.0 * std::clamp(1.2 - r, 0.0, 1.0)));
        }));
    const auto draw = [&](bool coarserPreviews, int expectedLevel, QImage &preview) {
        RendererCapabilities capabilities;
        capabilities.coarserPreviews = coarserPreviews;
        capabilities.maxTextureSide = maxSide;
        capabilities.gpuMemoryBudget = budget;
        auto f = frame(QSize(120, 100), capabilities);
        if (!f->loadVolume(ball) || f->renderer()->previewLevel() != expectedLevel ||
            f->renderer()->shownLevel() != 0)
            return QImage();
        VolumeRenderer *r = f->renderer();
        r->setRenderBoundingBox(false);
        r->setApplyDOF(dof);
        r->setRotation(25.0f, 40.0f);
        ViewState s = r->viewState();
        s.setLowerWindow(0.1f);
        s.setUpperWindow(0.9f);
        if (cropped)
            s.setCrop(*CropBox::fromLimits({0.1, 0.6, 0.0, 1.0, 0.25, 0.9}, nullptr));
        r->setViewState(s);
        f->renderFrame(true, true);
        preview = f->image();
        f->renderFrame(true, false);
        return f->image();
    };
    QImage coarsePreview, finePreview;
    const QImage full = draw(true, previewLevel, coarsePreview);
    const QImage reference = draw(false, 0, finePreview);
    QVERIFY(!full.isNull() && !reference.isNull());
    QCOMPARE(meanDifference(full, reference), 0.0);
    const double meanDiff = meanDifference(coarsePreview, finePreview);
    const int p99Diff = percentileDifference(coarsePreview, finePreview, 0.99);
    QVERIFY2(meanDiff <= 1.0 && p99Diff <= 4,
             qPrintable(QStringLiteral("mean %1, 99th percentile %2").arg(meanDiff).arg(p99Diff)));
    if (previewLevel == 0)
        QCOMPARE(meanDiff, 0.0);
}
