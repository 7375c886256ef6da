/*
 * Checks VolumeRenderer's parameters, signals, meta-object and projection matrices without an
 * OpenGL context. snapshot turns the parameters into a map from name to value, and SignalLog
 * writes down emitted signals as text, so a test can compare the whole state and the order of
 * signals at once. The setter test takes its snapshot before the call, overlays the changes its
 * row lists and compares everything afterwards, so a parameter that changes unasked fails too. The
 * log has to be connected before the call under test, or its signals are missed.
 */
#include "common/logcapture.h"
#include "common/orientationtext.h"
#include "renderer/rendermath.h"
#include "renderer/volumerenderer.h"

#include <QMetaMethod>
#include <QtTest>

#include <functional>
#include <limits>

using RendererCall = std::function<void(VolumeRenderer &)>;
// Lets a QVariant and a Qt Test column hold the function. It must stand at global scope and before
// the first use in addColumn.
Q_DECLARE_METATYPE(RendererCall)

// The renderer's parameters without any GL: defaults, setters with their
// signals, the meta-object interface and the projection.
class tst_VolumeRenderer : public QObject
{
    Q_OBJECT

private slots:
    void defaults_data();
    void defaults();
    void setters_data();
    void setters();
    void hugeAndNonFiniteValues();
    void metaObjectMethods();
    void projection();
};

namespace {

// Every parameter the renderer exposes, by name.
QVariantMap snapshot(const VolumeRenderer &r)
{
    // The orientation is held as text and the projection type as int, so expected values must be
    // given in the same form. A parameter left out of this map escapes the setter checks as well
    // as the test of refused values.
    return {
        {"distance", r.distance()},
        {"orientation", orientationText(r.orientation())},
        {"pan", r.pan()},
        {"lightAzimuth", r.lightAzimuth()},
        {"lightAngle", r.lightAngle()},
        {"sliceDelta", r.sliceDelta()},
        {"lowerWindowLimit", r.lowerWindowLimit()},
        {"upperWindowLimit", r.upperWindowLimit()},
        {"focalPlane", r.focalPlane()},
        {"blurAmount", r.blurAmount()},
        {"applyDOF", r.applyDOF()},
        {"renderBoundingBox", r.renderBoundingBox()},
        {"showLightDirection", r.showLightDirection()},
        {"smoothVolume", r.smoothVolume()},
        {"gaussianSigma", r.gaussianSigma()},
        {"fixSlicingMatrix", r.fixSlicingMatrix()},
        {"projectionType", int(r.projectionType())},
        {"numSlices", r.numSlices()},
        {"numDrawnSlices", r.numDrawnSlices()},
        {"lastFrameTime", r.lastFrameTime()},
    };
}

// Records the renderer's signals, in order, as text.
class SignalLog
{
public:
    // The lambdas capture this object and are connected without a context object, so the
    // connections last as long as the renderer. The renderer must therefore not emit after the log
    // is gone. Only the five signals connected here are recorded: a row that expects an empty list
    // says nothing about loadProgress, loadFinished or frameDrawn.
    explicit SignalLog(VolumeRenderer &r)
    {
        // Whole numbers come out without a decimal point, so 5.0f and 90.0f give "(5, 90)". The
        // rows spell their expected signals in that form.
        auto two = [](float a, float b) {
            return QStringLiteral("(%1, %2)").arg(double(a)).arg(double(b));
        };
        QObject::connect(&r, &VolumeRenderer::distanceChanged, [this](float d) {
            m_log << QStringLiteral("distanceChanged(%1)").arg(double(d));
        });
        QObject::connect(&r, &VolumeRenderer::cameraChanged,
                         [this] { m_log << QStringLiteral("cameraChanged()"); });
        // two is captured by value because it is a local of the constructor and no longer exists
        // when the signal fires.
        QObject::connect(&r, &VolumeRenderer::lightParamsChanged, [this, two](float a, float b) {
            m_log << QStringLiteral("lightParamsChanged") + two(a, b);
        });
        QObject::connect(&r, &VolumeRenderer::requestDraw,
                         [this] { m_log << QStringLiteral("requestDraw()"); });
        QObject::connect(&r, &VolumeRenderer::requestUpdate,
                         [this] { m_log << QStringLiteral("requestUpdate()"); });
    }
    QStringList entries() const { return m_log; }

private:
    QStringList m_log;
};

const QString draw = QStringLiteral("requestDraw()");

} // namespace

void tst_VolumeRenderer::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    // Fractions are written as float because the setters work in float: 0.01f and the double 0.01
    // are different numbers.
    const QVariantMap expected{
        {"distance", 2.0f},
        {"orientation", orientationText(QQuaternion())},
        {"pan", QVector2D()},
        {"lightAzimuth", 180.0f},
        {"lightAngle", 15.0f},
        {"sliceDelta", 0.01f},
        {"lowerWindowLimit", 0.0f},
        {"upperWindowLimit", 1.0f},
        {"focalPlane", 0.5f},
        {"blurAmount", 0.5f},
        {"applyDOF", true},
        {"renderBoundingBox", true},
        {"showLightDirection", false},
        {"smoothVolume", true},
        {"gaussianSigma", 0.6f},
        {"fixSlicingMatrix", false},
        {"projectionType", int(VolumeRenderer::Perspective)},
        {"numSlices", 0},
        {"numDrawnSlices", 0},
        {"lastFrameTime", qint64(0)},
    };
    // One row for each parameter, so a wrong default is reported under its own name and does not
    // hide the others. The loop follows this map, so a parameter added to snapshot alone is not
    // checked for its default.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key() << it.value();
}

void tst_VolumeRenderer::defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    VolumeRenderer renderer;
    const QVariantMap actual = snapshot(renderer);
    // value() gives an invalid QVariant for an unknown key, so this tells a misspelt name from a
    // wrong default.
    QVERIFY(actual.contains(name));
    QCOMPARE(actual.value(name), expected);
    QVERIFY(renderer.errorMessage().isEmpty());
    QVERIFY(!renderer.parent());
}

void tst_VolumeRenderer::setters_data()
{
    QTest::addColumn<RendererCall>("call");
    // Lists only the parameters that should differ from a fresh renderer. An empty map means that
    // the call must leave all of them alone.
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<QStringList>("signalList");

    // The typed parameters turn each lambda into a RendererCall and each braced list into a map or
    // string list. Streamed straight into the row, a lambda would keep its own type and not match
    // the column.
    auto row = [](const char *tag, RendererCall call, QVariantMap changes, QStringList signalList) {
        QTest::newRow(tag) << call << changes << signalList;
    };
    using R = VolumeRenderer;

    // The azimuth wraps and the angle is clamped: 725 - 2 * 360 = 5, while 120 is cut to 90.
    row("light 725/120 -> 5/90", [](R &r) { r.setLightParameters(725, 120); },
        {{"lightAzimuth", 5.0f}, {"lightAngle", 90.0f}}, {"lightParamsChanged(5, 90)", draw});
    // Below the range the azimuth wraps upwards, -30 + 360 = 330, and the angle stops at -90.
    row("light -30/-100 -> 330/-90", [](R &r) { r.setLightParameters(-30, -100); },
        {{"lightAzimuth", 330.0f}, {"lightAngle", -90.0f}}, {"lightParamsChanged(330, -90)", draw});
    // Both ends of 0..360 are kept as they are, so 360 must not be folded to 0.
    row("light azimuth 360 stays 360", [](R &r) { r.setLightParameters(360, 0); },
        {{"lightAzimuth", 360.0f}, {"lightAngle", 0.0f}}, {"lightParamsChanged(360, 0)", draw});
    row("light azimuth -720 -> 0", [](R &r) { r.setLightParameters(-720, 45); },
        {{"lightAzimuth", 0.0f}, {"lightAngle", 45.0f}}, {"lightParamsChanged(0, 45)", draw});
    // The sums go through the same limits: 180 + 10 = 190, and 15 + 80 = 95 is cut to 90.
    row("lightDelta adds to the current light", [](R &r) { r.lightDelta(10, 80); },
        {{"lightAzimuth", 190.0f}, {"lightAngle", 90.0f}}, {"lightParamsChanged(190, 90)", draw});
    const QString camera = QStringLiteral("cameraChanged()");
    // The expected orientation comes from rendermath, so these rows check that the renderer agrees
    // with orientationOfAngles, not that this function is right.
    const auto turned = [](float x, float y) {
        return QVariant(orientationText(rendermath::orientationOfAngles(x, y)));
    };
    // Both angles wrap: -90 + 360 = 270 and 725 - 2 * 360 = 5.
    row("rotation -90/725 turns as 270/5", [](R &r) { r.setRotation(-90, 725); },
        {{"orientation", turned(270, 5)}}, {camera, draw});
    // A drag of 10 turns by 5 degrees. Horizontal movement feeds the second angle and, in the next
    // row, vertical movement the first.
    row("a drag to the right turns about the view's vertical", [](R &r) { r.turn(10, 0); },
        {{"orientation", turned(0, 5)}}, {camera, draw});
    row("a drag down turns about the view's horizontal", [](R &r) { r.turn(0, 10); },
        {{"orientation", turned(5, 0)}}, {camera, draw});
    // Each component is limited on its own: y goes from -20 to -10 while x keeps 0.5.
    row("pan beyond the limit is kept at it", [](R &r) { r.setPan(QVector2D(0.5f, -20.0f)); },
        {{"pan", QVector2D(0.5f, -10.0f)}}, {camera, draw});
    // The distance is clamped to 0.5..10. It has its own signal, so cameraChanged must not appear
    // in these rows.
    row("distance 0.1 -> 0.5", [](R &r) { r.setDistance(0.1f); }, {{"distance", 0.5f}},
        {"distanceChanged(0.5)", draw});
    row("distance 42 -> 10", [](R &r) { r.setDistance(42); }, {{"distance", 10.0f}},
        {"distanceChanged(10)", draw});
    row("distance 3.5 kept", [](R &r) { r.setDistance(3.5f); }, {{"distance", 3.5f}},
        {"distanceChanged(3.5)", draw});
    row("distanceDelta(-1) from 2 -> 1", [](R &r) { r.distanceDelta(-1); }, {{"distance", 1.0f}},
        {"distanceChanged(1)", draw});
    row("bounding box off", [](R &r) { r.setRenderBoundingBox(false); },
        {{"renderBoundingBox", false}}, {draw});
    row("fix slicing matrix", [](R &r) { r.setFixSlicingMatrix(true); },
        {{"fixSlicingMatrix", true}}, {draw});
    row("show light direction", [](R &r) { r.setShowLightDirection(true); },
        {{"showLightDirection", true}}, {draw});
    row("slice spacing", [](R &r) { r.setSliceDelta(0.002f); }, {{"sliceDelta", 0.002f}}, {draw});
    // A spacing below the range is raised to 0.001 rather than refused, unlike a sigma of zero or
    // less further down.
    row("slice spacing -1 -> the finest", [](R &r) { r.setSliceDelta(-1); },
        {{"sliceDelta", 0.001f}}, {draw});
    row("orthographic", [](R &r) { r.setProjectionType(VolumeRenderer::Orthographic); },
        {{"projectionType", int(VolumeRenderer::Orthographic)}}, {draw});
    row("lower window limit", [](R &r) { r.setLowerWindowLimit(0.3f); },
        {{"lowerWindowLimit", 0.3f}}, {draw});
    row("upper window limit -2 -> 0", [](R &r) { r.setUpperWindowLimit(-2); },
        {{"upperWindowLimit", 0.0f}}, {draw});
    row("depth of field off", [](R &r) { r.setApplyDOF(false); }, {{"applyDOF", false}}, {draw});
    row("focal plane 1.5 -> 1", [](R &r) { r.setFocalPlane(1.5f); }, {{"focalPlane", 1.0f}},
        {draw});
    row("blur amount 9 -> 4", [](R &r) { r.setBlurAmount(9); }, {{"blurAmount", 4.0f}}, {draw});
    // A sigma that is too large is clamped to 2, yet no recorded signal follows, not even a
    // request to draw.
    row("sigma 7 -> 2", [](R &r) { r.setGaussianSigma(7); }, {{"gaussianSigma", 2.0f}}, {});
    row("blur amount", [](R &r) { r.setBlurAmount(2); }, {{"blurAmount", 2.0f}}, {draw});
    row("smoothing emits nothing", [](R &r) { r.setSmoothVolume(false); },
        {{"smoothVolume", false}}, {});
    row("sigma emits nothing", [](R &r) { r.setGaussianSigma(1.2f); }, {{"gaussianSigma", 1.2f}},
        {});
    // The empty map means that sigma keeps its default of 0.6 instead of being raised to some
    // smallest value.
    row("sigma 0 is refused", [](R &r) { r.setGaussianSigma(0); }, {}, {});
    row("negative sigma is refused", [](R &r) { r.setGaussianSigma(-0.5f); }, {}, {});
}

void tst_VolumeRenderer::setters()
{
    QFETCH(RendererCall, call);
    QFETCH(QVariantMap, changes);
    QFETCH(QStringList, signalList);

    VolumeRenderer renderer;
    // Starts from the renderer's own values, so this test does not repeat the defaults and checks
    // the parameters a row does not mention.
    QVariantMap expected = snapshot(renderer);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        expected.insert(it.key(), it.value());

    SignalLog log(renderer);
    call(renderer);
    // Compares order as well as content: where a row lists a change signal, it has to come before
    // requestDraw().
    QCOMPARE(log.entries(), signalList);
    const QVariantMap actual = snapshot(renderer);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(
                     QStringLiteral("%1: %2 instead of %3")
                         .arg(it.key(), actual.value(it.key()).toString(), it.value().toString())));
}

void tst_VolumeRenderer::hugeAndNonFiniteValues()
{
    VolumeRenderer renderer;
    // A huge angle is brought into range at once instead of by endless subtraction.
    renderer.setRotation(1e30f, -1e30f);
    // An angle that overflowed to infinity or NaN on the way would give a NaN length, which fails
    // this comparison.
    QVERIFY(qFuzzyCompare(renderer.orientation().length(), 1.0f));
    renderer.setLightParameters(3e38f, 0);
    // NaN fails both comparisons, so this also shows that the azimuth is still a number.
    QVERIFY(renderer.lightAzimuth() >= 0 && renderer.lightAzimuth() <= 360);

    // Taken after the huge but finite calls, which are accepted. Only the calls below must leave
    // the state as it is.
    const QVariantMap before = snapshot(renderer);
    SignalLog signalLog(renderer);
    LogCapture log;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    renderer.setRotation(inf, 0);
    renderer.setOrientation(QQuaternion(nan, 0, 0, 1));
    // All components are finite here, but a quaternion of length zero cannot be normalised and
    // describes no rotation.
    renderer.setOrientation(QQuaternion(0, 0, 0, 0));
    renderer.setPan(QVector2D(inf, 0));
    // The angle 10 is valid, but the call is refused as a whole: the light angle must stay at the
    // 0 set above.
    renderer.setLightParameters(-inf, 10);
    renderer.setDistance(nan);
    // The step itself is infinite, so adding it to any finite distance could not give a usable
    // one.
    renderer.distanceDelta(inf);
    renderer.setGaussianSigma(nan);
    renderer.setGaussianSigma(inf);
    QCOMPARE(snapshot(renderer), before);
    QVERIFY(signalLog.entries().isEmpty());
    // Nine calls were made above, and nine warnings must result. Adding or removing a call changes
    // this number.
    QCOMPARE(log.messages(QtWarningMsg).size(), 9);
    QVERIFY(log.messages().first().startsWith(QLatin1String("Ignoring non-finite rotation")));
}

void tst_VolumeRenderer::metaObjectMethods()
{
    struct Method
    {
        QMetaMethod::MethodType kind;
        QMetaMethod::Access access;
        const char *name;
        QList<QByteArray> parameters;
    };
    using P = QList<QByteArray>;
    const QMetaMethod::MethodType S = QMetaMethod::Signal, L = QMetaMethod::Slot;
    const QMetaMethod::Access pub = QMetaMethod::Public, priv = QMetaMethod::Private;
    // Parameter types are in the normalised form that moc stores, where a const reference such as
    // const QQuaternion & becomes plain QQuaternion. Enum names appear as the class declaration
    // spells them, hence ProjectionType without its class.
    const Method expected[] = {
        {S, pub, "distanceChanged", P{"float"}},
        {S, pub, "cameraChanged", P{}},
        {S, pub, "lightParamsChanged", P{"float", "float"}},
        {S, pub, "requestDraw", P{}},
        {S, pub, "requestUpdate", P{}},
        {S, pub, "loadProgress", P{"int", "double"}},
        {S, pub, "loadFinished", P{"int"}},
        {S, pub, "frameDrawn", P{"int"}},
        {L, pub, "setLightParameters", P{"float", "float"}},
        {L, pub, "lightDelta", P{"float", "float"}},
        {L, pub, "setRotation", P{"float", "float"}},
        {L, pub, "setOrientation", P{"QQuaternion"}},
        {L, pub, "turn", P{"float", "float"}},
        {L, pub, "setDistance", P{"float"}},
        {L, pub, "distanceDelta", P{"float"}},
        {L, pub, "setRenderBoundingBox", P{"bool"}},
        {L, pub, "setFixSlicingMatrix", P{"bool"}},
        {L, pub, "setShowLightDirection", P{"bool"}},
        {L, pub, "setSliceDelta", P{"float"}},
        {L, pub, "setProjectionType", P{"ProjectionType"}},
        {L, pub, "setLowerWindowLimit", P{"float"}},
        {L, pub, "setUpperWindowLimit", P{"float"}},
        {L, pub, "setSmoothVolume", P{"bool"}},
        {L, pub, "setGaussianSigma", P{"float"}},
        {L, pub, "setApplyDOF", P{"bool"}},
        {L, pub, "setFocalPlane", P{"float"}},
        {L, pub, "setBlurAmount", P{"float"}},
        {L, pub, "cancelLoad", P{}},
        {L, pub, "setPhysicalProportions", P{"bool"}},
        {L, pub, "setFastPreview", P{"bool"}},
        {L, pub, "noteInteraction", P{}},
        {L, priv, "processLogMessage", P{"QOpenGLDebugMessage"}},
    };
    // Each one callers connect to is there as they know it; others may join.
    const QMetaObject &mo = VolumeRenderer::staticMetaObject;
    for (const Method &e : expected) {
        // Gives, for example, "lightDelta(float,float)". indexOfMethod compares normalised
        // signatures, so there must be no space after the comma.
        const QByteArray signature = QByteArray(e.name) + '(' + e.parameters.join(',') + ')';
        const int index = mo.indexOfMethod(signature.constData());
        // Methods below methodOffset are inherited, so the method must be declared by
        // VolumeRenderer itself. The -1 for an unknown signature fails this check too.
        QVERIFY2(index >= mo.methodOffset(), signature.constData());
        const QMetaMethod m = mo.method(index);
        QCOMPARE(m.methodType(), e.kind);
        QCOMPARE(m.access(), e.access);
    }
}

void tst_VolumeRenderer::projection()
{
    // Compares without tolerance, so the renderer has to reach exactly the same floats as the
    // expected matrix. Arguments that differ only slightly fail.
    auto compareMatrices = [](const QMatrix4x4 &actual, const QMatrix4x4 &expected) {
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 4; ++col) {
                if (actual(row, col) != expected(row, col))
                    return false;
            }
        }
        return true;
    };

    VolumeRenderer renderer;
    renderer.setViewportSize(800, 600);
    // The new viewport size is followed by this call before the matrix is read. Further down,
    // setProjectionType alone is enough to bring the matrix up to date.
    renderer.updateProjection();
    QMatrix4x4 perspective;
    // The float literals matter: 800.0f / 600.0f is about 1.33, while integer division would give
    // 1.
    perspective.perspective(60.0f, 800.0f / 600.0f, 0.1f, 100.0f);
    QVERIFY(compareMatrices(renderer.projection(), perspective));

    renderer.setProjectionType(VolumeRenderer::Orthographic);
    QMatrix4x4 ortho;
    ortho.ortho(-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 10.0f);
    QVERIFY(compareMatrices(renderer.projection(), ortho));
    renderer.setViewportSize(300, 900); // ignores the window's aspect ratio
    renderer.updateProjection();
    QVERIFY(compareMatrices(renderer.projection(), ortho));

    // No updateProjection here: switching back to perspective must by itself pick up the new 800 x
    // 600 size, or the matrix would keep the aspect ratio of 300 x 900.
    renderer.setViewportSize(800, 600);
    renderer.setProjectionType(VolumeRenderer::Perspective);
    QVERIFY(compareMatrices(renderer.projection(), perspective));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_VolumeRenderer)
#include "tst_volumerenderer.moc"
