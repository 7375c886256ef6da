#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/testpaths.h"
#include "common/volumefixture.h"
#include "renderer/gaussiankernel.h"
#include "tools/formatwriters.h"

#include <QDir>
#include <QFile>
#include <QOpenGLTexture>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>

using VoxelFunction = std::function<int(int, int, int)>;
// Row values travel from a _data slot to QFETCH through QMetaType, so a type used as a column has
// to be known to it. VoxelType is not registered here, which is why its column further down
// carries an int.
Q_DECLARE_METATYPE(VoxelFunction)
Q_DECLARE_METATYPE(VolumeDataType)

// From a .qzvolume file to the shaded-volume texture, read back from the GPU.
class tst_VolumeProcessing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test pairs slots by name: it calls the _data slot first, then the slot without the suffix
    // once per row. Renaming one of a pair without the other leaves the test with no rows to fetch
    // from.
    void orientationAndValues_data();
    void orientationAndValues();
    void otherVoxelTypesReachTheTexture_data();
    void otherVoxelTypesReachTheTexture();
    void gradients_data();
    void gradients();
    void gradientsAreUnitOrZero();
    void rescaling_data();
    void rescaling();
    void smoothingMatchesCpuConvolution_data();
    void smoothingMatchesCpuConvolution();
    void smoothingOffReadsIntensityDirectly();
    void computeShadersBuiltThroughGL();
    void logAndSignalsOfALoad();
    void reload();
    void loadOutcomeWhateverTheListeners_data();
    void loadOutcomeWhateverTheListeners();
    void failuresKeepThePreviousVolume_data();
    void failuresKeepThePreviousVolume();
    void sharedVolumes_data();
    void sharedVolumes();
    void bricksHoldWhatOneTextureHolds_data();
    void bricksHoldWhatOneTextureHolds();
    void cellRangesHoldTheStoredIntensities_data();
    void cellRangesHoldTheStoredIntensities();

private:
    // Every test reads textures back through this one context, and a GL error left pending by one
    // step would surface at a later check. This is why the error checks follow the GL work
    // closely.
    GLTestContext m_gl;
    // Shared by the tests, which write under fixed names: three of them use "noise" with different
    // sizes. A test must therefore write its own file and not count on one left by an earlier
    // slot.
    VolumeFiles m_files;
};

namespace {

// The member order is the channel order of the four floats read back, since texelForVoxel fills
// the struct by position. In the compact layout the intensity comes in gx instead of value.
struct Texel
{
    float gx, gy, gz, value;
};

// Texel (x, z, H - 1 - y) of a W x D x H texture read as 4 floats per texel.
Texel texelForVoxel(const QVector<float> &t, int w, int h, int d, int x, int y, int z)
{
    // The texture's second axis is file z, and its third is file y counted from the far end. With
    // w=5, h=3, d=4, voxel (1, 0, 2) has ty=2 and tz=2, so its floats start at ((2*4+2)*5+1)*4 =
    // 204. Sizes are passed in file order, and the coordinates must lie inside them: there is no
    // bounds check here.
    const int tx = x, ty = z, tz = h - 1 - y;
    const int i = ((tz * d + ty) * w + tx) * 4;
    return {t[i], t[i + 1], t[i + 2], t[i + 3]};
}

// What a test says of a voxel whose texel holds the wrong value.
QString voxelMismatch(int x, int y, int z, double actual, double expected)
{
    return QStringLiteral("voxel (%1, %2, %3): %4 instead of %5")
        .arg(x)
        .arg(y)
        .arg(z)
        .arg(actual)
        .arg(expected);
}

// Voxels without any smooth stretch, so that every voxel read from the
// wrong place shows.
QByteArray noise(int w, int h, int d)
{
    // The product term makes the step along one axis depend on the other two, so a shift or a swap
    // of axes rarely lands on equal values. Voxel (1, 1, 1) gives 73+151+211+1 = 436, stored as
    // 180. The result depends on the position alone, so a test may call this again and get the
    // same bytes.
    return voxels8(w, h, d, [](int x, int y, int z) {
        return int((x * 73 + y * 151 + z * 211 + x * y * z) % 256);
    });
}

} // namespace

// Qt Test runs this before the other slots and runs none of them if it fails or skips, so the
// tests can use m_gl without checking it again.
void tst_VolumeProcessing::initTestCase()
{
    CALDRITH_REQUIRE_GL(m_gl);
}

void tst_VolumeProcessing::orientationAndValues_data()
{
    QTest::addColumn<VolumeDataType>("type");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("d");

    // The first four rows have three different sides, so that exchanged dimensions show in the
    // texture's size. The 17x1x9 row has a single layer along file y, where the flipped coordinate
    // h-1-y is 0 throughout. In the cube only the values can show a swap.
    QTest::newRow("8-bit 5x3x4") << UCHAR << 5 << 3 << 4;
    QTest::newRow("16-bit 5x3x4") << USHORT << 5 << 3 << 4;
    QTest::newRow("8-bit 13x9x11, partial work groups") << UCHAR << 13 << 9 << 11;
    QTest::newRow("16-bit 17x1x9") << USHORT << 17 << 1 << 9;
    QTest::newRow("8-bit 8x8x8") << UCHAR << 8 << 8 << 8;
}

void tst_VolumeProcessing::orientationAndValues()
{
    QFETCH(VolumeDataType, type);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, d);

    // Distinct values everywhere, so that any misplaced texel shows.
    auto value = [&](int x, int y, int z) {
        // The index follows the file's order, x fastest and z slowest. 8-bit values run from 1 to
        // 254 and then start again; 16-bit ones step by 37, so the last voxel of 5x3x4, index 59,
        // holds 2184. Zero is never used, so a texel that was not filled cannot pass for a voxel.
        const int index = (z * h + y) * w + x;
        return type == UCHAR ? 1 + index % 254 : 1 + index * 37 % 65000;
    };
    VolumeFiles::Options options;
    options.type = type;
    const QByteArray voxels = voxelsOf(type, w, h, d, value);
    const QString path = m_files.write(QStringLiteral("orient"), w, h, d, voxels, options);

    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    // Without smoothing a texel's intensity is the voxel itself, so it can be compared directly.
    // The call comes before the load, when it is only stored.
    renderer.setSmoothVolume(false);
    QVERIFY(renderer.loadVolume(path, nullptr));
    CALDRITH_NO_GL_ERROR(m_gl);
    QVERIFY(renderer.volumeLoaded());
    QVERIFY(renderer.pendingData().isEmpty());

    QOpenGLTexture *texture = VolumeRendererTestAccess::d(renderer)->shown.singleTexture();
    // Height takes the file's depth and depth takes its height. These checks also guard the loop
    // below, where texelForVoxel computes its index from w, h and d and not from the texture.
    QCOMPARE(texture->width(), w);
    QCOMPARE(texture->height(), d);
    QCOMPARE(texture->depth(), h);
    QCOMPARE(texture->format(), QOpenGLTexture::RGBA16_UNorm);

    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    // Both voxel types end in 16-bit channels without loss: 255*257 is 65535, so an 8-bit v is
    // stored exactly as v*257. The tolerance of 1e-6 lies well under one step of 1/65535, about
    // 1.5e-5, so even a neighbouring value fails.
    const float range = type == UCHAR ? 255.0f : 65535.0f;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Texel texel = texelForVoxel(t, w, h, d, x, y, z);
                const float expected = value(x, y, z) / range;
                if (qAbs(texel.value - expected) > 1e-6f)
                    QFAIL(qPrintable(voxelMismatch(x, y, z, texel.value, expected)));
            }
}

void tst_VolumeProcessing::otherVoxelTypesReachTheTexture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("type"); // VoxelType
    // Each row also picks a container through the file's ending, which the test uses to choose the
    // writer. The values written run from -49 to 49, so they fit the narrowest type here, signed
    // 8-bit.
    QTest::newRow("NRRD, signed 8-bit") << "a.nrrd" << int(VoxelType::Int8);
    QTest::newRow("NIfTI, 32-bit float") << "b.nii" << int(VoxelType::Float32);
    QTest::newRow("MetaImage, 64-bit float") << "c.mha" << int(VoxelType::Float64);
    QTest::newRow("NRRD, signed 32-bit") << "d.nrrd" << int(VoxelType::Int32);
}

void tst_VolumeProcessing::otherVoxelTypesReachTheTexture()
{
    // Types that are mapped onto 16 bits arrive as 16-bit voxels: the
    // renderer takes them whatever the file stored.
    QFETCH(QString, file);
    QFETCH(int, type);
    const int w = 5, h = 3, d = 4;
    QByteArray original;
    for (int i = 0; i < w * h * d; ++i) {
        // The 60 voxels take values from 0 to 49 and reach both ends: i=0 gives 0 and i=33 gives
        // 99 % 50 = 49. Both ends must occur, since the range found in the file decides how it is
        // mapped onto 16 bits.
        const quint16 v = quint16(i * 3 % 50);
        original.append(reinterpret_cast<const char *>(&v), 2);
    }
    formatwriters::Volume v;
    v.type = VoxelType(type);
    // The factor 2 and offset -49 turn 0..49 into -49..49, so the file holds negative values. The
    // metadata checks below expect this very range for the ends of the 16-bit scale.
    v.voxels = formatwriters::convertVoxels(original, USHORT, v.type, 2.0, -49.0);
    v.width = w;
    v.height = h;
    v.depth = d;
    const QString path = m_files.path(file);
    QString error;
    const bool written = file.endsWith(QLatin1String(".nrrd"))
                             ? formatwriters::writeNrrd(v, path, false, &error)
                         : file.endsWith(QLatin1String(".nii"))
                             ? formatwriters::writeNifti(v, path, false, &error)
                             : formatwriters::writeMetaImage(v, path, true, false, &error);
    QVERIFY2(written, qPrintable(error));

    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    renderer.setSmoothVolume(false);
    QVERIFY2(renderer.loadVolume(path, nullptr), qPrintable(renderer.lastLoadError()));
    QCOMPARE(renderer.metaData().type, USHORT);
    // The record kept by the renderer leads back from the 0..1 intensity to the file's own values:
    // 0 is the lowest stored value and 1 the highest.
    QCOMPARE(renderer.metaData().values.toData(0.0), -49.0);
    QCOMPARE(renderer.metaData().values.toData(1.0), 49.0);
    // Prepared again from the shown volume's record (as a smoothing change
    // does): the file is read and mapped the same way.
    QVERIFY2(renderer.loadVolume(VolumeMetaData(renderer.metaData())),
             qPrintable(renderer.lastLoadError()));
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Copied out with memcpy because a QByteArray promises no alignment for quint16.
                // The bytes were appended in the machine's own order, so they are read back the
                // same way.
                quint16 o;
                std::memcpy(&o, original.constData() + 2 * ((z * h + y) * w + x), 2);
                // A stored 2*o-49 lies 2*o above the minimum of -49, in a range 98 wide, and is
                // rounded to the nearest of 65535 steps. For o=1 this is 2*65535/98 = 1337.4, so
                // 1337; o=49 gives 65535 exactly. The mapping must round, not truncate, to stay
                // within the tolerance.
                const float expected = float(std::lround(o * 2.0 * 65535.0 / 98.0)) / 65535.0f;
                const float got = texelForVoxel(t, w, h, d, x, y, z).value;
                if (qAbs(got - expected) > 1e-6f)
                    QFAIL(qPrintable(voxelMismatch(x, y, z, got, expected)));
            }
}

// Each ramp climbs along one axis and stays within 8 bits on the 7x6x9 volume: the steepest
// reaches 20*8 = 160 and the falling one ends at 200-120 = 80. A wrap past 255 would reverse the
// gradient there. Expected vectors have length 1 whatever the slope, and the constant volume must
// give exactly no direction.
void tst_VolumeProcessing::gradients_data()
{
    QTest::addColumn<VoxelFunction>("function");
    QTest::addColumn<QVector3D>("expected");

    // The result is right-handed: file z becomes y, file y becomes -z.
    QTest::newRow("ramp along file x")
        << VoxelFunction([](int x, int, int) { return 20 * x; }) << QVector3D(1, 0, 0);
    QTest::newRow("ramp down file x")
        << VoxelFunction([](int x, int, int) { return 200 - 20 * x; }) << QVector3D(-1, 0, 0);
    QTest::newRow("ramp along file y")
        << VoxelFunction([](int, int y, int) { return 20 * y; }) << QVector3D(0, 0, -1);
    QTest::newRow("ramp along file z")
        << VoxelFunction([](int, int, int z) { return 20 * z; }) << QVector3D(0, 1, 0);
    QTest::newRow("constant") << VoxelFunction([](int, int, int) { return 77; })
                              << QVector3D(0, 0, 0);
}

void tst_VolumeProcessing::gradients()
{
    QFETCH(VoxelFunction, function);
    QFETCH(QVector3D, expected);
    const int w = 7, h = 6, d = 9;
    const QString path = m_files.write(QStringLiteral("ramp"), w, h, d, voxels8(w, h, d, function));

    // Smoothing flattens a ramp near the faces but does not turn it, so the same unit vector is
    // expected with it on and off. A new renderer for each pass means that the setting is made
    // before any volume is loaded and the load is a plain first one.
    for (bool smooth : {false, true}) {
        ProcessingRenderer renderer;
        QVERIFY(renderer.isReady());
        renderer.setSmoothVolume(smooth);
        QVERIFY(renderer.loadVolume(path, nullptr));
        const QVector<float> t = readVolumeTexture(renderer, m_gl);
        CALDRITH_NO_GL_ERROR(m_gl);
        // Every voxel, faces included: past a face the nearest voxel repeats.
        for (int z = 0; z < d; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Texel texel = texelForVoxel(t, w, h, d, x, y, z);
                    const QVector3D g(texel.gx, texel.gy, texel.gz);
                    // The length of the difference catches a wrong sign, a wrong axis and a
                    // missing normalisation with one comparison; a reversed unit vector, for
                    // example, is off by 2.
                    if ((g - expected).length() > 1e-5f)
                        QFAIL(
                            qPrintable(QStringLiteral("smooth %1, voxel (%2, %3, %4): (%5, %6, %7)")
                                           .arg(smooth)
                                           .arg(x)
                                           .arg(y)
                                           .arg(z)
                                           .arg(g.x())
                                           .arg(g.y())
                                           .arg(g.z())));
                }
    }
}

void tst_VolumeProcessing::gradientsAreUnitOrZero()
{
    const int w = 12, h = 10, d = 11;
    quint32 state = 99;
    const QByteArray voxels = voxels8(w, h, d, [&](int, int, int) {
        // A generator with a fixed seed, so that each run tests the same volume. It keeps its
        // state across calls, so the lambda must capture by reference. The unsigned arithmetic
        // wraps by definition, and the top byte is used because the low bits of such a generator
        // vary least.
        state = state * 1664525u + 1013904223u;
        return int(state >> 24) & 0xf0; // steps of 16, with flat areas
    });
    const QString path = m_files.write(QStringLiteral("noise"), w, h, d, voxels);
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    QVERIFY(renderer.loadVolume(path, nullptr));
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    int unit = 0;
    for (int i = 0; i < t.size(); i += 4) {
        // Zero is compared exactly: a voxel without a gradient must come back as a true zero
        // vector, not as a short one that a shader could take for a direction.
        const float length = QVector3D(t[i], t[i + 1], t[i + 2]).length();
        // 16-bit components: a unit vector's length is within a few steps of 1.
        QVERIFY2(length == 0.0f || qAbs(length - 1.0f) < 1e-4f,
                 qPrintable(QString::number(length)));
        unit += length > 0;
    }
    // Four floats per texel make size/8 half the number of texels: the 1320 voxels give 5280
    // floats, so more than 660 must have a gradient. Without this, a texture full of zeros would
    // pass the loop above.
    QVERIFY(unit > t.size() / 8); // most voxels do have a gradient
}

void tst_VolumeProcessing::rescaling_data()
{
    QTest::addColumn<VolumeDataType>("type");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("voxel");
    QTest::addColumn<float>("expected");
    QTest::addColumn<QString>("message"); // empty: no rescaling line
    QTest::addColumn<int>("rendererBits");

    // Expected intensities divide by 2^bits / 2^(type bits), which is 0.0625 for 12 of 16 bits and
    // also for 4 of 8. So 4095 becomes 4095*16/65535, about 0.9998, just under 1. The double
    // spaces in the message belong to it: QDebug puts a space between items, next to the one in
    // the text.
    QTest::newRow("16-bit data with 12 bits")
        << USHORT << 12 << 4095 << 4095.0f / 65535.0f / 0.0625f
        << "Data is rescaled to  12 bit range, using  0.0625  scale" << 12;
    QTest::newRow("8-bit data with 4 bits")
        << UCHAR << 4 << 15 << 15.0f / 255.0f / 0.0625f
        << "Data is rescaled to  4 bit range, using  0.0625  scale" << 4;
    // Zero bits in the file stand for the full width of the type: no scale is applied, no line is
    // logged and the renderer reports 8 or 16 bits.
    QTest::newRow("8-bit, 0 bits means all") << UCHAR << 0 << 200 << 200.0f / 255.0f << "" << 8;
    QTest::newRow("16-bit, 0 bits means all")
        << USHORT << 0 << 40000 << 40000.0f / 65535.0f << "" << 16;
    QTest::newRow("16-bit, 16 bits") << USHORT << 16 << 65535 << 1.0f << "" << 16;
}

void tst_VolumeProcessing::rescaling()
{
    QFETCH(VolumeDataType, type);
    QFETCH(int, bits);
    QFETCH(int, voxel);
    QFETCH(float, expected);
    QFETCH(QString, message);
    QFETCH(int, rendererBits);

    VolumeFiles::Options options;
    options.type = type;
    options.actualBits = bits;
    // Every voxel holds the same value, so smoothing has nothing to change and the first texel's
    // intensity, t[3], stands for the whole volume.
    auto f = [&](int, int, int) { return voxel; };
    const QString path =
        m_files.write(QStringLiteral("bits"), 3, 3, 3, voxelsOf(type, 3, 3, 3, f), options);
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    // Starts after the renderer is built, so what its setup logs is not captured.
    LogCapture log;
    VolumeMetaData callers{};
    QVERIFY(renderer.loadVolume(path, &callers));
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    QVERIFY(qAbs(t[3] - expected) < 1e-5f);
    QCOMPARE(log.matching(QStringLiteral("Data is rescaled")),
             message.isEmpty() ? QStringList() : QStringList{message});
    // The two records differ on purpose: for 0 bits the renderer's own is resolved to the type's
    // width, while the one handed back to the caller still says 0.
    QCOMPARE(int(renderer.metaData().actualbits), rendererBits);
    QCOMPARE(int(callers.actualbits), bits); // the caller keeps what the file says
}

void tst_VolumeProcessing::computeShadersBuiltThroughGL()
{
    // Drivers below GL 4.3 that offer GL_ARB_compute_shader take this path.
    const int w = 9, h = 8, d = 7;
    const QString path = m_files.write(
        QStringLiteral("throughgl"), w, h, d,
        voxels8(w, h, d, [](int x, int y, int z) { return (x * 29 + y * 13 + z * 71) % 256; }));
    QVector<float> textures[2];
    for (const bool throughGL : {false, true}) {
        LogCapture log;
        ProcessingRenderer renderer(throughGL);
        QVERIFY2(renderer.isReady(), qPrintable(renderer.errorMessage()));
        renderer.setGaussianSigma(1.0f);
        QVERIFY(renderer.loadVolume(path, nullptr));
        textures[throughGL] = readVolumeTexture(renderer, m_gl);
        QCOMPARE(log.messages(QtWarningMsg), QStringList());
        // Eighty-one slice programs (opacity corrected, tables, gradients
        // when drawn, along the rays, gradients turned: each on or off; along
        // the rays for depth of field's runs, with each of three blurs; the
        // rays of those), twenty-one compute ones (smoothing: 3 or 9 taps, full or compact,
        // along each axis, along x of 8- or 16-bit voxels; the gradients
        // full of either or of floats, compact of either), nine for the rest.
        QCOMPARE(log.matching(QStringLiteral("Program creation successful")).size(), 127);
    }
    QCOMPARE(textures[1].size(), w * h * d * 4);
    QCOMPARE(textures[1], textures[0]);
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_VolumeProcessing::smoothingMatchesCpuConvolution_data()
{
    QTest::addColumn<VolumeDataType>("type");
    QTest::addColumn<float>("sigma");
    QTest::addColumn<bool>("compact"); // the layout a small memory budget chooses
    // Sigma decides the width of the kernel: 0.6 gives 3 taps, 1.0 gives 5 and 1.5 gives 9. The
    // rows take the narrowest and the widest through both layouts.
    QTest::newRow("8-bit, 3 taps") << UCHAR << 0.6f << false;
    QTest::newRow("8-bit, 5 taps") << UCHAR << 1.0f << false;
    QTest::newRow("8-bit, 9 taps") << UCHAR << 1.5f << false;
    QTest::newRow("16-bit, 9 taps") << USHORT << 1.5f << false;
    QTest::newRow("8-bit, compact") << UCHAR << 1.5f << true;
    QTest::newRow("16-bit, compact, 3 taps") << USHORT << 0.6f << true;
}

void tst_VolumeProcessing::smoothingMatchesCpuConvolution()
{
    QFETCH(VolumeDataType, type);
    QFETCH(float, sigma);
    QFETCH(bool, compact);
    const int w = 9, h = 8, d = 7;
    // Three bright spots (two in corners) over a dim floor; 16-bit values
    // whose low bytes differ, so that a pass reading them as 8 bits shows.
    const int range = type == UCHAR ? 255 : 65535;
    auto value = [&](int x, int y, int z) {
        const bool bright = (x == 4 && y == 4 && z == 3) || (x == 0 && y == 0 && z == 0) ||
                            (x == 8 && y == 2 && z == 6);
        // In 16 bits the two values are 234*256+97 and 9*256+15, so dropping the low byte would
        // shift both by more than the tolerance.
        return type == UCHAR ? (bright ? 255 : 9) : (bright ? 60001 : 2319);
    };
    VolumeFiles::Options options;
    options.type = type;
    const QString path =
        m_files.write(QStringLiteral("spot"), w, h, d, voxelsOf(type, w, h, d, value), options);

    RendererCapabilities capabilities;
    // Between what the compact and the full layout prepare a voxel in.
    capabilities.gpuMemoryBudget = compact ? qint64(w * h * d) * 9 : 0;
    ProcessingRenderer renderer(capabilities);
    QVERIFY(renderer.isReady());
    renderer.setGaussianSigma(sigma);
    LogCapture log;
    QVERIFY(renderer.loadVolume(path, nullptr));
    QCOMPARE(VolumeRendererTestAccess::d(renderer)->shown.singleTexture()->format(),
             compact ? compactVolumeTextureFormat : volumeTextureFormat);
    const QVector<float> t = readVolumeTexture(renderer, m_gl);

    int n = 0;
    // Returns the n*n*n weights in one flat array and sets n. The same function supplies the size
    // the log must name, so the test checks that the GPU's result agrees with this kernel, not
    // that the kernel itself is right.
    const QVector<float> kernel = gaussianKernel(sigma, n);
    QCOMPARE(log.matching(QStringLiteral("Using gaussian kernel of size ")),
             QStringList{QStringLiteral("Using gaussian kernel of size  %1").arg(n)});
    // 16-bit intermediates round each pass, and the result, to 1/65535.
    const double tolerance = compact ? 3.0 / 65535 : 1e-5;
    // Centres the kernel on the voxel; n is odd. With n=9 half is 4, so at x=0 the taps i=0 to 4
    // all read column 0. The bright voxel in the corner (0, 0, 0) thus counts many times over, and
    // a shader that treats voxels past a face as zero gives a clearly darker result.
    const int half = (n - 1) / 2;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Convolution with the nearest voxel repeated past the faces.
                double expected = 0;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j)
                        for (int k = 0; k < n; ++k) {
                            const int qx = qBound(0, x + i - half, w - 1);
                            const int qy = qBound(0, y + j - half, h - 1);
                            const int qz = qBound(0, z + k - half, d - 1);
                            expected +=
                                kernel[(i * n + j) * n + k] * value(qx, qy, qz) / double(range);
                        }
                // The compact layout holds the intensity alone, in its first channel.
                const Texel texel = texelForVoxel(t, w, h, d, x, y, z);
                const float actual = compact ? texel.gx : texel.value;
                if (qAbs(actual - expected) > tolerance)
                    QFAIL(qPrintable(voxelMismatch(x, y, z, actual, expected)));
            }
}

void tst_VolumeProcessing::smoothingOffReadsIntensityDirectly()
{
    // One bright plane at x=2 between dark ones: any smoothing would lower the plane below 1 and
    // raise its neighbour above 0, so the two exact values at the end show that none took place.
    const QString path =
        m_files.write(QStringLiteral("off"), 4, 4, 4,
                      voxels8(4, 4, 4, [](int x, int, int) { return x == 2 ? 255 : 0; }));
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    renderer.setSmoothVolume(false);
    LogCapture log;
    QVERIFY(renderer.loadVolume(path, nullptr));
    QVERIFY(log.matching(QStringLiteral("gaussian kernel")).isEmpty());
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    QCOMPARE(texelForVoxel(t, 4, 4, 4, 2, 1, 1).value, 1.0f);
    QCOMPARE(texelForVoxel(t, 4, 4, 4, 1, 1, 1).value, 0.0f);
}

void tst_VolumeProcessing::logAndSignalsOfALoad()
{
    const QString path = m_files.write(QStringLiteral("logged"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 9; }));
    // Uses VolumeRenderer itself, so the test has to call initialize before loading and
    // releaseGLResources at the end.
    VolumeRenderer renderer;
    QVERIFY(renderer.initialize());
    QStringList order;
    // Both signals append to one list, so it records their order as well as their number. The
    // connections are direct, as everything runs in one thread, so the list is complete when
    // loadVolume returns.
    connect(&renderer, &VolumeRenderer::requestUpdate, this,
            [&] { order << QStringLiteral("requestUpdate"); });
    connect(&renderer, &VolumeRenderer::requestDraw, this,
            [&] { order << QStringLiteral("requestDraw"); });
    LogCapture log;
    // The load call prepares the volume itself; once set up, nothing waits.
    QVERIFY(renderer.loadVolume(path, nullptr));
    QCOMPARE(order, QStringList{"requestDraw"});
    QVERIFY(renderer.pendingData().isEmpty());

    // Beginnings only, since the lines with timings end in a varying number. The order is that of
    // the load: metadata, data file, upload, smoothing and gradients. A kernel of size 3 is what
    // the untouched default sigma gives. A new log line anywhere in a load changes this list and
    // the indices used below it.
    const QStringList expected = {
        "Metadata loaded:  (type=\"uchar\",actualbits=0,width=4,height=4,depth=4,aspectX=1,"
        "aspectY=1,aspectZ=1,dataFile=\"" +
            m_files.path(QStringLiteral("logged.raw")) + "\")",
        "Metadata loaded in ",
        "Loading raw volume file ",
        "Volume loaded from file in ",
        "Initializing volume 3D texture",
        "Intensity volume uploaded to GL in ",
        "Using gaussian kernel of size  3",
        "Smoothing and gradient calculation using compute shader in ",
        "Volume prepared on the GPU in ",
    };
    const QStringList m = log.messages();
    // Must precede the loop, which indexes both lists with the same i.
    QCOMPARE(m.size(), expected.size());
    for (int i = 0; i < m.size(); ++i)
        QVERIFY2(m[i].startsWith(expected[i]), qPrintable(m[i]));
    QVERIFY(m[1].endsWith(QLatin1String("ms")));
    QVERIFY(m[7].endsWith(QLatin1String("ms")));

    const VolumeRenderer::LoadTimings timings = renderer.loadTimings();
    QVERIFY(timings.metadataMs >= 0 && timings.readMs >= 0 && timings.uploadMs >= 0 &&
            timings.computeMs >= 0);
    renderer.releaseGLResources();
}

void tst_VolumeProcessing::reload()
{
    const int n = 4;
    // The value 51 is 0.2 of 255 and the later 102 is 0.4, so the texture tells which version of
    // the file it came from. The volume is constant, so the first texel is enough and smoothing
    // would not alter it.
    const QString path = m_files.write(QStringLiteral("reload"), n, n, n,
                                       voxels8(n, n, n, [](int, int, int) { return 51; }));
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    renderer.setSmoothVolume(false);

    // Before any load: only stored.
    {
        LogCapture log;
        renderer.setGaussianSigma(1.0f);
        QCOMPARE(renderer.gaussianSigma(), 1.0f);
        QVERIFY(log.messages().isEmpty());
    }
    QVERIFY(renderer.loadVolume(path, nullptr));
    QCOMPARE(readVolumeTexture(renderer, m_gl)[3], 51.0f / 255.0f);

    // After a load a sigma change reads the data file again, smoothing on or off.
    QVERIFY(QFile::remove(m_files.path(QStringLiteral("reload.raw"))));
    m_files.write(QStringLiteral("reload"), n, n, n,
                  voxels8(n, n, n, [](int, int, int) { return 102; }));
    {
        LogCapture log;
        // Smoothing is still off here, so the new sigma has no effect on the voxels; the reload
        // happens all the same. The metadata comes from the record in memory, so only the raw file
        // is opened again.
        renderer.setGaussianSigma(1.2f);
        QCOMPARE(log.matching(QStringLiteral("Smoothing change requires reload...")).size(), 1);
        QVERIFY(log.indexOf(QStringLiteral("Metadata loaded")) < 0); // no second metadata read
    }
    QCOMPARE(readVolumeTexture(renderer, m_gl)[3], 102.0f / 255.0f);

    // A reload that fails keeps the previous texture, and the new value.
    QVERIFY(QFile::remove(m_files.path(QStringLiteral("reload.raw"))));
    {
        LogCapture log;
        // The setter has no result to report the failure, so the test looks for the log line. The
        // setting and the picture then disagree: smoothing counts as on, while the texture is
        // still the one made without it.
        renderer.setSmoothVolume(true);
        QCOMPARE(log.matching(QStringLiteral("Loading stopped: no voxels were read")).size(), 1);
    }
    QVERIFY(renderer.smoothVolume());
    QVERIFY(renderer.volumeLoaded());
    QCOMPARE(readVolumeTexture(renderer, m_gl)[3], 102.0f / 255.0f);
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_VolumeProcessing::loadOutcomeWhateverTheListeners_data()
{
    QTest::addColumn<int>("listener"); // 0: none, else the connection type + 1
    // The connection type is shifted by one so that 0 is free for no listener. Direct is 1 in Qt,
    // stored as 2, and queued is 2, stored as 3; the test subtracts one again.
    QTest::newRow("nobody listens") << 0;
    QTest::newRow("a direct listener") << int(Qt::DirectConnection) + 1;
    QTest::newRow("a queued listener") << int(Qt::QueuedConnection) + 1;
}

void tst_VolumeProcessing::loadOutcomeWhateverTheListeners()
{
    QFETCH(int, listener);
    const QString good = m_files.write(QStringLiteral("fits"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 80; }));
    const QString big = m_files.write(QStringLiteral("toobig"), 33, 4, 4,
                                      voxels8(33, 4, 4, [](int, int, int) { return 160; }));
    // A GPU whose largest 3D texture is 8 texels per side cannot take 33,
    // nor the 9 of a quarter of its resolution.
    RendererCapabilities smallGPU;
    // The 4x4x4 volume fits in 8 texels per side. A quarter of 33 is 8.25, rounded up to 9, one
    // more than the limit, so 33 is the smallest side that cannot be shown even at that
    // resolution.
    smallGPU.maxTextureSide = 8;
    ProcessingRenderer renderer(smallGPU);
    QVERIFY(renderer.isReady());
    int heard = 0;
    if (listener > 0) {
        // Both signals raise the same counter, so a stray requestUpdate would show as a count of
        // 2.
        for (auto signal : {&VolumeRenderer::requestUpdate, &VolumeRenderer::requestDraw})
            connect(
                &renderer, signal, this, [&] { ++heard; }, Qt::ConnectionType(listener - 1));
    }
    QVERIFY(renderer.loadVolume(good, nullptr));
    const QVector<float> before = readVolumeTexture(renderer, m_gl);

    LogCapture log;
    QVERIFY(!renderer.loadVolume(big, nullptr));
    QVERIFY2(renderer.lastLoadError().startsWith(
                 QLatin1String("Volume of 33x4x4 voxels exceeds the largest 3D texture of this "
                               "GPU (8 per side), even at a quarter of its resolution")),
             qPrintable(renderer.lastLoadError()));
    // The width is that of the good volume: the refused one has not replaced the record, nor the
    // texture compared next.
    QCOMPARE(renderer.metaData().width, 4u);
    QCOMPARE(readVolumeTexture(renderer, m_gl), before);
    // A queued call is delivered only by the event loop, so it must run before the count is
    // compared, and before heard goes out of scope, as the lambda refers to it.
    QCoreApplication::processEvents();     // a queued listener hears now; the outcome stands
    QCOMPARE(heard, listener > 0 ? 1 : 0); // the good load's requestDraw only
    QVERIFY(renderer.volumeLoaded());
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_VolumeProcessing::failuresKeepThePreviousVolume_data()
{
    QTest::addColumn<QString>("file");         // metadata file to load, in the fixture folder
    QTest::addColumn<QStringList>("warnings"); // beginnings of the warnings, in order

    // Written in the test function, before each load.
    QTest::newRow("missing metadata file") << "absent.qzvolume" << QStringList{"Metadata file "};
    QTest::newRow("missing data file") << "nodata.qzvolume" << QStringList{"Volume data file "};
    QTest::newRow("corrupt gzip") << "corrupt.qzvolume"
                                  << QStringList{"zLib reported a data error."};
    QTest::newRow("data shorter than the dimensions")
        << "short.qzvolume" << QStringList{"Volume data file \""};
    QTest::newRow("a zero dimension")
        << "flat.qzvolume" << QStringList{"Volume \"flat\" has no voxels: its size is 4x0x4"};
    // Refused from its header alone, before any voxel is read.
    QTest::newRow("too large for the GPU even at a quarter")
        << "wide.qzvolume"
        << QStringList{"Volume of 257x257x257 voxels needs 2 MiB of GPU memory even at a quarter "
                       "of its resolution, more than the budget of 1 MiB"};
}

void tst_VolumeProcessing::failuresKeepThePreviousVolume()
{
    QFETCH(QString, file);
    QFETCH(QStringList, warnings);

    const QByteArray four = voxels8(4, 4, 4, [](int, int, int) { return 3; });
    // The fixtures are written again for each row, though a row loads only one of them. The
    // removal then leaves metadata that points to no data file.
    m_files.write(QStringLiteral("nodata"), 4, 4, 4, four);
    QFile::remove(m_files.path(QStringLiteral("nodata.raw")));
    VolumeFiles::Options gz;
    gz.gzip = true;
    m_files.write(QStringLiteral("corrupt"), 4, 4, 4, four, gz);
    {
        QFile f(m_files.path(QStringLiteral("corrupt.raw.gz")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(3); // reserved header flags: not a valid gzip member
        f.write("\xe0", 1);
    }
    // One byte short: 4*4*4 voxels of 8 bits need 64 bytes, and the file holds 63. The message
    // must give both numbers.
    m_files.write(QStringLiteral("short"), 4, 4, 4, four.left(63));
    m_files.write(QStringLiteral("flat"), 4, 0, 4, four);
    // Even a quarter of it (65 voxels a side) needs more GPU memory than the
    // budget of 1 MiB below, in bricks or not.
    m_files.write(QStringLiteral("wide"), 257, 257, 257, QByteArray(64, '\x10'));

    const QString good = m_files.write(QStringLiteral("good"), 3, 3, 3,
                                       voxels8(3, 3, 3, [](int, int, int) { return 204; }));
    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    QVERIFY(renderer.loadVolume(good, nullptr));
    const QVector<float> before = readVolumeTexture(renderer, m_gl);
    const VolumeMetaData metaBefore = renderer.metaData();

    // Set after the good load, so that the volume to be kept was loaded under the default budget.
    // The spy and the log start later still, so they see the failing load alone.
    renderer.setGpuMemoryBudget(1 << 20);

    QSignalSpy draws(&renderer, &VolumeRenderer::requestDraw);
    LogCapture log;
    VolumeMetaData out{};
    // A mark in the caller's record: a failed load must leave the record alone, even where the
    // metadata was read before the failure.
    out.name = QStringLiteral("untouched");
    QVERIFY(!renderer.loadVolume(m_files.path(file), &out));
    CALDRITH_NO_GL_ERROR(m_gl);

    const QStringList got = log.messages(QtWarningMsg);
    QCOMPARE(got.size(), warnings.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(got[i].startsWith(warnings[i]), qPrintable(got[i]));
    // The raw file must not even be opened for the oversized volume, so the line that announces
    // the reading has to be missing.
    if (file == QLatin1String("wide.qzvolume"))
        QCOMPARE(log.matching(QStringLiteral("Loading raw volume file")), QStringList());
    if (file == QLatin1String("short.qzvolume"))
        QVERIFY2(got.first().contains(QLatin1String("holds 63 bytes")) &&
                     got.first().contains(QLatin1String("need 64 bytes")),
                 qPrintable(got.first()));

    QCOMPARE(out.name, QStringLiteral("untouched"));
    QCOMPARE(draws.count(), 0);
    QVERIFY(renderer.volumeLoaded());
    QVERIFY(renderer.pendingData().isEmpty());
    QCOMPARE(renderer.metaData().name, metaBefore.name);
    QCOMPARE(renderer.metaData().width, metaBefore.width);
    QCOMPARE(readVolumeTexture(renderer, m_gl), before);
}

void tst_VolumeProcessing::sharedVolumes_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(testpaths::sharedVolumesDir());
    // The rows depend on what the folder holds on this machine. With none, the skip in the data
    // slot skips the test as a whole instead of failing it.
    const QStringList files = dir.entryList({QStringLiteral("*.qzvolume")}, QDir::Files);
    if (files.isEmpty())
        QSKIP(qPrintable(
            QStringLiteral("No shared volumes at %1; real-data checks skipped").arg(dir.path())));
    for (const QString &f : files)
        QTest::newRow(qPrintable(f)) << dir.filePath(f);
}

void tst_VolumeProcessing::sharedVolumes()
{
    QFETCH(QString, path);
    VolumeLoader loader;
    VolumeMetaData m{};
    QVERIFY(loader.getMetadata(QFile(path), m));
    const QByteArray voxels = loader.readVolume(m);
    // The cast on the first factor makes the whole product 64-bit; without it the multiplication
    // would be done in the narrower type of the dimensions and could wrap for a large volume.
    const qint64 count = qint64(m.width) * m.height * m.depth;
    const bool wide = m.type == USHORT;
    QVERIFY(voxels.size() >= count * (wide ? 2 : 1));

    const int typeBits = wide ? 16 : 8;
    // The inverse of the division the renderer does: 12 bits in a 16-bit type give 65536/4096 =
    // 16. With 0 bits, or with the full width, the values are already in range and the factor is
    // 1.
    const double scale = (m.actualbits > 0 && m.actualbits < typeBits)
                             ? std::pow(2.0, typeBits) / std::pow(2.0, m.actualbits)
                             : 1.0;
    double sum = 0;
    for (qint64 i = 0; i < count; ++i) {
        // The data file is little-endian, so 16-bit voxels are converted for the machine that runs
        // the test. The byte goes through uchar because a plain char may be signed, which would
        // turn values above 127 negative.
        sum += wide ? qFromLittleEndian<quint16>(voxels.constData() + 2 * i) / 65535.0
                    : uchar(voxels[int(i)]) / 255.0;
    }
    const double fileMean = sum / count * scale;

    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    // Smoothing repeats the voxels at the faces and so gives them more weight, which would move
    // the mean away from the file's.
    renderer.setSmoothVolume(false);
    LogCapture log;
    QVERIFY(renderer.loadVolume(path, nullptr));
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
    CALDRITH_NO_GL_ERROR(m_gl);
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    // Four floats per voxel of the file: the volume must be shown at its full resolution for the
    // two means to cover the same voxels.
    QCOMPARE(qint64(t.size()), count * 4);
    double textureSum = 0;
    for (qint64 i = 0; i < count; ++i)
        textureSum += t[int(i * 4 + 3)];
    const double textureMean = textureSum / count;
    // The mean does not depend on where a voxel ends up, so this says nothing about orientation;
    // it checks the reading, the byte order and the rescaling on real data. The tolerance grows
    // with the mean only above 1.
    QVERIFY2(qAbs(textureMean - fileMean) < 1e-4 * qMax(1.0, fileMean),
             qPrintable(QStringLiteral("%1 vs %2").arg(textureMean).arg(fileMean)));
}

void tst_VolumeProcessing::bricksHoldWhatOneTextureHolds_data()
{
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<float>("sigma");
    QTest::addColumn<qint64>("budget"); // 0: the default; small: the compact layout
    QTest::newRow("not smoothed") << false << 0.6f << qint64(0);
    QTest::newRow("the widest smoothing") << true << 1.5f << qint64(0);
    // The volume has 45*38*41 = 70110 voxels, so 600 KiB is about 8.8 bytes for each, close to the
    // 9 per voxel that selects the compact layout in the smoothing test.
    QTest::newRow("compact, the widest smoothing") << true << 1.5f << qint64(600 * 1024);
}

void tst_VolumeProcessing::bricksHoldWhatOneTextureHolds()
{
    // Noise, so that every voxel a brick reads wrongly shows: each brick
    // holds, where it draws and a voxel beyond (what a sample between voxel
    // centres reads), exactly what the one texture holds there.
    QFETCH(bool, smooth);
    QFETCH(float, sigma);
    QFETCH(qint64, budget);
    const int w = 45, h = 38, d = 41;
    const QString path = m_files.write(QStringLiteral("noise"), w, h, d, noise(w, h, d));
    // Hands back a null pointer when anything fails, as QVERIFY leaves its function with a plain
    // return and so cannot be used in a lambda that returns a value. The caller checks both
    // pointers at once.
    const auto load = [&](int maxSide) {
        RendererCapabilities capabilities;
        capabilities.maxTextureSide = maxSide;
        capabilities.gpuMemoryBudget = budget;
        auto renderer = std::make_unique<ProcessingRenderer>(capabilities);
        renderer->setSmoothVolume(smooth);
        renderer->setGaussianSigma(sigma);
        if (!renderer->isReady() || !renderer->loadVolume(path, nullptr))
            renderer.reset();
        return renderer;
    };
    const std::unique_ptr<ProcessingRenderer> one = load(0);
    // Each side is longer than 32 and is cut in two, which gives 2*2*2 = 8 bricks. The 0 passed
    // for the other renderer sets no limit of the test's own, so the same volume stays in one
    // texture.
    const std::unique_ptr<ProcessingRenderer> split = load(32);
    QVERIFY(one && split);
    VolumeRendererPrivate *parts = VolumeRendererTestAccess::d(*split);
    QCOMPARE(int(parts->shown.textures.size()), 8);
    QCOMPARE(parts->shown.bricks.size(), 8);
    const QOpenGLTexture::TextureFormat format =
        budget > 0 ? compactVolumeTextureFormat : volumeTextureFormat;
    QCOMPARE(VolumeRendererTestAccess::d(*one)->shown.textures.front()->format(), format);
    QCOMPARE(parts->shown.textures.front()->format(), format);
    const QVector<float> whole = readVolumeTexture(*one, m_gl);
    QVERIFY(!whole.isEmpty());
    for (int b = 0; b < parts->shown.bricks.size(); ++b) {
        const bricklayout::Brick &brick = parts->shown.bricks[b];
        const std::array<quint32, 3> size = brick.storedSize();
        // Texture b belongs to brick b. The size check that follows matters, because the indices
        // below are computed from storedSize and not from the texture.
        const QVector<float> t = readVolumeTexture(parts->shown.textures[size_t(b)].get(), m_gl);
        QCOMPARE(t.size(), int(size[0] * size[1] * size[2] * 4));
        // The drawn range runs from from up to, but not including, to. One voxel is added at
        // either end and then cut off at the volume's faces, so a brick that starts at 0 is also
        // read from 0. A brick must therefore store at least this margin.
        for (int z = std::max(int(brick.from[2]) - 1, 0); z < std::min(int(brick.to[2]) + 1, d);
             ++z)
            for (int y = std::max(int(brick.from[1]) - 1, 0); y < std::min(int(brick.to[1]) + 1, h);
                 ++y)
                for (int x = std::max(int(brick.from[0]) - 1, 0);
                     x < std::min(int(brick.to[0]) + 1, w); ++x) {
                    const Texel a = texelForVoxel(whole, w, h, d, x, y, z);
                    // Subtracting storedFrom gives the voxel's place within the brick.
                    // texelForVoxel then flips y by the brick's own height, so each brick is
                    // turned over within itself just as the whole volume is.
                    const Texel c = texelForVoxel(
                        t, int(size[0]), int(size[1]), int(size[2]), x - int(brick.storedFrom[0]),
                        y - int(brick.storedFrom[1]), z - int(brick.storedFrom[2]));
                    // Compared without a tolerance: both textures hold rounded 16-bit steps of the
                    // same calculation, and a single step of difference would show as a seam
                    // between bricks. In the compact layout the intensity is the gx compared here.
                    if (a.value != c.value || a.gx != c.gx || a.gy != c.gy || a.gz != c.gz)
                        QFAIL(qPrintable(QStringLiteral("brick %1, voxel (%2, %3, %4): %5 "
                                                        "instead of %6")
                                             .arg(b)
                                             .arg(x)
                                             .arg(y)
                                             .arg(z)
                                             .arg(c.value)
                                             .arg(a.value)));
                }
    }
    // The intensity ranges of the bricks' cells are the one texture's.
    QCOMPARE(parts->shown.cellRanges.packed,
             VolumeRendererTestAccess::d(*one)->shown.cellRanges.packed);
    CALDRITH_NO_GL_ERROR(m_gl);
}

void tst_VolumeProcessing::cellRangesHoldTheStoredIntensities_data()
{
    QTest::addColumn<bool>("smooth");
    QTest::addColumn<float>("sigma");
    QTest::addColumn<qint64>("budget"); // 0: the default; small: the compact layout
    QTest::newRow("not smoothed") << false << 0.6f << qint64(0);
    QTest::newRow("the widest smoothing") << true << 1.5f << qint64(0);
    // The 21*14*19 = 5586 voxels leave about 8.8 bytes for each in 48 KiB. The test checks that
    // this did give the compact layout, since that decides which channel it reads.
    QTest::newRow("compact, the widest smoothing") << true << 1.5f << qint64(48 * 1024);
}

void tst_VolumeProcessing::cellRangesHoldTheStoredIntensities()
{
    // Each 8^3 cell's range is the lowest and highest intensity the texture
    // stores in it (as 16-bit steps), the cells at the far faces included:
    // a cell's range too narrow hides voxels that can be seen.
    QFETCH(bool, smooth);
    QFETCH(float, sigma);
    QFETCH(qint64, budget);
    const int w = 21, h = 14, d = 19; // every side ends inside a cell
    const QString path = m_files.write(QStringLiteral("noise"), w, h, d, noise(w, h, d));
    RendererCapabilities capabilities;
    capabilities.gpuMemoryBudget = budget;
    ProcessingRenderer renderer(capabilities);
    renderer.setSmoothVolume(smooth);
    renderer.setGaussianSigma(sigma);
    QVERIFY(renderer.isReady());
    QVERIFY2(renderer.loadVolume(path, nullptr), qPrintable(renderer.lastLoadError()));
    const VolumeRendererPrivate *parts = VolumeRendererTestAccess::d(renderer);
    const bool compact = parts->shown.textures.front()->format() == compactVolumeTextureFormat;
    QCOMPARE(compact, budget > 0);
    const QVector<float> t = readVolumeTexture(renderer, m_gl);
    QVERIFY(!t.isEmpty());
    const emptyspace::CellRanges &ranges = parts->shown.cellRanges;
    // Sides are divided by 8 and rounded up: 21 gives 3 cells, 14 gives 2 and 19 gives 3. The last
    // cell along each axis is only partly filled.
    QCOMPARE(ranges.cellsX() * ranges.cellsY() * ranges.cellsZ(), 3 * 2 * 3);
    QCOMPARE(ranges.packed.size(), 3 * 2 * 3);
    // Each cell starts as an empty range, lowest at the top of the scale and highest at 0, so the
    // first voxel in it sets both ends.
    QVector<quint32> expected(ranges.packed.size(), emptyspace::CellRanges::pack(0xffff, 0));
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Texel texel = texelForVoxel(t, w, h, d, x, y, z);
                // Undoes the division by 65535, and rounds because the float may fall just below
                // the step. Unsmoothed, the voxel of 180 at (1, 1, 1) gives 180*257 = 46260.
                const auto stored =
                    quint16(std::lround((compact ? texel.gx : texel.value) * 65535));
                // Cells are counted in file axes, x fastest, without the texture's flip. The far
                // corner voxel (20, 13, 18) is in cell (2, 1, 2), index (2*2+1)*3+2 = 17, the last
                // of the 18.
                quint32 &cell = expected[((z / 8) * 2 + y / 8) * 3 + x / 8];
                // The upper 16 bits hold the lowest intensity and the lower 16 the highest. The
                // casts keep both arguments quint16, as std::min and std::max need a single type.
                cell = emptyspace::CellRanges::pack(std::min(quint16(cell >> 16), stored),
                                                    std::max(quint16(cell & 0xffff), stored));
            }
    // Equality also rules out ranges that are too wide, which would hide nothing but would keep
    // empty cells from being skipped.
    QCOMPARE(ranges.packed, expected);
}

// The class with Q_OBJECT is defined in a source file and not in a header, so moc's output for it
// has to be included here, after the definition.
QTEST_MAIN(tst_VolumeProcessing)
#include "tst_volumeprocessing.moc"
