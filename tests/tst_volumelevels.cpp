#include "volume/bricklayout.h"
#include "volume/volumelevels.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

class tst_VolumeLevels : public QObject
{
    Q_OBJECT

private slots:
    void recordKeepsTheBox_data();
    void recordKeepsTheBox();
    void downsampledValues_data();
    void downsampledValues();
    void finestFitting_data();
    void finestFitting();
    void previewLevels_data();
    void previewLevels();
    void bricksTileTheVolume_data();
    void bricksTileTheVolume();
    void raysMeetTheBricksInOrder_data();
    void raysMeetTheBricksInOrder();
};

namespace {

// The columns of the world matrix are as long as the aspects (0.5, 1 and 2.5), so both describe
// the same voxel size. The three aspects differ, so that swapped axes show up as wrong numbers.
VolumeMetaData record(quint32 w, quint32 h, quint32 d, VolumeDataType type = UCHAR)
{
    VolumeMetaData m{};
    m.type = type;
    m.width = w;
    m.height = h;
    m.depth = d;
    m.aspectX = 0.5f;
    m.aspectY = 1.0f;
    m.aspectZ = 2.5f;
    // Turned and moved, as a NIfTI file's world may be.
    m.world = WorldMatrix::fromColumns({0.0, 0.5, 0.0}, {-1.0, 0.0, 0.0}, {0.0, 0.0, 2.5},
                                       {10.0, -20.0, 30.0});
    m.oriented = true;
    return m;
}

} // namespace

// Level sizes round up, so no voxel at the far end is dropped: 65 / 2 = 32.5 gives 33, and 30 / 4
// = 7.5 gives 8. A side of one voxel stays at one.
void tst_VolumeLevels::recordKeepsTheBox_data()
{
    QTest::addColumn<QVector<int>>("size");
    QTest::addColumn<int>("level");
    QTest::addColumn<QVector<int>>("levelSize");
    QTest::newRow("even, half") << QVector<int>{64, 32, 16} << 1 << QVector<int>{32, 16, 8};
    QTest::newRow("odd, half") << QVector<int>{65, 33, 1} << 1 << QVector<int>{33, 17, 1};
    QTest::newRow("a quarter") << QVector<int>{65, 30, 7} << 2 << QVector<int>{17, 8, 2};
}

void tst_VolumeLevels::recordKeepsTheBox()
{
    // The level's voxels fill the file's box: its corners (the outer faces
    // of the first and last voxels) lie where the file's do.
    QFETCH(QVector<int>, size);
    QFETCH(int, level);
    QFETCH(QVector<int>, levelSize);
    const VolumeMetaData file = record(quint32(size[0]), quint32(size[1]), quint32(size[2]));
    const VolumeMetaData m = volumelevels::levelRecord(file, level);
    QCOMPARE(QVector<int>({int(m.width), int(m.height), int(m.depth)}), levelSize);
    // (Aspects are floats.)
    QVERIFY(std::abs(double(m.aspectX) * m.width - double(file.aspectX) * file.width) < 1e-5);
    QVERIFY(std::abs(double(m.aspectZ) * m.depth - double(file.aspectZ) * file.depth) < 1e-5);
    // The bits of the corner number choose the near or far face on each axis: bit 0 for x, bit 1
    // for y, bit 2 for z. Corner 5 is thus far in x, near in y and far in z.
    for (int corner = 0; corner < 8; ++corner) {
        const auto face = [&](const VolumeMetaData &r, int axis) {
            const quint32 n = axis == 0 ? r.width : axis == 1 ? r.height : r.depth;
            return corner & (1 << axis) ? double(n) - 0.5 : -0.5;
        };
        // A whole voxel index means a voxel's centre, which puts the outer faces at -0.5 and n -
        // 0.5. For 65 voxels halved to 33, the far faces at 64.5 and 32.5 must map to the same
        // world point. This holds only if the level's matrix has both longer columns and a shifted
        // origin.
        const WorldMatrix::Vector a = file.world.map({face(file, 0), face(file, 1), face(file, 2)});
        const WorldMatrix::Vector b = m.world.map({face(m, 0), face(m, 1), face(m, 2)});
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::abs(a[size_t(k)] - b[size_t(k)]) < 1e-9,
                     qPrintable(QStringLiteral("corner %1: %2 instead of %3")
                                    .arg(corner)
                                    .arg(b[size_t(k)])
                                    .arg(a[size_t(k)])));
    }
    // Level 0 must leave the size as it is.
    QCOMPARE(volumelevels::levelRecord(file, 0).width, file.width);
}

void tst_VolumeLevels::downsampledValues_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("wide");
    QTest::newRow("even, 8-bit") << 8 << 1 << false;
    QTest::newRow("odd, 16-bit") << 9 << 1 << true;
    QTest::newRow("a quarter") << 13 << 2 << false;
}

void tst_VolumeLevels::downsampledValues()
{
    // A volume rising linearly along each axis comes out as the same rise
    // sampled at the level's voxel centres (to the rounding).
    QFETCH(int, width);
    QFETCH(int, level);
    QFETCH(bool, wide);
    const int h = 6, d = 4;
    // The different slopes tell the axes apart. The largest value, at x = 12, y = 5, z = 3, is 36
    // + 50 + 60 = 146, which still fits an 8-bit voxel.
    const auto value = [](double x, double y, double z) { return 3.0 * x + 10.0 * y + 20.0 * z; };
    VolumeMetaData file = record(quint32(width), h, d, wide ? USHORT : UCHAR);
    QByteArray voxels;
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < width; ++x) {
                const int v = int(value(x, y, z));
                if (wide) {
                    // Scaling by 100 lets the 16-bit result keep hundredths, and 134 * 100 = 13400
                    // stays within 16 bits. The bytes go in using the machine's own order, the
                    // same order in which the result is read back below.
                    const quint16 s = quint16(v * 100);
                    voxels.append(reinterpret_cast<const char *>(&s), 2);
                } else {
                    voxels.append(char(quint8(v)));
                }
            }
    const QByteArray out = volumelevels::downsample(file, voxels, level);
    const VolumeMetaData m = volumelevels::levelRecord(file, level);
    QCOMPARE(out.size(), int(m.width * m.height * m.depth * (wide ? 2 : 1)));
    // The factors come from the rounded level sizes, not from the power of two: 9 voxels in 5 give
    // 1.8, not 2.
    const double fx = double(width) / m.width, fy = double(h) / m.height, fz = double(d) / m.depth;
    for (quint32 z = 0; z < m.depth; ++z)
        for (quint32 y = 0; y < m.height; ++y)
            for (quint32 x = 0; x < m.width; ++x) {
                // The level's voxel centre in the file's voxel indices,
                // kept within the file's first and last centres.
                const auto centre = [](quint32 i, double f, int n) {
                    // Half a voxel is added before scaling and taken off after it, because indices
                    // count from centres. With 9 voxels in 5, index 0 lands at 0.5 * 1.8 - 0.5 =
                    // 0.4 and index 4 at 4.5 * 1.8 - 0.5 = 7.6.
                    return std::clamp((i + 0.5) * f - 0.5, 0.0, double(n - 1));
                };
                // Voxels are stored with x running fastest, then y, then z, the order in which the
                // input was filled.
                const qint64 i = (qint64(z) * m.height + y) * m.width + x;
                // The 8-bit branch goes through quint8 because plain char may be signed, and
                // values above 127 would then come out negative.
                const double got =
                    wide ? reinterpret_cast<const quint16 *>(out.constData())[i] / 100.0
                         : double(quint8(out[int(i)]));
                // The comparison is true or false and multiplies as 1 or 0, so the wider tolerance
                // applies just to the last column, row or slice. At level 2 the depth of 4 shrinks
                // to a single slice, which makes every voxel of that run an end voxel with a
                // tolerance of 21.
                const double expected =
                    value(centre(x, fx, width), centre(y, fy, h), centre(z, fz, d));
                // A level's voxel reads half a voxel either side of its centre:
                // at a clamped end the mean leans inwards.
                QVERIFY2(std::abs(got - expected) <=
                             1.0 + (level > 1 ? 20.0 : 10.0) *
                                       (x == m.width - 1 || y == m.height - 1 || z == m.depth - 1),
                         qPrintable(QStringLiteral("(%1, %2, %3): %4 instead of %5")
                                        .arg(x)
                                        .arg(y)
                                        .arg(z)
                                        .arg(got)
                                        .arg(expected)));
            }
}

// Zero means no limit for both the budget and the side. The expected choice is the finest level
// that fits, and at each level the full layout is preferred to the compact one.
void tst_VolumeLevels::finestFitting_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("compact"); // with a compact layout of 2 bytes a voxel
    // 512 x 512 x 2048 voxels, 8 bytes each: 4 GiB; 1 GiB compact.
    QTest::newRow("no limits") << qint64(0) << 0 << 0 << false;
    QTest::newRow("within both") << (qint64(4) << 30) << 2048 << 0 << false;
    // Compact storage is tried before detail is given up: 1 GiB compact fits into 2 GiB, so level
    // 0 stays.
    QTest::newRow("over the budget: compact") << (qint64(2) << 30) << 2048 << 0 << true;
    // 600 MiB is less than the 1 GiB of compact level 0. Half size has an eighth of the voxels and
    // takes 512 MiB in full, so compact is not needed.
    QTest::newRow("over the compact budget: half") << (qint64(600) << 20) << 2048 << 1 << false;
    // Half size takes 512 MiB in full but 128 MiB compact, which fits into 200 MiB.
    QTest::newRow("half, compact") << (qint64(200) << 20) << 2048 << 1 << true;
    // A quarter takes exactly 64 MiB in full, so a volume that just fills the budget counts as
    // fitting.
    QTest::newRow("far over the budget") << (qint64(64) << 20) << 2048 << 2 << false;
    // Deeper than the largest texture: split into bricks, the budget
    // counting their margins.
    QTest::newRow("deeper than the largest texture: bricks") << qint64(0) << 1024 << 0 << false;
    // The voxels alone would fill 4 GiB exactly, as in the row that is within both limits. The
    // margins of the bricks are stored twice and push the total over, which leaves the compact
    // layout.
    QTest::newRow("bricks over the budget: compact") << (qint64(4) << 30) << 1024 << 0 << true;
    QTest::newRow("many bricks") << qint64(0) << 128 << 0 << false;
    // Too small a texture for a brick and its margins, at every level.
    QTest::newRow("even a quarter too large for a texture") << qint64(0) << 20 << -1 << false;
    // A quarter still takes 16 MiB when compact, far more than 1 MiB, and no coarser level is
    // tried.
    QTest::newRow("even a quarter too large") << (qint64(1) << 20) << 0 << -1 << false;
}

void tst_VolumeLevels::finestFitting()
{
    QFETCH(qint64, budget);
    QFETCH(int, maxSide);
    QFETCH(int, level);
    QFETCH(bool, compact);
    const VolumeMetaData m = record(512, 512, 2048, USHORT);
    VolumeLimits limits;
    limits.budgetBytes = budget;
    limits.maxSide = quint32(maxSide);
    limits.bytesPerVoxel = 8;
    limits.compactBytesPerVoxel = 2;
    const volumelevels::Fit fit = volumelevels::finestFit(m, limits);
    QCOMPARE(fit.level, level);
    QCOMPARE(fit.compact, compact);
    // The error text and the fit must agree: a message appears exactly when no level fits.
    QCOMPARE(volumeLimitsError(m, limits).isEmpty(), level >= 0);
}

// Levels count from the file, not from what is shown, and -1 means no preview. The limit for a
// preview lies between sides of 127 and 128, although both halve to 64.
void tst_VolumeLevels::previewLevels_data()
{
    QTest::addColumn<int>("side"); // of a cube of 8-bit voxels
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("preview");
    QTest::newRow("large: half") << 256 << qint64(0) << 0 << 1;
    QTest::newRow("just large enough") << 128 << qint64(0) << 0 << 1;
    QTest::newRow("small: none") << 127 << qint64(0) << 0 << -1;
    // 256^3 takes 192 MiB to prepare, its half 24 MiB more.
    QTest::newRow("room for both") << 256 << (qint64(216) << 20) << 0 << 1;
    QTest::newRow("room for the volume alone") << 256 << (qint64(200) << 20) << 0 << -1;
    // Shown at half: previews draw a quarter.
    QTest::newRow("shown at half") << 512 << (qint64(300) << 20) << 1 << 2;
}

void tst_VolumeLevels::previewLevels()
{
    QFETCH(int, side);
    QFETCH(qint64, budget);
    QFETCH(int, shown);
    QFETCH(int, preview);
    const VolumeMetaData m = record(quint32(side), quint32(side), quint32(side));
    VolumeLimits limits;
    limits.budgetBytes = budget;
    limits.bytesPerVoxel = 12;
    const volumelevels::Fit fit = volumelevels::finestFit(m, limits);
    QCOMPARE(fit.level, shown);
    // The fit is passed on because the preview has to share the budget with the level already
    // chosen.
    QCOMPARE(volumelevels::previewLevel(m, limits, fit), preview);
}

// Brick counts multiply over the axes: 48 x 40 x 44 in textures of 32 needs two along each, so 8.
void tst_VolumeLevels::bricksTileTheVolume_data()
{
    QTest::addColumn<QVector<int>>("size");
    QTest::addColumn<int>("maxSide");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("texelBytes");
    QTest::addColumn<int>("bricks"); // 0: none fit
    QTest::newRow("fits one texture") << QVector<int>{64, 48, 40} << 64 << qint64(0) << 8 << 1;
    QTest::newRow("one side too long") << QVector<int>{100, 20, 20} << 64 << qint64(0) << 8 << 2;
    QTest::newRow("every side too long") << QVector<int>{48, 40, 44} << 32 << qint64(0) << 8 << 8;
    QTest::newRow("odd sizes, many bricks")
        << QVector<int>{131, 77, 203} << 40 << qint64(0) << 2 << 6 * 4 * 9;
    // 128^3 at 2 bytes a voxel is 4 MiB: over a texture's bytes, not its sides.
    QTest::newRow("over the bytes of a texture")
        << QVector<int>{128, 128, 128} << 2048 << (qint64(4) << 20) - 1 << 2 << 2;
    QTest::newRow("one voxel thick") << QVector<int>{1, 300, 1} << 128 << qint64(0) << 8 << 3;
    QTest::newRow("too small for a brick and its margins")
        << QVector<int>{64, 8, 8} << 20 << qint64(0) << 8 << 0;
}

void tst_VolumeLevels::bricksTileTheVolume()
{
    // Every voxel is drawn by exactly one brick, each brick's texture fits
    // the limits, and it holds the margin around what it draws wherever
    // the volume goes on, so that its samples there read what one texture's
    // would.
    QFETCH(QVector<int>, size);
    QFETCH(int, maxSide);
    QFETCH(qint64, maxBytes);
    QFETCH(int, texelBytes);
    QFETCH(int, bricks);
    // The layout works on a bare size in x, y, z order and needs no metadata record.
    const std::array<quint32, 3> n{quint32(size[0]), quint32(size[1]), quint32(size[2])};
    const QVector<bricklayout::Brick> layout =
        bricklayout::layOut(n, {quint32(maxSide), maxBytes, texelBytes});
    QCOMPARE(layout.size(), bricks);
    // One counter per voxel. The product is taken in 64 bits, since three 32-bit sides could
    // overflow before the conversion to size_t.
    std::vector<int> drawn(size_t(qint64(n[0]) * n[1] * n[2]), 0);
    for (const bricklayout::Brick &b : layout) {
        const std::array<quint32, 3> stored = b.storedSize();
        QVERIFY(stored[0] <= quint32(maxSide) && stored[1] <= quint32(maxSide) &&
                stored[2] <= quint32(maxSide));
        // The byte limit applies to the stored voxels, margins included, and zero switches it off.
        QVERIFY(maxBytes == 0 || b.storedVoxels() * texelBytes <= maxBytes);
        for (size_t a = 0; a < 3; ++a) {
            // Each brick must start at a multiple of the alignment, on every axis.
            QCOMPARE(b.from[a] % bricklayout::alignment, 0u);
            QVERIFY(b.from[a] < b.to[a] && b.to[a] <= n[a]);
            // The margin is cut off at the volume's faces: a brick starting at 0 stores nothing
            // before it, and one ending at n stores nothing after it. Elsewhere the full margin is
            // required.
            QCOMPARE(b.from[a] - b.storedFrom[a], std::min(b.from[a], bricklayout::margin));
            QCOMPARE(b.storedTo[a] - b.to[a], std::min(n[a] - b.to[a], bricklayout::margin));
        }
        // The drawn range includes from and excludes to, so neighbours can share a boundary value
        // without drawing a voxel twice. Margins are left out of the count.
        for (quint32 z = b.from[2]; z < b.to[2]; ++z)
            for (quint32 y = b.from[1]; y < b.to[1]; ++y)
                for (quint32 x = b.from[0]; x < b.to[0]; ++x)
                    ++drawn[size_t((qint64(z) * n[1] + y) * n[0] + x)];
    }
    // An empty layout draws nothing, so the counters would all be 0. A gap between bricks shows as
    // 0 and an overlap as 2 or more.
    if (bricks > 0)
        QVERIFY(std::all_of(drawn.begin(), drawn.end(), [](int k) { return k == 1; }));
}

void tst_VolumeLevels::raysMeetTheBricksInOrder_data()
{
    QTest::addColumn<QVector<double>>("eye"); // voxels, or a direction
    QTest::addColumn<bool>("parallel");
    // 131 x 77 x 203 voxels in 6 x 4 x 9 bricks of 24 (the last ones thinner).
    QTest::newRow("outside, beside a corner") << QVector<double>{-50, -30, -80} << false;
    QTest::newRow("outside, beyond the far corner") << QVector<double>{300, 150, 400} << false;
    QTest::newRow("outside, before a face") << QVector<double>{60, 40, -120} << false;
    QTest::newRow("inside") << QVector<double>{70.5, 30.2, 101.7} << false;
    QTest::newRow("on a brick's edge") << QVector<double>{72, 48, 96} << false;
    QTest::newRow("parallel, oblique") << QVector<double>{0.3, -0.5, 0.8} << true;
    QTest::newRow("parallel, along an axis") << QVector<double>{0, 0, -1} << true;
}

void tst_VolumeLevels::raysMeetTheBricksInOrder()
{
    // Every ray from the eye (or along the direction) meets the bricks it
    // crosses in the order given: compositing them front to back in that
    // order is compositing each ray's samples front to back.
    QFETCH(QVector<double>, eye);
    QFETCH(bool, parallel);
    const std::array<quint32, 3> n{131, 77, 203};
    const QVector<bricklayout::Brick> layout = bricklayout::layOut(n, {40, 0, 8});
    QCOMPARE(layout.size(), 6 * 4 * 9);
    const QVector<int> order = bricklayout::frontToBack(layout, {eye[0], eye[1], eye[2]}, parallel);
    QCOMPARE(order.size(), layout.size());
    QVector<int> place(layout.size(), -1);
    for (int i = 0; i < order.size(); ++i)
        place[order[i]] = i;
    QVERIFY(!place.contains(-1));
    QRandomGenerator random(11);
    int crossings = 0;
    for (int r = 0; r < 4000; ++r) {
        // Through a random point of the volume.
        std::array<double, 3> start, d;
        for (size_t a = 0; a < 3; ++a) {
            const double target = random.generateDouble() * n[a];
            if (parallel) {
                d[a] = eye[int(a)];
                start[a] = target - 1000.0 * d[a];
            } else {
                start[a] = eye[int(a)];
                d[a] = target - eye[int(a)];
            }
        }
        // Where the ray (t > 0) enters each brick it passes through.
        QVector<std::pair<double, int>> met;
        for (int b = 0; b < layout.size(); ++b) {
            double enter = 0.0, leave = 1e30;
            for (size_t a = 0; a < 3; ++a) {
                const double lo = layout[b].from[a], hi = layout[b].to[a];
                if (d[a] == 0.0) {
                    if (start[a] < lo || start[a] >= hi)
                        leave = -1.0;
                    continue;
                }
                const double t0 = (lo - start[a]) / d[a], t1 = (hi - start[a]) / d[a];
                enter = std::max(enter, std::min(t0, t1));
                leave = std::min(leave, std::max(t0, t1));
            }
            if (leave - enter > 1e-9)
                met.append({enter, b});
        }
        std::sort(met.begin(), met.end());
        for (int k = 1; k < met.size(); ++k, ++crossings) {
            if (place[met[k - 1].second] >= place[met[k].second])
                QFAIL(qPrintable(QStringLiteral("ray %1 meets brick %2 before brick %3")
                                     .arg(r)
                                     .arg(met[k - 1].second)
                                     .arg(met[k].second)));
        }
    }
    QVERIFY(crossings > 4000);
}

// No application object is created; the tests need no event loop or window.
QTEST_APPLESS_MAIN(tst_VolumeLevels)
#include "tst_volumelevels.moc"
