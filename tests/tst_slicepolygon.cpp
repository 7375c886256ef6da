#include "renderer/box.h"
#include "renderer/slicepolygon.h"

#include <QtTest>

// Cutting the proxy cube with a plane of constant depth, without GL.
class tst_SlicePolygon : public QObject
{
    Q_OBJECT

private slots:
    void cut_data();
    void cut();
    void slabSpansWhatLiesBetween_data();
    void slabSpansWhatLiesBetween();
};

namespace {

// How a row picks its depth. Value takes the number as it is and Corner uses it as a corner index;
// the other three ignore it and work from the depth range of the transformed corners.
enum class Depth
{
    Value,
    Corner,
    Nearest,
    Farthest,
    Middle
};

// Each call multiplies on the right, so a point is turned about y first, then about x, and moved
// to z = -2 last. Unrotated, the unit cube spans z = -2.5 to -1.5.
QMatrix4x4 view(float xRot, float yRot)
{
    QMatrix4x4 m;
    m.translate(0, 0, -2);
    m.rotate(xRot, 1, 0, 0);
    m.rotate(yRot, 0, 1, 0);
    return m;
}

} // namespace

// Lets QTest store Depth in a column; it has to stand at global scope, ahead of the first use as a
// column type.
Q_DECLARE_METATYPE(Depth)

void tst_SlicePolygon::cut_data()
{
    QTest::addColumn<QMatrix4x4>("modelView");
    QTest::addColumn<Depth>("depth");
    QTest::addColumn<float>("value"); // the depth, or the corner's index
    QTest::addColumn<bool>("result");
    // Three or four points are written as they are; more take a centre and a repeated first point,
    // so a hexagon has 6 + 2 = 8 vertices and a pentagon 7.
    QTest::addColumn<int>("count");    // vertices written
    QTest::addColumn<int>("distinct"); // distinct cut points among them
    QTest::addColumn<bool>("centre");  // the fan starts at the centre and closes

    // About 35.26 degrees: after a 45 degree turn about y, this tilt lines a space diagonal of the
    // cube up with the view axis.
    const float diagonalX = float(qRadiansToDegrees(std::atan(1.0 / std::sqrt(2.0))));
    QTest::newRow("default view, middle: a quad")
        << view(0, 0) << Depth::Value << -2.0f << true << 4 << 4 << false;
    QTest::newRow("default view, back face: a quad")
        << view(0, 0) << Depth::Value << -2.5f << true << 4 << 4 << false;
    QTest::newRow("plane containing the front face")
        << view(0, 0) << Depth::Value << -1.5f << true << 4 << 4 << false;
    QTest::newRow("beyond the nearest corner")
        << view(0, 0) << Depth::Value << -1.4f << false << 0 << 0 << false;
    QTest::newRow("beyond the farthest corner")
        << view(0, 0) << Depth::Value << -2.6f << false << 0 << 0 << false;
    // The three edges that meet in the corner all give the same point, hence 3 vertices but 1
    // distinct.
    QTest::newRow("through the nearest corner: degenerate, drawn")
        << view(diagonalX, 45) << Depth::Nearest << 0.0f << true << 3 << 1 << false;
    QTest::newRow("through the farthest corner: degenerate, drawn")
        << view(diagonalX, 45) << Depth::Farthest << 0.0f << true << 3 << 1 << false;
    QTest::newRow("along the diagonal, middle: a hexagon")
        << view(diagonalX, 45) << Depth::Middle << 0.0f << true << 8 << 6 << true;
    QTest::newRow("a pentagon") << view(20, 30) << Depth::Value << -2.2f << true << 7 << 5 << true;
    QTest::newRow("a triangle near a corner")
        << view(20, 30) << Depth::Value << -1.4f << true << 3 << 3 << false;
    QTest::newRow("through two opposite edges: a rectangle, no duplicates")
        << view(0, 45) << Depth::Corner << 0.0f << true << 4 << 4 << false;
    // In this view corner 0 lies at mid-depth (six edge hits, four distinct
    // points) and corner 3 between the two farthest (five hits, three points).
    QTest::newRow("through a corner at mid-depth")
        << view(20, 30) << Depth::Corner << 0.0f << true << 4 << 4 << false;
    QTest::newRow("through a corner near the back")
        << view(20, 30) << Depth::Corner << 3.0f << true << 3 << 3 << false;
    // NaN fails every ordered comparison, so rejecting only depths below the minimum or above the
    // maximum would let it through.
    QTest::newRow("not a number") << view(0, 0) << Depth::Value
                                  << std::numeric_limits<float>::quiet_NaN() << false << 0 << 0
                                  << false;
}

void tst_SlicePolygon::cut()
{
    QFETCH(QMatrix4x4, modelView);
    QFETCH(Depth, depth);
    QFETCH(float, value);
    QFETCH(bool, result);
    QFETCH(int, count);
    QFETCH(int, distinct);
    QFETCH(bool, centre);

    QVector3D min, max;
    // Fills min and max as well, which the switch below needs.
    const QVector<QVector3D> corners = Box(1.0f).transformedCorners(modelView, min, max);
    float z = value;
    switch (depth) {
    case Depth::Value:
        break;
    case Depth::Corner:
        z = corners[int(value)].z();
        break;
    case Depth::Nearest:
        z = max.z();
        break;
    case Depth::Farthest:
        z = min.z();
        break;
    case Depth::Middle:
        z = (min.z() + max.z()) / 2;
        break;
    }

    slicepolygon::Fan fan;
    QCOMPARE(slicepolygon::cut(corners, z, fan), result);
    if (!result)
        return;
    QCOMPARE(fan.count, count);
    QVERIFY(fan.count <= slicepolygon::maxFanVertices);
    for (int i = 0; i < fan.count; ++i)
        QVERIFY(qAbs(fan.vertices[size_t(i)].z() - z) < 1e-5f);

    // With a centre, the outline lies between the first and last vertex: a count of 8 leaves 6
    // points from index 1.
    const int first = centre ? 1 : 0;
    const int points = centre ? fan.count - 2 : fan.count;
    QVector<QVector3D> ring(fan.vertices.begin() + first, fan.vertices.begin() + first + points);
    QVector<QVector3D> unique;
    for (const QVector3D &p : ring) {
        // Points closer than 1e-4 count as one, so rounding in the rotated views doesn't split a
        // shared corner.
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const QVector3D &q) { return (p - q).length() < 1e-4f; }))
            unique << p;
    }
    QCOMPARE(unique.size(), distinct);
    if (centre) {
        QVector3D mean;
        for (const QVector3D &p : ring)
            mean += p;
        QVERIFY((fan.vertices[0] - mean / points).length() < 1e-5f);
        // The last vertex repeats the first outline point, without which the fan would lack its
        // closing triangle.
        QCOMPARE(fan.vertices[size_t(fan.count - 1)], fan.vertices[1]);
    }
    // With fewer distinct points there is no area, and each turn would be about zero.
    if (distinct >= 3) {
        // Counter-clockwise seen from the eye, and convex: every turn is to the left.
        for (int i = 0; i < points; ++i) {
            const QVector3D a = ring[i], b = ring[(i + 1) % points], c = ring[(i + 2) % points];
            // The z part of the cross product of two successive edges: (0,0), (1,0), (1,1) gives 1
            // * 1 - 0 * 0 = 1, a left turn. Repeated or collinear neighbours give 0 and fail.
            const float turn =
                (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
            QVERIFY2(turn > 0, qPrintable(QString::number(turn)));
        }
    }
}

QTEST_APPLESS_MAIN(tst_SlicePolygon)
void tst_SlicePolygon::slabSpansWhatLiesBetween_data()
{
    QTest::addColumn<QMatrix4x4>("modelView");
    QTest::addColumn<float>("zLow");
    QTest::addColumn<float>("zHigh");
    QTest::addColumn<int>("points"); // -1: some
    // The cube's depths in this view: -2.5 to -1.5.
    QTest::newRow("straight on, through the middle") << view(0, 0) << -2.2f << -1.8f << 8;
    QTest::newRow("around the whole cube: its corners") << view(0, 0) << -3.0f << -1.0f << 8;
    QTest::newRow("before the cube") << view(0, 0) << -1.4f << -1.2f << 0;
    QTest::newRow("behind the cube") << view(0, 0) << -3.0f << -2.6f << 0;
    QTest::newRow("turned, through the middle") << view(20, 30) << -2.2f << -1.9f << -1;
    QTest::newRow("turned, around the nearest corner") << view(20, 30) << -1.5f << -1.0f << -1;
    // The side edges at mid-depth stick out beyond both cuts.
    QTest::newRow("turned about the vertical, around the side edges")
        << view(0, 45) << -2.1f << -1.9f << 12;
    QTest::newRow("turned, thinner than a corner's depth apart")
        << view(20, 30) << -2.01f << -2.0f << -1;
    QTest::newRow("a plane alone") << view(20, 30) << -2.0f << -2.0f << -1;
}

void tst_SlicePolygon::slabSpansWhatLiesBetween()
{
    // Every point of the cube between the two depths lies within the
    // bounds of the slab's points, which lie between them too.
    QFETCH(QMatrix4x4, modelView);
    QFETCH(float, zLow);
    QFETCH(float, zHigh);
    QFETCH(int, points);
    QVector3D min, max;
    const QVector<QVector3D> corners = Box(1.0f).transformedCorners(modelView, min, max);
    const QVector<QVector3D> slab = slicepolygon::slab(corners, zLow, zHigh);
    if (points >= 0)
        QCOMPARE(slab.size(), points);
    if (slab.isEmpty())
        return;
    QVector3D low = slab.front(), high = slab.front();
    for (const QVector3D &p : slab) {
        QVERIFY(p.z() >= zLow - 1e-5f && p.z() <= zHigh + 1e-5f);
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
    QRandomGenerator random(7);
    int between = 0;
    for (int i = 0; i < 20000; ++i) {
        // A point of the cube: its corners weighed as trilinear interpolation does.
        const float u = float(random.generateDouble()), v = float(random.generateDouble()),
                    w = float(random.generateDouble());
        QVector3D p;
        for (int c = 0; c < 8; ++c)
            p += corners[c] * ((c & 1 ? u : 1 - u) * (c & 2 ? v : 1 - v) * (c & 4 ? w : 1 - w));
        if (p.z() < zLow || p.z() > zHigh)
            continue;
        ++between;
        QVERIFY2(
            p.x() >= low.x() - 1e-5f && p.x() <= high.x() + 1e-5f && p.y() >= low.y() - 1e-5f &&
                p.y() <= high.y() + 1e-5f,
            qPrintable(QStringLiteral("(%1, %2, %3) outside").arg(p.x()).arg(p.y()).arg(p.z())));
    }
    QVERIFY(zLow == zHigh || between > 0);
}

#include "tst_slicepolygon.moc"
