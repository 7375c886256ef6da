#include "renderer/colourmaps.h"
#include "renderer/opacitycurve.h"
#include "renderer/rendermath.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Camera, light, slice planning and circle of confusion, without GL.
class tst_RenderMath : public QObject
{
    Q_OBJECT

private slots:
    void camera();
    void defaultSliceSpacing_data();
    void defaultSliceSpacing();
    void light_data();
    void light();
    void halfway();
    void planSlices_data();
    void planSlices();
    void focalSplit_data();
    void focalSplit();
    void circleOfConfusion_data();
    void circleOfConfusion();
    void projectedBounds();
    void blurRegion_data();
    void blurRegion();
    void blurSpread_data();
    void blurSpread();
    void blurRuns_data();
    void blurRuns();
    void frameSteps_data();
    void frameSteps();
    void trackball_data();
    void trackball();
    void zoomToCursor_data();
    void zoomToCursor();
    void volumeShape_data();
    void volumeShape();
    void minimumSideForViewport_data();
    void minimumSideForViewport();
    void previewDivisor_data();
    void previewDivisor();
    void previewSpacingAndBlur();
    void colourMaps();
    void opacityCurves_data();
    void opacityCurves();
};

// The tolerance is an absolute distance, not a relative one, so it suits vectors of about unit
// length. A NaN component makes the comparison false and fails the check.
static bool near(const QVector3D &a, const QVector3D &b, float eps = 1e-5f)
{
    return (a - b).length() < eps;
}

// Seen from above, as the standard view has it.
static QQuaternion orientationOfTop()
{
    // The turn about y by 180 degrees comes first, then the one about x by 90. The volume's +y
    // axis is left alone by the first and carried to +z by the second, so it points at the eye.
    return rendermath::orientationOfAngles(90.0f, 180.0f);
}

// Pins down the order of the camera's steps: turn, then pan, then distance. In the last check
// Ry(90) takes (1, 0, 0) to (0, 0, -1), the distance 2 makes z -3, and the pan is added to x and y
// unscaled. Panning before the turn would move the point along the volume's own axes instead.
void tst_RenderMath::camera()
{
    using rendermath::cameraModelView;
    using rendermath::orientationOfAngles;
    // A volume point turns about y, then x, then moves away along -z.
    const QMatrix4x4 m = cameraModelView(3.0f, orientationOfAngles(90.0f, 90.0f));
    // (1, 0, 0): Ry(90) -> (0, 0, -1); Rx(90) -> (0, 1, 0); then z - 3.
    QVERIFY(near(m.map(QVector3D(1, 0, 0)), QVector3D(0, 1, -3)));
    // Without a turn only the distance acts: 0.5 - 2 = -1.5. A larger z in the volume is therefore
    // nearer to the eye.
    QVERIFY(
        near(cameraModelView(2, QQuaternion()).map(QVector3D(0, 0, 0.5f)), QVector3D(0, 0, -1.5f)));
    // The pan moves the turned volume in the view plane.
    QVERIFY(near(cameraModelView(2, orientationOfAngles(0, 90), QVector2D(0.25f, -0.5f))
                     .map(QVector3D(1, 0, 0)),
                 QVector3D(0.25f, -0.5f, -3.0f)));
}

void tst_RenderMath::frameSteps_data()
{
    // Steps recorded ("slices ms"), frames begun ("like" the last one or
    // "unlike" it), then the slices of the next step of a 35 ms budget,
    // with 500 to go.
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<int>("slices");
    QTest::newRow("nothing measured: a few") << QStringList{} << 4;
    QTest::newRow("at most twice the last step") << QStringList{"4 4"} << 8;
    QTest::newRow("then as many as the budget holds") << QStringList{"8 1", "16 2"} << 32;
    QTest::newRow("the cost of the last step") << QStringList{"10 5", "20 20"} << 35;
    // The back half of depth of field costs a tenth of the front: the next
    // frame starts at the front's cost, not taking all in its first step.
    QTest::newRow("a frame starts from the costliest of the last")
        << QStringList{"20 40", "40 4", "80 8", "like"} << 17;
    QTest::newRow("not from a frame unlike it") << QStringList{"20 40", "unlike"} << 4;
    QTest::newRow("a frame that measured nothing keeps the start")
        << QStringList{"20 40", "like", "like"} << 17;
    QTest::newRow("a step that drew nothing keeps the cost") << QStringList{"10 10", "0 30"} << 2;
    QTest::newRow("never more than what remains") << QStringList{"400 1", "400 1"} << 500;
}

void tst_RenderMath::frameSteps()
{
    QFETCH(QStringList, history);
    QFETCH(int, slices);
    rendermath::FrameSteps steps;
    steps.beginFrame(false);
    for (const QString &event : history) {
        if (event == QLatin1String("like") || event == QLatin1String("unlike")) {
            steps.beginFrame(event == QLatin1String("like"));
            continue;
        }
        const QStringList step = event.split(QLatin1Char(' '));
        steps.record(step[0].toInt(), qint64(step[1].toInt()) * 1000000);
    }
    QCOMPARE(steps.next(35000000, 500), slices);
}

// The expected angles are the drag's length in pixels times the 0.5 degrees per pixel that
// trackball() passes: 20 pixels give 10 degrees and 8 give 4.
void tst_RenderMath::trackball_data()
{
    QTest::addColumn<QQuaternion>("start");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QVector3D>("viewAxis"); // the turn is about this axis of the view
    QTest::addColumn<float>("degrees");
    const QQuaternion top = orientationOfTop();
    QTest::newRow("right, unturned")
        << QQuaternion() << QPointF(20, 0) << QVector3D(0, 1, 0) << 10.0f;
    QTest::newRow("right, from the top") << top << QPointF(20, 0) << QVector3D(0, 1, 0) << 10.0f;
    QTest::newRow("down, from the top") << top << QPointF(0, 8) << QVector3D(1, 0, 0) << 4.0f;
    // The axis is perpendicular to the drag: (dy, dx) over its length. For (-6, -8) the length is
    // 10, so the axis is (-0.8, -0.6, 0) and the angle 10 * 0.5 = 5 degrees.
    QTest::newRow("left and up, from the top")
        << top << QPointF(-6, -8) << QVector3D(-0.8f, -0.6f, 0) << 5.0f;
}

void tst_RenderMath::trackball()
{
    QFETCH(QQuaternion, start);
    QFETCH(QPointF, drag);
    QFETCH(QVector3D, viewAxis);
    QFETCH(float, degrees);
    // Both drag components go into a single turn. Two turns, one after the other, would depend on
    // their order and miss the slanted axis of the diagonal row.
    const QQuaternion end =
        rendermath::trackballTurn(start, float(drag.x()), float(drag.y()), 0.5f);
    // What the drag did, in the view's frame: a turn about an axis of the
    // screen plane, whatever the volume's orientation was.
    const QQuaternion delta = end * start.inverted();
    // The order of the product matters: end * start^-1 is the extra turn as seen in the view's
    // frame, while start^-1 * end would give it in the volume's frame, where the axis changes with
    // the starting orientation.
    QVector3D axis;
    float angle = 0.0f;
    delta.getAxisAndAngle(&axis, &angle);
    QVERIFY2(near(axis, viewAxis.normalized(), 1e-4f),
             qPrintable(QStringLiteral("%1 %2 %3").arg(axis.x()).arg(axis.y()).arg(axis.z())));
    QVERIFY(std::fabs(angle - degrees) < 1e-3f);
    // The view's vertical stays where it was for a horizontal drag: the
    // picture turns about the screen's vertical axis.
    if (drag.y() == 0.0) {
        // Undoing the start orientation finds the volume direction that appeared vertical before
        // the drag. The new orientation must carry that same direction to the screen's vertical
        // again.
        const QVector3D up = start.inverted().rotatedVector(QVector3D(0, 1, 0));
        QVERIFY(near(end.rotatedVector(up), QVector3D(0, 1, 0), 1e-5f));
    }
}

// Cursor positions are in normalised device coordinates, -1 to 1 with y upwards, so (-1, 1) is the
// top left corner. The last two columns are the camera distances before and after the zoom.
void tst_RenderMath::zoomToCursor_data()
{
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<QPointF>("ndc");
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::newRow("perspective, in, off centre") << false << QPointF(0.5, -0.25) << 2.0f << 1.5f;
    QTest::newRow("perspective, out, corner") << false << QPointF(-1, 1) << 2.0f << 4.0f;
    QTest::newRow("perspective, centre") << false << QPointF(0, 0) << 3.0f << 1.0f;
    QTest::newRow("orthographic: the picture keeps its size")
        << true << QPointF(0.5, 0.5) << 2.0f << 1.0f;
}

// Follows one volume point through a zoom: it is found under the cursor at the old distance, and
// must project to the same cursor position with the new distance and the pan from panForZoom().
void tst_RenderMath::zoomToCursor()
{
    QFETCH(bool, orthographic);
    QFETCH(QPointF, ndc);
    QFETCH(float, from);
    QFETCH(float, to);
    const QMatrix4x4 projection = rendermath::projectionMatrix(orthographic, 800, 600);
    const QQuaternion orientation = rendermath::orientationOfAngles(30, 40);
    const QVector2D pan(0.1f, -0.2f);
    // The volume point under the cursor at the centre's depth, before.
    const QMatrix4x4 before = projection * rendermath::cameraModelView(from, orientation, pan);
    // The volume's centre lies at depth -from, so the cursor is unprojected onto the plane at that
    // depth. Inverting the camera then turns the view point into a volume point.
    const QVector2D onPlane = rendermath::viewPointAt(projection, ndc, from);
    const QVector3D volumePoint = rendermath::cameraModelView(from, orientation, pan)
                                      .inverted()
                                      .map(QVector3D(onPlane, -from));
    // Checks the set-up itself before the zoom is tried. The point's own z is put into the
    // expected value, so this compares x and y alone.
    QVERIFY(near(before.map(volumePoint),
                 QVector3D(float(ndc.x()), float(ndc.y()), before.map(volumePoint).z()), 1e-4f));
    const QVector2D after = rendermath::panForZoom(projection, ndc, pan, from, to);
    const QVector3D moved =
        (projection * rendermath::cameraModelView(to, orientation, after)).map(volumePoint);
    // Depth is left out, because the zoom changes the distance and with it the projected z.
    QVERIFY(std::fabs(moved.x() - float(ndc.x())) < 1e-4f);
    QVERIFY(std::fabs(moved.y() - float(ndc.y())) < 1e-4f);
    // An orthographic picture does not change with the distance, so a correction of the pan would
    // shift it: the pan has to come back as it was.
    if (orthographic)
        QVERIFY((after - pan).length() < 1e-6f);
}

// The rows fit the direction (cos(angle) cos(azimuth), sin(angle), -cos(angle) sin(azimuth)):
// azimuth turns about y, starting at +x, and angle raises the light towards +y.
void tst_RenderMath::light_data()
{
    QTest::addColumn<float>("azimuth");
    QTest::addColumn<float>("angle");
    QTest::addColumn<QVector3D>("expected");
    const float c15 = std::cos(qDegreesToRadians(15.0f)), s15 = std::sin(qDegreesToRadians(15.0f));
    QTest::newRow("default: left and slightly up") << 180.0f << 15.0f << QVector3D(-c15, s15, 0);
    QTest::newRow("zero") << 0.0f << 0.0f << QVector3D(1, 0, 0);
    QTest::newRow("straight up") << 0.0f << 90.0f << QVector3D(0, 1, 0);
    // The minus sign matches the camera's turn about y, which also takes +x to -z at 90 degrees.
    QTest::newRow("azimuth 90") << 90.0f << 0.0f << QVector3D(0, 0, -1);
}

void tst_RenderMath::light()
{
    QFETCH(float, azimuth);
    QFETCH(float, angle);
    QFETCH(QVector3D, expected);
    QVERIFY(near(rendermath::lightDirection(azimuth, angle), expected));
}

// The halfway vector is the normalised sum of the light's direction and the direction to the eye,
// both in the volume's frame. The eye's direction has to be turned back out of the view for that.
void tst_RenderMath::halfway()
{
    // Default view: the eye lies along +z of the volume.
    const QVector3D light = rendermath::lightDirection(180, 15);
    const QVector3D h =
        rendermath::halfwayVector(light, rendermath::cameraModelView(2, QQuaternion()));
    // Unturned, the direction to the eye is (0, 0, 1), and the distance of 2 has no influence on
    // it.
    QVERIFY(near(h, (light + QVector3D(0, 0, 1)).normalized()));
    // Turned by 90 degrees about y the eye lies along -x of the volume.
    const QVector3D turned = rendermath::halfwayVector(
        QVector3D(0, 1, 0), rendermath::cameraModelView(2, rendermath::orientationOfAngles(0, 90)));
    // Ry(90) takes the volume's -x to the view's +z, so the eye lies along (-1, 0, 0). Adding the
    // light (0, 1, 0) gives (-1, 1, 0) before normalising.
    QVERIFY(near(turned, QVector3D(-1, 1, 0).normalized()));
}

// The count is the range over the spacing, rounded up so that the slices cover the whole range:
// 1.732 / 0.01 = 173.2 gives 174. A ratio that is whole has to stay whole despite float rounding:
// 1 / 0.01 gives 100, not 101.
void tst_RenderMath::planSlices_data()
{
    QTest::addColumn<float>("range");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<int>("count");
    QTest::addColumn<float>("step");
    QTest::addColumn<bool>("limited");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("default view") << 1.0f << 0.01f << 100 << 0.01f << false;
    QTest::newRow("cube diagonal") << float(std::sqrt(3.0)) << 0.01f << 174 << 0.01f << false;
    QTest::newRow("finest offered spacing")
        << float(std::sqrt(3.0)) << 0.001f << 1733 << 0.001f << false;
    QTest::newRow("coarsest offered spacing") << 1.0f << 0.1f << 10 << 0.1f << false;
    // Spacings that are zero, negative or NaN give an empty plan with step 0 and without the
    // limited flag. This must be decided before the division by the spacing.
    QTest::newRow("zero spacing draws nothing") << 1.0f << 0.0f << 0 << 0.0f << false;
    QTest::newRow("negative spacing draws nothing") << 1.0f << -0.01f << 0 << 0.0f << false;
    QTest::newRow("spacing not a number") << 1.0f << nan << 0 << 0.0f << false;
    // 1 / 1e-6 asks for a million slices. The count stops at the maximum of 2048 and the step
    // widens to 1 / 2048, so the slices still span the range instead of ending early.
    QTest::newRow("too fine: 2048 slices over the range")
        << 1.0f << 1e-6f << 2048 << 1.0f / 2048 << true;
    // Reaching the maximum exactly is not a limitation: the requested step is kept and the flag
    // stays false.
    QTest::newRow("exactly 2048") << 2.048f << 0.001f << 2048 << 0.001f << false;
}

void tst_RenderMath::planSlices()
{
    QFETCH(float, range);
    QFETCH(float, spacing);
    QFETCH(int, count);
    QFETCH(float, step);
    QFETCH(bool, limited);
    const rendermath::SlicePlan plan = rendermath::planSlices(range, spacing, 2048);
    // An expected step of 0 must be met exactly, since QCOMPARE compares floats relative to their
    // size.
    QCOMPARE(plan.count, count);
    QCOMPARE(plan.step, step);
    QCOMPARE(plan.limited, limited);
}

// The focal plane is a fraction of the depth range, counted from the nearest corner and clamped to
// 0 to 1. For 0.25 the depth is -1.5 - 0.25 * 1 = -1.75, with 25 of the 100 slices in front of it
// and 75 behind.
void tst_RenderMath::focalSplit_data()
{
    QTest::addColumn<float>("focalPlane");
    QTest::addColumn<float>("zFocal");
    QTest::addColumn<int>("nearCount");
    QTest::addColumn<int>("farCount");

    // Default view: depths -2.5 to -1.5, 100 slices.
    QTest::newRow("middle") << 0.5f << -2.0f << 50 << 50;
    QTest::newRow("at the nearest corner") << 0.0f << -1.5f << 0 << 100;
    QTest::newRow("at the farthest corner") << 1.0f << -2.5f << 100 << 0;
    QTest::newRow("below 0 is clamped") << -0.7f << -1.5f << 0 << 100;
    QTest::newRow("above 1 is clamped") << 3.0f << -2.5f << 100 << 0;
    QTest::newRow("a quarter") << 0.25f << -1.75f << 25 << 75;
}

void tst_RenderMath::focalSplit()
{
    QFETCH(float, focalPlane);
    QFETCH(float, zFocal);
    QFETCH(int, nearCount);
    QFETCH(int, farCount);
    const rendermath::SlicePlan plan = rendermath::planSlices(1.0f, 0.01f, 2048);
    // The arguments after the plan are the depth range, 1, and the depth of the nearest corner,
    // -1.5.
    const rendermath::FocalSplit split =
        rendermath::splitAtFocalPlane(plan, 1.0f, -1.5f, focalPlane);
    QCOMPARE(split.zFocal, zFocal);
    QCOMPARE(split.nearCount, nearCount);
    QCOMPARE(split.farCount, farCount);

    // A plan limited to the ring's size still splits into counts that add up.
    const rendermath::SlicePlan limited = rendermath::planSlices(1.0f, 1e-7f, 2048);
    const rendermath::FocalSplit s2 =
        rendermath::splitAtFocalPlane(limited, 1.0f, -1.5f, focalPlane);
    QVERIFY(s2.nearCount >= 0 && s2.farCount >= 0);
    // The two counts must add up to the plan's count for every focal plane in the table, or slices
    // would be drawn twice or left out at the split.
    QCOMPARE(s2.nearCount + s2.farCount, 2048);
}

// The expected size is 0.005 * blur * distance from the focal plane, times the projection's scale
// over the depth. In the first row blur 0.5 times distance 0.5 gives the 0.25, and 2.5 is the
// depth. The size is positive on both sides of the focal plane.
void tst_RenderMath::circleOfConfusion_data()
{
    QTest::addColumn<bool>("orthographic");
    QTest::addColumn<float>("blur");
    QTest::addColumn<float>("zFocal");
    QTest::addColumn<float>("z");
    QTest::addColumn<QVector2D>("expected");

    const QMatrix4x4 p = rendermath::projectionMatrix(false, 800, 600);
    // The x and y scales are read from the matrix, so the expected values follow the projection's
    // field of view and the viewport's proportions.
    const float p00 = p(0, 0), p11 = p(1, 1);
    QTest::newRow("perspective shrinks with depth")
        << false << 0.5f << -2.0f << -2.5f
        << QVector2D(0.005f * p00 * 0.25f / 2.5f, 0.005f * p11 * 0.25f / 2.5f);
    QTest::newRow("perspective, in front of the focal plane")
        << false << 2.0f << -2.0f << -1.5f
        << QVector2D(0.005f * p00 * 1.0f / 1.5f, 0.005f * p11 * 1.0f / 1.5f);
    QTest::newRow("at the focal plane: no blur")
        << false << 4.0f << -2.0f << -2.0f << QVector2D(0, 0);
    QTest::newRow("no blur amount") << false << 0.0f << -2.0f << -2.5f << QVector2D(0, 0);
    // At z = 0 the perspective w is 0 as well. The result must be zero here rather than the
    // infinity that a division would give.
    QTest::newRow("plane through the eye: w = 0")
        << false << 1.0f << -2.0f << 0.0f << QVector2D(0, 0);
    // An orthographic view has no division by depth, and the expected value carries no projection
    // scale: 0.005 * 0.25 in both directions.
    QTest::newRow("orthographic") << true << 0.5f << -2.0f << -2.5f
                                  << QVector2D(0.005f * 0.25f, 0.005f * 0.25f);
}

void tst_RenderMath::circleOfConfusion()
{
    QFETCH(bool, orthographic);
    QFETCH(float, blur);
    QFETCH(float, zFocal);
    QFETCH(float, z);
    QFETCH(QVector2D, expected);
    const QMatrix4x4 p = rendermath::projectionMatrix(orthographic, 800, 600);
    const QVector2D c = rendermath::circleOfConfusion(p, blur, zFocal, z);
    QVERIFY2((c - expected).length() < 1e-7f,
             qPrintable(QStringLiteral("(%1, %2)").arg(c.x()).arg(c.y())));
}

void tst_RenderMath::projectedBounds()
{
    const QMatrix4x4 projection = rendermath::projectionMatrix(false, 64, 48);
    QVector<QVector3D> corners;
    // The bits of i pick the sign of x, y and z, which gives the eight corners of a unit cube. Its
    // centre is 2 in front of the eye, so the faces lie at depths -1.5 and -2.5.
    for (int i = 0; i < 8; ++i)
        corners << QVector3D(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f,
                             (i & 4 ? 0.5f : -0.5f) - 2);
    // The front face (depth 1.5) spans x 18.1 to 45.9 and y 10.2 to 37.8.
    QRect bounds;
    QVERIFY(rendermath::projectedBounds(corners, projection, 64, 48, bounds));
    // The bounds are rounded outwards and widened by one pixel: 18.1 becomes 18 and then 17, 45.9
    // becomes 46 and then 47. QRect built from two points includes both of them.
    QCOMPARE(bounds, QRect(QPoint(17, 9), QPoint(47, 39)));

    // A corner at the eye's plane: no bounds.
    for (QVector3D &c : corners)
        c.setZ(c.z() + 1.5f);
    // The front corners have moved from -1.5 to 0, where a perspective division has no result. The
    // back ones at -1 could still be projected, but bounds from them alone would be too small.
    QVERIFY(!rendermath::projectedBounds(corners, projection, 64, 48, bounds));
}

// The region grows on each side by the circle of confusion times the viewport's size, rounded up
// to whole pixels, and is then united with the new slice's footprint.
void tst_RenderMath::blurRegion_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QVector2D>("coc");
    QTest::addColumn<QRect>("footprint");
    QTest::addColumn<QRect>("expected");

    // A 100x50 viewport: a circle of confusion of 0.01 reaches 1 pixel across, 0.5 down.
    QTest::newRow("first slice: its footprint only")
        << QRect() << QVector2D(0.3f, 0.3f) << QRect(10, 10, 5, 5) << QRect(10, 10, 5, 5);
    // Columns 10 to 14 and 30 to 31 unite to 10 to 31, which is 22 wide; rows 0 to 1 and 10 to 14
    // unite to 0 to 14, which is 15 high.
    QTest::newRow("no blur: the union")
        << QRect(10, 10, 5, 5) << QVector2D(0, 0) << QRect(30, 0, 2, 2) << QRect(10, 0, 22, 15);
    QTest::newRow("partial pixels round up") << QRect(10, 10, 5, 5) << QVector2D(0.01f, 0.01f)
                                             << QRect(12, 12, 1, 1) << QRect(9, 9, 7, 7);
    // The magnitude counts: 0.025 * 100 = 2.5 rounds up to 3 columns and 0.04 * 50 = 2 rows.
    // Columns 10 to 14 become 7 to 17, rows 10 to 14 become 8 to 16.
    QTest::newRow("negative offsets spread alike")
        << QRect(10, 10, 5, 5) << QVector2D(-0.025f, -0.04f) << QRect(12, 12, 1, 1)
        << QRect(7, 8, 11, 9);
    // The result is not clipped to the viewport: growing by 2 columns leaves a left edge of -2.
    QTest::newRow("a footprint beyond the grown region")
        << QRect(0, 0, 4, 4) << QVector2D(0.02f, 0.0f) << QRect(60, 40, 10, 10)
        << QRect(QPoint(-2, 0), QPoint(69, 49));
}

void tst_RenderMath::blurRegion()
{
    QFETCH(QRect, region);
    QFETCH(QVector2D, coc);
    QFETCH(QRect, footprint);
    QFETCH(QRect, expected);
    QCOMPARE(rendermath::growBlurRegion(region, coc, QSize(100, 50), footprint), expected);
}

void tst_RenderMath::blurSpread_data()
{
    QTest::addColumn<float>("pixels");
    QTest::addColumn<float>("spread");
    // Within a pixel the taps weigh c / 2, 1 - c, c / 2: variance c. Beyond,
    // a tap at n + p splits between n (1 - p) and n + 1 (p).
    QTest::newRow("none") << 0.0f << 0.0f;
    QTest::newRow("a quarter pixel") << 0.25f << 0.25f;
    QTest::newRow("a pixel") << 1.0f << 1.0f;
    QTest::newRow("one and a half") << 1.5f << 0.5f * 1.0f + 0.5f * 4.0f;
    QTest::newRow("two pixels") << 2.0f << 4.0f;
    QTest::newRow("negative alike") << -0.5f << 0.5f;
}

void tst_RenderMath::blurSpread()
{
    QFETCH(float, pixels);
    QFETCH(float, spread);
    QCOMPARE(rendermath::blurSpread(pixels), spread);
}

void tst_RenderMath::blurRuns_data()
{
    // Circles of confusion in pixels of a 100x50 image (x, y), offered to a
    // run one after another.
    QTest::addColumn<QVector<QPointF>>("cocs");
    QTest::addColumn<float>("maxSpread");
    QTest::addColumn<float>("maxMissed");
    QTest::addColumn<int>("joined");
    QTest::addColumn<QPointF>("offset"); // pixels
    QTest::addColumn<bool>("wide");
    using C = QVector<QPointF>;
    QTest::newRow("within a pixel: spreads add, one near blur")
        << C{{0.3, 0.2}, {0.3, 0.2}, {0.3, 0.2}} << 8.0f << 1.0f << 3 << QPointF(0.9, 0.6) << false;
    QTest::newRow("a single slice keeps its own circle")
        << C{{2.5, 1.5}} << 8.0f << 1.0f << 1 << QPointF(2.5, 1.5) << false;
    QTest::newRow("beyond a pixel: the wide blur of the same spread")
        << C{{0.8, 0.1}, {0.8, 0.1}} << 8.0f << 1.0f << 2
        << QPointF(std::sqrt(1.6 / 0.75), std::sqrt(0.2 / 0.75)) << true;
    QTest::newRow("the spread ends the run")
        << C{{0.9, 0.0}, {0.9, 0.0}, {0.9, 0.0}} << 2.0f << 8.0f << 2
        << QPointF(std::sqrt(1.8 / 0.75), 0.0) << true;
    QTest::newRow("what the first slice misses ends the run")
        << C{{0.1, 0.5}, {0.1, 0.5}, {0.1, 0.5}} << 8.0f << 0.6f << 2 << QPointF(0.2, 1.0) << false;
    QTest::newRow("the first joins whatever its blur")
        << C{{5.0, 0.0}, {0.1, 0.0}} << 8.0f << 0.5f << 1 << QPointF(5.0, 0.0) << false;
}

void tst_RenderMath::blurRuns()
{
    QFETCH(QVector<QPointF>, cocs);
    QFETCH(float, maxSpread);
    QFETCH(float, maxMissed);
    const QSize image(100, 50);
    const QVector2D pixels(100.0f, 50.0f);
    rendermath::BlurRun run;
    int joined = 0;
    for (const QPointF &c : cocs) {
        if (!run.join(QVector2D(c) / pixels, image, maxSpread, QVector2D(maxMissed, maxMissed)))
            break;
        ++joined;
    }
    QTEST(joined, "joined");
    QCOMPARE(run.blurs, joined);
    bool wide = false;
    const QVector2D got = run.blurOffset(image, wide) * pixels;
    QFETCH(QPointF, offset);
    QVERIFY2((got - QVector2D(offset)).length() < 1e-4f,
             qPrintable(QStringLiteral("%1, %2").arg(got.x()).arg(got.y())));
    QTEST(wide, "wide");

    // What a run may miss: a share of all its first slice gets (what it
    // misses and the blurs after the run), at least the floor.
    const QVector2D allowed = rendermath::BlurRun::allowedMiss(QVector2D(3.0f, 0.1f), 0.25f, 0.5f);
    QCOMPARE(allowed, QVector2D(1.0f, 0.5f));
}

// A side's length is its voxel count times its aspect, divided by the longest such product. The
// extent is in texture order, so the file's height lands in z and its depth in y. Gradients need a
// correction only where the aspects differ from one another, not where the voxel counts do.
void tst_RenderMath::volumeShape_data()
{
    QTest::addColumn<QVector<quint32>>("size"); // width, height, depth
    QTest::addColumn<QVector3D>("aspect");      // AspectX, AspectY, AspectZ
    QTest::addColumn<bool>("physical");
    QTest::addColumn<QVector3D>("extent"); // texture axes: width, depth, height
    QTest::addColumn<bool>("normalise");
    QTest::addColumn<bool>("badAspect");
    using S = QVector<quint32>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("cube") << S{8, 8, 8} << QVector3D(1, 1, 1) << true << QVector3D(1, 1, 1) << false
                          << false;
    QTest::newRow("twice as wide")
        << S{16, 8, 8} << QVector3D(1, 1, 1) << true << QVector3D(1, 0.5f, 0.5f) << false << false;
    QTest::newRow("width by aspect")
        << S{8, 8, 8} << QVector3D(2, 1, 1) << true << QVector3D(1, 0.5f, 0.5f) << true << false;
    QTest::newRow("height lies along z")
        << S{8, 4, 8} << QVector3D(1, 1, 1) << true << QVector3D(1, 1, 0.5f) << false << false;
    // The depth is 8 * 4 = 32 against 8 for the other sides, so it becomes the longest at 1 and
    // the others 8 / 32 = 0.25.
    QTest::newRow("depth lies along y")
        << S{8, 8, 8} << QVector3D(1, 1, 4) << true << QVector3D(0.25f, 1, 0.25f) << true << false;
    // 64 * 3.2 = 204.8 is the longest side and 93 * 1.5 = 139.5 the depth, which gives 139.5 /
    // 204.8 = 0.681 along y.
    QTest::newRow("head 64x64x93, 3.2:3.2:1.5")
        << S{64, 64, 93} << QVector3D(3.2f, 3.2f, 1.5f) << true
        << QVector3D(1, 93 * 1.5f / (64 * 3.2f), 1) << true << false;
    QTest::newRow("equal aspects keep the gradient")
        << S{8, 8, 8} << QVector3D(3, 3, 3) << true << QVector3D(1, 1, 1) << false << false;
    // Without physical proportions neither voxel counts nor aspects matter, and the gradient needs
    // no correction.
    QTest::newRow("off: the unit cube")
        << S{16, 8, 8} << QVector3D(2, 1, 1) << false << QVector3D(1, 1, 1) << false << false;
    QTest::newRow("zero, negative and NaN count as 1")
        << S{8, 8, 8} << QVector3D(0, -1, nan) << true << QVector3D(1, 1, 1) << false << true;
    QTest::newRow("infinity counts as 1")
        << S{16, 8, 8} << QVector3D(inf, 1, 1) << true << QVector3D(1, 0.5f, 0.5f) << false << true;
    QTest::newRow("bad aspects are reported without proportions too")
        << S{8, 8, 8} << QVector3D(-2, 1, 1) << false << QVector3D(1, 1, 1) << false << true;
    QTest::newRow("a flat side keeps a minimum depth")
        << S{100000, 1, 100000} << QVector3D(1, 1, 1) << true
        << QVector3D(1, 1, rendermath::minimumSide) << false << false;
    // 1 / 500 = 0.002 lies below the minimum and is raised to it; the 1 / 50 = 0.02 of the next
    // row is kept.
    QTest::newRow("a needle of 1x1x500 voxels keeps a minimum width")
        << S{1, 1, 500} << QVector3D(1, 1, 1) << true
        << QVector3D(rendermath::minimumSide, 1, rendermath::minimumSide) << false << false;
    QTest::newRow("a side just above the minimum stays")
        << S{50, 1, 1} << QVector3D(1, 1, 1) << true << QVector3D(1, 0.02f, 0.02f) << false
        << false;
}

void tst_RenderMath::volumeShape()
{
    QFETCH(QVector<quint32>, size);
    QFETCH(QVector3D, aspect);
    QFETCH(bool, physical);
    QFETCH(QVector3D, extent);
    const rendermath::VolumeShape shape = rendermath::volumeShape(
        size[0], size[1], size[2], aspect.x(), aspect.y(), aspect.z(), physical);
    QVERIFY2(near(shape.extent, extent), qPrintable(QStringLiteral("%1 %2 %3")
                                                        .arg(double(shape.extent.x()))
                                                        .arg(double(shape.extent.y()))
                                                        .arg(double(shape.extent.z()))));
    // QTEST compares with the named column of the current row, which is why these two are not
    // fetched above.
    QTEST(shape.transformGradient, "normalise");
    QTEST(shape.badAspect, "badAspect");
    // The unit cube's model is exactly the identity: its frames stay as they were.
    QCOMPARE(shape.model.isIdentity(), shape.extent == QVector3D(1, 1, 1));
    if (shape.transformGradient) {
        // Gradients shrink along the axes whose voxels are longer.
        const QVector3D texAspect(aspect.x(), aspect.z(), aspect.y());
        // Compares the products of gradient scale and voxel aspect, so a common factor does not
        // matter. With aspects 2, 1, 1 the scales must be in the ratio 0.5 : 1 : 1. The aspects
        // are reordered to width, depth, height first, to match the matrix.
        for (int k = 0; k < 3; ++k)
            QVERIFY(qFuzzyCompare(shape.gradient(k, k) * texAspect[k],
                                  shape.gradient(0, 0) * texAspect[0]));
    }
}

void tst_RenderMath::minimumSideForViewport_data()
{
    QTest::addColumn<QSize>("viewport");
    QTest::addColumn<float>("side");
    QTest::newRow("a window: the fixed minimum") << QSize(800, 700) << rendermath::minimumSide;
    QTest::newRow("a thumbnail: about two pixels") << QSize(160, 128) << 5.0f / 128.0f;
    QTest::newRow("a tiny picture: at most the largest minimum")
        << QSize(64, 48) << rendermath::largestMinimumSide;
    QTest::newRow("no viewport yet") << QSize(0, 0) << rendermath::minimumSide;
}

void tst_RenderMath::minimumSideForViewport()
{
    QFETCH(QSize, viewport);
    QTEST(rendermath::minimumSideFor(viewport.width(), viewport.height()), "side");
}

// The divisor is the smallest that brings the picture to 500 * 500 = 250,000 pixels or fewer. For
// 1600x1400, 2,240,000 / 4 = 560,000 is too many and 2,240,000 / 9 = 248,889 fits, hence 3. For
// 3840x2160, 25 leaves 331,776 and 36 leaves 230,400, hence 6.
void tst_RenderMath::previewDivisor_data()
{
    QTest::addColumn<QSize>("viewport");
    QTest::addColumn<int>("divisor");
    QTest::newRow("small: full resolution") << QSize(64, 48) << 1;
    QTest::newRow("at the limit") << QSize(500, 500) << 1;
    QTest::newRow("800x700") << QSize(800, 700) << 2;
    QTest::newRow("1600x1400") << QSize(1600, 1400) << 3;
    QTest::newRow("4K") << QSize(3840, 2160) << 6;
}

void tst_RenderMath::previewDivisor()
{
    QFETCH(QSize, viewport);
    QFETCH(int, divisor);
    QCOMPARE(rendermath::previewDivisor(viewport.width(), viewport.height()), divisor);
}

void tst_RenderMath::previewSpacingAndBlur()
{
    // Previews are never finer than their spacing, and never coarser than asked.
    QCOMPARE(rendermath::previewSpacing(0.01f), rendermath::previewSliceSpacing);
    QCOMPARE(rendermath::previewSpacing(0.001f), rendermath::previewSliceSpacing);
    QCOMPARE(rendermath::previewSpacing(0.05f), 0.05f);
    // At the reference spacing opacity is used as it is (exactly: no pow).
    QCOMPARE(rendermath::opacityExponent(rendermath::referenceSliceSpacing), 1.0f);
    // The exponent is the spacing over the reference spacing, so half the spacing gives 0.5.
    QCOMPARE(rendermath::opacityExponent(0.005f), 0.5f);
    // Half as many slices: each circle of confusion spreads sqrt(2) times as far.
    QCOMPARE(rendermath::blurScaleForStep(0.01f, 0.01f), 1.0f);
    // Blurs applied one after another add up by their squares. With half as many slices each
    // square has to double, so each radius grows by sqrt(2).
    QVERIFY(qFuzzyCompare(rendermath::blurScaleForStep(0.02f, 0.01f), std::sqrt(2.0f)));
}

void tst_RenderMath::colourMaps()
{
    // Grey is the intensity itself, entry for entry: its pictures are the
    // ones drawn before there were colour maps.
    const colourmaps::ColourMap *grey = colourmaps::ofName(QStringLiteral("GREY"));
    QVERIFY(grey);
    const QVector<float> table = colourmaps::table(*grey);
    // The table holds four floats per entry: red, green, blue and alpha.
    QCOMPARE(table.size(), 4 * colourmaps::tableSize);
    for (int i = 0; i < colourmaps::tableSize; ++i) {
        // Dividing by the size less one puts the first entry at exactly 0 and the last at exactly
        // 1.
        const float t = float(i) / float(colourmaps::tableSize - 1);
        QVERIFY(std::abs(table[4 * i] - t) < 1e-6f && table[4 * i + 1] == table[4 * i] &&
                table[4 * i + 3] == 1.0f);
    }
    // Every map runs from its first stop to its last, within 0 to 1.
    for (const colourmaps::ColourMap &map : colourmaps::all()) {
        QVERIFY(map.stops.size() >= 2);
        QCOMPARE(colourmaps::colourAt(map, 0.0f), map.stops.first());
        QCOMPARE(colourmaps::colourAt(map, 1.0f), map.stops.last());
        QCOMPARE(colourmaps::colourAt(map, -3.0f), map.stops.first());
        // A NaN fails every ordered comparison, so an ordinary clamp need not catch it. It has to
        // end at the first stop rather than reach an index computation.
        QCOMPARE(colourmaps::colourAt(map, std::numeric_limits<float>::quiet_NaN()),
                 map.stops.first());
        // Looking the map up by its own name also shows that each listed map can be found. The
        // second argument asks for a table of 64 entries instead of the default size.
        for (float v : colourmaps::table(*colourmaps::ofName(QLatin1String(map.name)), 64))
            QVERIFY(v >= 0.0f && v <= 1.0f);
    }
    // An unknown name gives a null pointer, not a fallback map, so callers have to check the
    // result.
    QVERIFY(!colourmaps::ofName(QStringLiteral("jet")));
}

// A curve is written as POSITION:OPACITY points separated by commas. Between two points the
// opacity is interpolated, and beyond the ends the end point's value holds, as the samples at -1
// and 2 show.
void tst_RenderMath::opacityCurves_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");            // empty: read
    QTest::addColumn<QVector<QPointF>>("samples"); // position, opacity expected
    using P = QVector<QPointF>;
    QTest::newRow("the ramp") << "0:0,1:1"
                              << "" << P{{-1, 0}, {0.25, 0.25}, {2, 1}};
    // 0.35 lies halfway between 0.2 and 0.5, and 0.65 halfway between 0.5 and 0.8, so both give
    // 0.5.
    QTest::newRow("a band") << "0.2:0,0.5:1,0.8:0"
                            << "" << P{{0, 0}, {0.35, 0.5}, {0.5, 1}, {0.65, 0.5}, {1, 0}};
    // Equal positions are allowed and make a jump: just below 0.5 the opacity is 0, at 0.5 it is
    // already 1. Interpolating between the two equal positions would divide by zero.
    QTest::newRow("a step: the later point holds") << "0:0,0.5:0,0.5:1,1:1"
                                                   << "" << P{{0.49f, 0}, {0.5, 1}, {0.75, 1}};
    QTest::newRow("one point") << "0.5:1"
                               << "the points must be 2 to 256" << P{};
    QTest::newRow("out of order") << "0.5:0,0.2:1"
                                  << "positions from 0 to 1 in order" << P{};
    QTest::newRow("opacity above 1") << "0:0,1:2"
                                     << "opacities from 0 to 1" << P{};
    QTest::newRow("not a point") << "0:0,x"
                                 << "\"x\" is not POSITION:OPACITY" << P{};
    // The text nan is read as a number, so it is the range check that has to refuse it.
    QTest::newRow("not a number") << "0:0,1:nan"
                                  << "opacities from 0 to 1" << P{};
}

void tst_RenderMath::opacityCurves()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QString why;
    const std::optional<opacitycurve::Curve> curve = opacitycurve::parse(text, &why);
    if (!error.isEmpty()) {
        // A refused text gives no curve at all, and the reason need only contain the expected
        // words. The row ends here, since it has no samples.
        QVERIFY(!curve);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(curve, qPrintable(why));
    QFETCH(QVector<QPointF>, samples);
    for (const QPointF &s : samples)
        QCOMPARE(opacitycurve::opacityAt(*curve, float(s.x())), float(s.y()));
    // Written as read; the ramp's table is the position itself.
    QCOMPARE(opacitycurve::text(*curve), text);
    const QVector<float> table = opacitycurve::table(opacitycurve::ramp());
    // The division is done in double and rounded to float once, as the expected value for each
    // entry.
    for (int i = 0; i < table.size(); ++i)
        QCOMPARE(table[i], float(double(i) / double(table.size() - 1)));
}

// The spacing is half the shortest voxel edge, measured in the extent of the drawn volume, and
// held between 0.001 and 0.1.
void tst_RenderMath::defaultSliceSpacing_data()
{
    QTest::addColumn<QVector<int>>("size");
    QTest::addColumn<QVector3D>("aspects");
    QTest::addColumn<bool>("physical");
    QTest::addColumn<float>("spacing");
    QTest::newRow("cube: half a voxel")
        << QVector<int>{64, 64, 64} << QVector3D(1, 1, 1) << true << 0.5f / 64;
    QTest::newRow("ch2 template, 1 mm: the longest side's voxels")
        << QVector<int>{181, 217, 181} << QVector3D(1, 1, 1) << true << 0.5f / 217;
    // In the plane 160 * 1.25 = 200 is the longest side, ahead of 64 * 3 = 192. A voxel there
    // measures 1.25 / 200, a slice 3 / 200, and the shorter of the two decides.
    QTest::newRow("thick slices: the in-plane voxel")
        << QVector<int>{160, 160, 64} << QVector3D(1.25f, 1.25f, 3.0f) << true
        << 0.5f * 1.25f / 200;
    QTest::newRow("unit cube: the most voxels along an axis")
        << QVector<int>{32, 64, 128} << QVector3D(1, 1, 3) << false << 0.5f / 128;
    // Half of 1 / 4 would be 0.125, above the upper limit; in the next row half of 1 / 2048 is
    // 0.00024, below the lower one.
    QTest::newRow("tiny: the coarsest spacing")
        << QVector<int>{4, 4, 4} << QVector3D(1, 1, 1) << true << 0.1f;
    QTest::newRow("huge: the finest spacing")
        << QVector<int>{2048, 16, 16} << QVector3D(1, 1, 1) << true << 0.001f;
}

void tst_RenderMath::defaultSliceSpacing()
{
    QFETCH(QVector<int>, size);
    QFETCH(QVector3D, aspects);
    QFETCH(bool, physical);
    QFETCH(float, spacing);
    const rendermath::VolumeShape shape =
        rendermath::volumeShape(quint32(size[0]), quint32(size[1]), quint32(size[2]), aspects.x(),
                                aspects.y(), aspects.z(), physical);
    // The extent comes from volumeShape(), so voxel edges are measured after the proportions have
    // been applied. The voxel counts must be passed in the same order to both functions.
    const float actual = rendermath::defaultSliceSpacing(shape.extent, quint32(size[0]),
                                                         quint32(size[1]), quint32(size[2]));
    QVERIFY2(qAbs(actual - spacing) < 1e-6f, qPrintable(QString::number(double(actual))));
}

// Runs without an application object, as nothing here needs an event loop, a window or a context.
QTEST_APPLESS_MAIN(tst_RenderMath)
#include "tst_rendermath.moc"
