#include "renderer/emptyspace.h"
#include "renderer/opacitycurve.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

class tst_EmptySpace : public QObject
{
    Q_OBJECT

private slots:
    void visibility_data();
    void visibility();
    void boxesHoldEverySampleThatCanBeSeen_data();
    void boxesHoldEverySampleThatCanBeSeen();
    void nothingToBeSeen();
    void spaceMapIsTheDistanceToWhatCanBeSeen_data();
    void spaceMapIsTheDistanceToWhatCanBeSeen();
};

namespace {

quint16 stored(double intensity)
{
    return quint16(std::lround(intensity * 65535.0));
}

} // namespace

void tst_EmptySpace::visibility_data()
{
    QTest::addColumn<float>("lower");
    QTest::addColumn<float>("upper");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::addColumn<bool>("visible");
    const QString ramp = QStringLiteral("0:0,1:1");
    QTest::newRow("below the window") << 0.4f << 0.8f << ramp << 0.0 << 0.39 << false;
    QTest::newRow("reaching into the window") << 0.4f << 0.8f << ramp << 0.0 << 0.41 << true;
    QTest::newRow("above the window") << 0.4f << 0.8f << ramp << 0.9 << 1.0 << true;
    QTest::newRow("zeros under a window from zero") << 0.0f << 1.0f << ramp << 0.0 << 0.0 << false;
    QTest::newRow("just above zero") << 0.0f << 1.0f << ramp << 0.0 << 0.001 << true;
    QTest::newRow("a band of the curve beside the range")
        << 0.0f << 1.0f << "0.5:0,0.6:1,0.7:0" << 0.1 << 0.49 << false;
    QTest::newRow("the band's end between two entries")
        << 0.0f << 1.0f << "0.5:0,0.6:1,0.7:0" << 0.1 << 0.5006 << true;
    QTest::newRow("a range around the band")
        << 0.0f << 1.0f << "0.5:0,0.6:1,0.7:0" << 0.1 << 0.9 << true;
    QTest::newRow("past the band") << 0.0f << 1.0f << "0.5:0,0.6:1,0.7:0" << 0.71 << 1.0 << false;
    QTest::newRow("opaque below the window: all of it")
        << 0.5f << 0.9f << "0:0.3,0.2:0,1:1" << 0.0 << 0.1 << true;
    QTest::newRow("equal limits at the value: a step it is on")
        << 0.8f << 0.8f << ramp << 0.8 << 0.8 << true;
    QTest::newRow("equal limits above it") << 0.81f << 0.81f << ramp << 0.8 << 0.8 << false;
    QTest::newRow("nothing opaque anywhere") << 0.0f << 1.0f << "0:0,1:0" << 0.0 << 1.0 << false;
    // Narrower than an intensity step: a band between two stored values is
    // still within a range holding both.
    QTest::newRow("a band narrower than a step, within")
        << 0.5f << 0.500005f << "0.3:0,0.5:1,0.7:0" << 0.49 << 0.51 << true;
    QTest::newRow("a band narrower than a step, above it")
        << 0.5f << 0.500005f << "0.3:0,0.5:1,0.7:0" << 0.2 << 0.49 << false;
}

void tst_EmptySpace::visibility()
{
    QFETCH(float, lower);
    QFETCH(float, upper);
    QFETCH(QString, curve);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(bool, visible);
    const emptyspace::Visibility v(lower, upper,
                                   opacitycurve::table(*opacitycurve::parse(curve, nullptr)));
    QCOMPARE(v.anyVisible(stored(lowest), stored(highest)), visible);
    // Tabulated, every range has the answer computed.
    emptyspace::Visibility tabulated = v;
    tabulated.tabulate();
    QCOMPARE(tabulated.anyVisible(stored(lowest), stored(highest)), visible);
    QRandomGenerator random(11);
    for (int i = 0; i < 20000; ++i) {
        const quint16 a = quint16(random.bounded(65536));
        // Narrow ranges as often as wide ones.
        const quint16 b = i % 2 ? quint16(random.bounded(65536))
                                : quint16(std::min(65535, a + int(random.bounded(4))));
        const quint16 lo = std::min(a, b), hi = std::max(a, b);
        if (tabulated.anyVisible(lo, hi) != v.anyVisible(lo, hi))
            QFAIL(qPrintable(QStringLiteral("[%1, %2]").arg(lo).arg(hi)));
    }
}

void tst_EmptySpace::boxesHoldEverySampleThatCanBeSeen_data()
{
    QTest::addColumn<QVector<int>>("size");
    QTest::addColumn<int>("blockCells");
    QTest::addColumn<double>("seenShare"); // of the cells
    QTest::addColumn<QVector<double>>("crop");
    QTest::addColumn<bool>("leavesSomeOut"); // of the crop
    const QVector<double> whole{0, 1, 0, 1, 0, 1};
    QTest::newRow("one box") << QVector<int>{40, 24, 33} << 100 << 0.05 << whole << true;
    QTest::newRow("a box a cell") << QVector<int>{40, 24, 33} << 1 << 0.1 << whole << true;
    QTest::newRow("blocks of two cells") << QVector<int>{40, 24, 33} << 2 << 0.2 << whole << true;
    QTest::newRow("cropped, a box a cell")
        << QVector<int>{40, 24, 33} << 1 << 0.2 << QVector<double>{0.3, 0.62, 0.2, 0.81, 0.1, 0.5}
        << true;
    QTest::newRow("crop faces at cells' first voxel centres")
        << QVector<int>{40, 40, 40} << 1 << 0.1 << QVector<double>{0.2, 0.8, 0.2, 0.8, 0.0, 0.4125}
        << true;
    QTest::newRow("cropped thinner than a voxel")
        << QVector<int>{40, 24, 33} << 2 << 0.3 << QVector<double>{0.1, 0.11, 0, 1, 0, 1} << true;
    QTest::newRow("one voxel thick") << QVector<int>{17, 1, 9} << 1 << 0.5 << whole << false;
}

void tst_EmptySpace::boxesHoldEverySampleThatCanBeSeen()
{
    // Cells of zeros (transparent under the window) and of values it shows.
    // Wherever a sample reads a voxel of a shown cell (the eight voxels
    // around it, after it is kept within the crop's outermost voxel centres)
    // exactly one drawn box holds it; nowhere else does any.
    QFETCH(QVector<int>, size);
    QFETCH(int, blockCells);
    QFETCH(double, seenShare);
    QFETCH(QVector<double>, crop);
    QFETCH(bool, leavesSomeOut);
    emptyspace::CellRanges ranges;
    ranges.width = size[0];
    ranges.height = size[1];
    ranges.depth = size[2];
    QRandomGenerator random(7);
    const int cells = ranges.cellsX() * ranges.cellsY() * ranges.cellsZ();
    for (int i = 0; i < cells; ++i) {
        const bool seen = random.generateDouble() < seenShare;
        ranges.packed.append(seen ? emptyspace::CellRanges::pack(30000, 50000) : 0);
    }
    QVERIFY(ranges.isConsistent());
    const emptyspace::Visibility visibility(0.2f, 0.9f, opacitycurve::table(opacitycurve::ramp()));
    const CropBox cropBox =
        *CropBox::fromLimits({crop[0], crop[1], crop[2], crop[3], crop[4], crop[5]}, nullptr);
    const std::array<quint32, 3> voxels{quint32(size[0]), quint32(size[1]), quint32(size[2])};
    QVector<CropBox> drawn;
    for (const CropBox &box : emptyspace::visibleBoxes(ranges, visibility, blockCells)) {
        if (const std::optional<CropBox> part = emptyspace::drawnPart(box, cropBox, voxels))
            drawn.append(*part);
    }
    const auto cellSeen = [&](int x, int y, int z) {
        const int c = (z / 8 * ranges.cellsY() + y / 8) * ranges.cellsX() + x / 8;
        return ranges.packed[c] != 0;
    };
    // Points inside the crop, off the grid of voxel faces and centres.
    const int steps = 97;
    int seenPoints = 0;
    for (int k = 0; k < steps; ++k) {
        for (int j = 0; j < steps; ++j) {
            for (int i = 0; i < steps; ++i) {
                const std::array<int, 3> step{i, j, k};
                std::array<double, 3> f;
                std::array<int, 3> first, last;
                for (size_t a = 0; a < 3; ++a) {
                    const double from = crop[int(2 * a)], to = crop[int(2 * a + 1)];
                    f[a] = from + (to - from) * (step[a] + 0.37) / steps;
                    // The continuous voxel position, kept within the crop's
                    // outermost centres, and the voxels it reads.
                    const double n = size[int(a)];
                    double keptFrom = from * n, keptTo = to * n - 1.0;
                    if (keptFrom > keptTo)
                        keptFrom = keptTo = (keptFrom + keptTo) / 2.0;
                    const double u = std::clamp(f[a] * n - 0.5, keptFrom, keptTo);
                    first[a] = std::max(int(std::floor(u)), 0);
                    last[a] = std::min(first[a] + (u > std::floor(u) ? 1 : 0), size[int(a)] - 1);
                }
                bool seen = false;
                for (int z = first[2]; z <= last[2]; ++z)
                    for (int y = first[1]; y <= last[1]; ++y)
                        for (int x = first[0]; x <= last[0]; ++x)
                            seen = seen || cellSeen(x, y, z);
                int holding = 0;
                for (const CropBox &box : drawn) {
                    bool inside = true;
                    for (size_t a = 0; a < 3; ++a)
                        inside = inside && f[a] >= box.from[a] && f[a] < box.to[a];
                    holding += inside;
                }
                QVERIFY2(holding <= 1, "boxes overlap");
                if (seen) {
                    ++seenPoints;
                    QVERIFY2(holding == 1, qPrintable(QStringLiteral("(%1, %2, %3) is in no box")
                                                          .arg(f[0])
                                                          .arg(f[1])
                                                          .arg(f[2])));
                }
            }
        }
    }
    QVERIFY(seenPoints > 0);
    // Skipping leaves out something wherever there is empty space to skip.
    const double share = emptyspace::volumeOf(drawn);
    const double cropShare = (crop[1] - crop[0]) * (crop[3] - crop[2]) * (crop[5] - crop[4]);
    QVERIFY2((share < cropShare * 0.999) == leavesSomeOut,
             qPrintable(QStringLiteral("%1 of %2").arg(share).arg(cropShare)));
}

void tst_EmptySpace::nothingToBeSeen()
{
    emptyspace::CellRanges ranges;
    ranges.width = ranges.height = ranges.depth = 20;
    ranges.packed.fill(emptyspace::CellRanges::pack(0, 1000), 27);
    const emptyspace::Visibility visibility(0.5f, 1.0f, opacitycurve::table(opacitycurve::ramp()));
    QVERIFY(emptyspace::visibleBoxes(ranges, visibility, 1).isEmpty());
    // A record that does not match its size is not used.
    ranges.packed.removeLast();
    QVERIFY(!ranges.isConsistent());
    QVERIFY(emptyspace::visibleBoxes(ranges, emptyspace::Visibility(0.0f, 0.1f, {0.0f, 1.0f}), 1)
                .isEmpty());
}

void tst_EmptySpace::spaceMapIsTheDistanceToWhatCanBeSeen_data()
{
    QTest::addColumn<QVector<int>>("size"); // voxels
    QTest::addColumn<double>("seenShare");  // of the cells
    QTest::addColumn<int>("seed");
    QTest::addColumn<bool>("firstSeen"); // the first cell seen whatever the share
    QTest::newRow("a few cells seen") << QVector<int>{200, 90, 130} << 0.003 << 1 << false;
    QTest::newRow("many") << QVector<int>{41, 17, 30} << 0.3 << 2 << false;
    QTest::newRow("one") << QVector<int>{64, 64, 64} << 0.01 << 3 << false;
    QTest::newRow("none") << QVector<int>{33, 40, 9} << 0.0 << 4 << false;
    QTest::newRow("all") << QVector<int>{16, 24, 8} << 1.0 << 5 << false;
    QTest::newRow("far apart: capped") << QVector<int>{2100, 8, 8} << 0.0 << 6 << true;
    // Enough cells to be decided in pieces on several threads, their ranges'
    // ends looked up.
    QTest::newRow("many cells, in pieces") << QVector<int>{600, 480, 520} << 0.0003 << 7 << false;
}

void tst_EmptySpace::spaceMapIsTheDistanceToWhatCanBeSeen()
{
    // Against every pair of cells: the chessboard distance to the nearest
    // span that can be seen, and the hull's share of spans that cannot.
    QFETCH(QVector<int>, size);
    QFETCH(double, seenShare);
    QFETCH(int, seed);
    QFETCH(bool, firstSeen);
    emptyspace::CellRanges ranges;
    ranges.width = size[0];
    ranges.height = size[1];
    ranges.depth = size[2];
    QRandomGenerator random{quint32(seed)};
    const int cx = ranges.cellsX(), cy = ranges.cellsY(), cz = ranges.cellsZ();
    for (int i = 0; i < cx * cy * cz; ++i)
        ranges.packed.append(
            random.generateDouble() < seenShare ? emptyspace::CellRanges::pack(30000, 50000) : 0);
    if (firstSeen)
        ranges.packed[0] = emptyspace::CellRanges::pack(30000, 50000);
    const emptyspace::Visibility visibility(0.2f, 0.9f, opacitycurve::table(opacitycurve::ramp()));
    const QVector<bool> seen = emptyspace::seenSpans(ranges, visibility);
    const emptyspace::SpaceMap map = emptyspace::spaceMap(ranges, visibility);
    QCOMPARE(map.distance.size(), seen.size());
    QCOMPARE(map.cellsX, cx);
    QCOMPARE(map.width, size[0]);
    const auto at = [&](int x, int y, int z) { return (z * cy + y) * cx + x; };
    std::array<int, 3> lo{cx, cy, cz}, hi{-1, -1, -1};
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                // A span is seen where any of the eight cells it reads is.
                bool any = false;
                for (int k = 0; k < 8; ++k)
                    any = any || ranges.packed[at(std::min(x + (k & 1), cx - 1),
                                                  std::min(y + (k >> 1 & 1), cy - 1),
                                                  std::min(z + (k >> 2 & 1), cz - 1))] != 0;
                QCOMPARE(seen[at(x, y, z)], any);
                if (any) {
                    lo = {std::min(lo[0], x), std::min(lo[1], y), std::min(lo[2], z)};
                    hi = {std::max(hi[0], x), std::max(hi[1], y), std::max(hi[2], z)};
                }
            }
        }
    }
    QVector<std::array<int, 3>> seenCells;
    for (int z = 0; z < cz; ++z)
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
                if (seen[at(x, y, z)])
                    seenCells.append({x, y, z});
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                int nearest = emptyspace::SpaceMap::maxDistance;
                for (const auto &c : seenCells)
                    nearest = std::min(nearest, std::max({std::abs(c[0] - x), std::abs(c[1] - y),
                                                          std::abs(c[2] - z)}));
                if (map.distance[at(x, y, z)] != nearest)
                    QFAIL(qPrintable(QStringLiteral("cell (%1, %2, %3): %4, not %5")
                                         .arg(x)
                                         .arg(y)
                                         .arg(z)
                                         .arg(map.distance[at(x, y, z)])
                                         .arg(nearest)));
            }
        }
    }
    int unseen = 0, all = 0;
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y)
            for (int x = lo[0]; x <= hi[0]; ++x, ++all)
                unseen += !seen[at(x, y, z)];
    QCOMPARE(map.unseenShare, all > 0 ? double(unseen) / all : 0.0);
    // Asked for a larger share than there is: the share alone.
    const emptyspace::SpaceMap less = emptyspace::spaceMap(ranges, seen, map.unseenShare + 0.01);
    QVERIFY(less.isEmpty());
    QCOMPARE(less.unseenShare, map.unseenShare);
}

QTEST_APPLESS_MAIN(tst_EmptySpace)
#include "tst_emptyspace.moc"
