/*
 * Checks three things about a view: that ViewState's setters clamp, wrap or refuse, that viewfile
 * writes and reads a state as JSON, and that viewpath finds the states between keyframes. The
 * setter and reading tests are tables: a _data function fills rows that carry callables, and Qt
 * Test runs the function of the same name once per row on a new state. Many rows compare with a
 * default-built ViewState, so they depend on its defaults. The file tests share one temporary
 * folder under different file names, and text() prints a state when a check fails.
 */
#include "renderer/rendermath.h"
#include "renderer/viewstate.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <limits>

#include <sys/stat.h>

// The view state keeps every field in range however it is set, and view
// files carry it whole: written and read back unchanged, read leniently
// where a field is wrong (a warning, the rest still used) and refused only
// when the file is not a view.
class tst_ViewState : public QObject
{
    Q_OBJECT

private slots:
    void pathsThroughKeyframes();
    // Qt Test runs the private slots in this order. A slot whose name ends in _data is not a test
    // of its own; it supplies the rows for the slot named without the ending.
    void settersKeepFieldsInRange_data();
    void settersKeepFieldsInRange();
    void viewFileRoundTrip();
    void readingViewFiles_data();
    void readingViewFiles();
    void filesThatAreNotViews();

private:
    // Made with the test object and deleted with all it holds when the object goes.
    QTemporaryDir m_dir;
};

using StateCheck = std::function<bool(const ViewState &)>;
using StateChange = std::function<bool(ViewState &)>;
// Columns and QFETCH need types that Qt's meta-type system knows, which a std::function is not
// until it is declared here.
Q_DECLARE_METATYPE(StateCheck)
Q_DECLARE_METATYPE(StateChange)

namespace {

// One line of JSON for failure messages, so it shows a field only if toJson writes it.
QString text(const ViewState &state)
{
    return QString::fromUtf8(QJsonDocument(viewfile::toJson(state)).toJson(QJsonDocument::Compact));
}

// NaN fails every ordered comparison, so a clamp made of comparisons cannot be relied on to catch
// it. At namespace scope the lambdas below can use it without a capture.
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinite = std::numeric_limits<float>::infinity();

} // namespace

// A value that had to be clamped or wrapped still counts as accepted. False is expected where a
// value is refused, and the state must then be as it was.
void tst_ViewState::settersKeepFieldsInRange_data()
{
    QTest::addColumn<StateChange>("change");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<StateCheck>("check");
    using S = ViewState;
    // The parameter types turn each lambda into the std::function its column was declared with.
    // Streamed directly, a lambda would have a type of its own that does not match the column.
    auto row = [](const char *tag, StateChange change, bool accepted, StateCheck check) {
        QTest::newRow(tag) << change << accepted << check;
    };
    row(
        "distance 0.1 -> 0.5", [](S &s) { return s.setDistance(0.1f); }, true,
        [](const S &s) { return s.distance() == 0.5f; });
    row(
        "distance 42 -> 10", [](S &s) { return s.setDistance(42); }, true,
        [](const S &s) { return s.distance() == 10.0f; });
    // -90 + 360 is 270 and 725 - 720 is 5. Quaternions compare exactly, so the setter has to
    // arrive at the same floats as this expression.
    row(
        "rotation wraps", [](S &s) { return s.setRotation(-90, 725); }, true,
        [](const S &s) {
            return s.orientation() == rendermath::orientationOfAngles(270, 5).normalized();
        });
    // Length 2 divides out to (1, 0, 0, 0), the identity that a default QQuaternion holds.
    row(
        "orientation kept a unit quaternion",
        [](S &s) { return s.setOrientation(QQuaternion(2, 0, 0, 0)); }, true,
        [](const S &s) { return s.orientation() == QQuaternion(); });
    // Length 0 gives nothing to normalise by, so this cannot be repaired as the row above is.
    row(
        "a zero orientation is refused",
        [](S &s) { return s.setOrientation(QQuaternion(0, 0, 0, 0)); }, false,
        [](const S &s) { return s.orientation() == QQuaternion(); });
    // Each component is clamped by itself. Scaling the whole vector back to the limit would also
    // change the 1.
    row(
        "pan kept within its limit", [](S &s) { return s.setPan(QVector2D(-30, 1)); }, true,
        [](const S &s) { return s.pan() == QVector2D(-ViewState::panLimit, 1); });
    // The azimuth goes round, so -30 becomes 330; the angle has ends and stops at 90.
    row(
        "light angle 120 -> 90, azimuth wraps", [](S &s) { return s.setLight(-30, 120); }, true,
        [](const S &s) { return s.lightAzimuth() == 330.0f && s.lightAngle() == 90.0f; });
    // The setters keep each limit in range but not in order: the lower may end above the upper.
    // Reading a file swaps such a pair instead.
    row(
        "window -2 and 3 -> 0 and 1",
        [](S &s) { return s.setUpperWindow(-2) && s.setLowerWindow(3); }, true,
        [](const S &s) { return s.upperWindow() == 0.0f && s.lowerWindow() == 1.0f; });
    row(
        "slice spacing 0 -> the finest", [](S &s) { return s.setSliceSpacing(0); }, true,
        [](const S &s) { return s.sliceSpacing() == 0.001f; });
    row(
        "slice spacing 1 -> the coarsest", [](S &s) { return s.setSliceSpacing(1); }, true,
        [](const S &s) { return s.sliceSpacing() == 0.1f; });
    row(
        "focal plane -1 -> 0", [](S &s) { return s.setFocalPlane(-1); }, true,
        [](const S &s) { return s.focalPlane() == 0.0f; });
    row(
        "blur 9 -> 4", [](S &s) { return s.setBlur(9); }, true,
        [](const S &s) { return s.blur() == 4.0f; });
    row(
        "sigma 7 -> 2", [](S &s) { return s.setSigma(7); }, true,
        [](const S &s) { return s.sigma() == 2.0f; });
    // Small but positive, so it is raised to the lower end; the rows for 0 and -1 below are
    // refused instead.
    row(
        "sigma 0.001 -> 0.01", [](S &s) { return s.setSigma(0.001f); }, true,
        [](const S &s) { return s.sigma() == 0.01f; });
    // Refused: nothing changes.
    const StateCheck unchanged = [](const S &s) { return s == ViewState(); };
    row(
        "sigma 0 refused", [](S &s) { return s.setSigma(0); }, false, unchanged);
    row(
        "negative sigma refused", [](S &s) { return s.setSigma(-1); }, false, unchanged);
    row(
        "NaN distance refused", [](S &s) { return s.setDistance(notANumber); }, false, unchanged);
    // Infinity has no remainder after whole turns. One unusable angle refuses the pair, though the
    // other is a plain 0.
    row(
        "infinite rotation refused", [](S &s) { return s.setRotation(infinite, 0); }, false,
        unchanged);
    row(
        "NaN light refused", [](S &s) { return s.setLight(0, notANumber); }, false, unchanged);
    row(
        "NaN window refused", [](S &s) { return s.setLowerWindow(notANumber); }, false, unchanged);
    // Infinity is not treated as a very large number: 1 is clamped to the coarsest spacing,
    // infinity is refused.
    row(
        "infinite spacing refused", [](S &s) { return s.setSliceSpacing(infinite); }, false,
        unchanged);
    row(
        "NaN focal plane refused", [](S &s) { return s.setFocalPlane(notANumber); }, false,
        unchanged);
    row(
        "NaN blur refused", [](S &s) { return s.setBlur(notANumber); }, false, unchanged);
    row(
        "infinite crosshair refused",
        [](S &s) {
            return s.setCrosshair(WorldMatrix::Vector{0, double(infinite), 0});
        },
        false, unchanged);
}

void tst_ViewState::settersKeepFieldsInRange()
{
    QFETCH(StateChange, change);
    QFETCH(bool, accepted);
    QFETCH(StateCheck, check);
    ViewState state;
    QCOMPARE(change(state), accepted);
    // Runs for refused rows too, so a setter that returns false but has already stored something
    // fails here.
    QVERIFY2(check(state), qPrintable(text(state)));
}

// Writes a state, reads it back and compares the whole, then looks at the file's text, then
// repeats the trip for 200 orientations.
void tst_ViewState::viewFileRoundTrip()
{
    // Every field away from its default, with values a float holds only
    // approximately.
    ViewState state;
    // The setters that can refuse are checked, since a refused value would leave a default in
    // place and the round trip would no longer test that field.
    QVERIFY(state.setRotation(15.0f, 660.0f));
    QVERIFY(state.setPan(QVector2D(-0.37f, 1.1f)));
    QVERIFY(state.setDistance(1.37f));
    state.setProjection(ViewState::Projection::Orthographic);
    QVERIFY(state.setLight(97.1f, -33.3f));
    state.setShowLight(true);
    QVERIFY(state.setLowerWindow(0.1f));
    QVERIFY(state.setUpperWindow(0.7f));
    QVERIFY(state.setSliceSpacing(0.0037f));
    state.setDepthOfField(false);
    QVERIFY(state.setFocalPlane(0.33f));
    QVERIFY(state.setBlur(1.1f));
    state.setSmoothing(false);
    QVERIFY(state.setSigma(1.7f));
    state.setBoundingBox(false);
    state.setPhysicalProportions(false);
    state.setFastPreview(false);
    state.setOrientationLabels(false);
    state.setOrientationMarker(false);
    CropBox box;
    box.setFace(0, 0.13f);
    box.setFace(3, 0.77f);
    // Faces 4 and 5 bound the same axis: 0.5 - 0.49 leaves a hundredth of it.
    box.setFace(5, 0.5f);
    box.setFace(4, 0.49f); // as close as a crop may leave an axis
    QVERIFY(state.setCrop(box));
    state.setClipPlane(true);
    QVERIFY(state.setColourMap(QStringLiteral("cool-warm")));
    // The points' positions rise, as the reader demands, but need not start at 0 or end at 1.
    QVERIFY(state.setOpacity({{0.1, 0}, {0.3, 0.77}, {0.9, 0.2}}));
    state.setLayout(viewsetting::Layout::Four);
    state.setSlicePlanes(false);
    // The crosshair is held in doubles. A float keeps about seven digits and would lose the end of
    // the first number.
    QVERIFY(state.setCrosshair(WorldMatrix::Vector{-12.3456789012345, 0.1, 1e-7}));

    const QString path = m_dir.filePath(QStringLiteral("round.json"));
    QString error;
    QVERIFY2(viewfile::write(path, state, &error), qPrintable(error));
    QStringList warnings;
    const std::optional<ViewState> read = viewfile::read(path, ViewState(), &warnings, &error);
    QVERIFY2(read, qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    // An exact comparison: no field may come back merely close.
    QVERIFY2(*read == state, qPrintable(text(*read) + '\n' + text(state)));

    // Readable by people: short numbers, named words.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The float nearest 1.37 is about 1.3700000048 when widened to a double. The comma after 1.37
    // makes sure those digits are not written.
    QVERIFY2(written.contains("\"distance\": 1.37,"), written.constData());
    QVERIFY2(written.contains("\"projection\": \"orthographic\""), written.constData());
    QVERIFY2(written.contains("\"version\": 1"), written.constData());

    // Orientations a user turns to read back as themselves.
    ViewState turned;
    for (int i = 0; i < 200; ++i) {
        // Each turn starts from the last orientation, with a first step that runs from -3 to 3 and
        // starts again every seven rounds. The components soon become numbers without a short
        // decimal form, which the file must still carry exactly.
        QVERIFY(turned.setOrientation(
            rendermath::trackballTurn(turned.orientation(), float(i % 7) - 3.0f, 2.5f, 0.5f)));
        QVERIFY(viewfile::write(path, turned, &error));
        const std::optional<ViewState> back = viewfile::read(path, ViewState(), &warnings, &error);
        QVERIFY2(back && back->orientation() == turned.orientation(), qPrintable(text(turned)));
    }
}

// A row with text in its error column must be refused, and its check is then left empty because it
// is not called. In the other rows warnings lists one fragment per expected warning, in order.
void tst_ViewState::readingViewFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<StateCheck>("check");
    using S = ViewState;
    const StateCheck defaults = [](const S &s) { return s == ViewState(); };
    auto row = [](const char *tag, const char *json, const char *error, QStringList warnings,
                  StateCheck check) {
        QTest::newRow(tag) << QByteArray(json) << QString::fromUtf8(error) << warnings << check;
    };
    // Compares the whole state, so it also shows that reading one field leaves the others alone.
    row("one field, the rest default", R"({"version": 1, "distance": 3})", "", {}, [](const S &s) {
        ViewState expected;
        expected.setDistance(3);
        return s == expected;
    });
    // 0.123 changes slightly when stored as a float. That difference alone must not count as a
    // clamp.
    row("in range, not exact in a float: no warning",
        R"({"version": 1, "window": [0.123, 0.9], "light": [10, 0.1]})", "", {},
        [](const S &s) { return s.lowerWindow() == 0.123f && s.lightAngle() == 0.1f; });
    // 0.001f widens to about 0.00100000005, just above the 0.001 in the file. Compared as doubles,
    // the range's own end would seem to lie below it.
    row("a range's end as written: no warning",
        R"({"version": 1, "sliceSpacing": 0.001, "sigma": 0.01, "window": [0, 1]})", "", {},
        [](const S &s) { return s.sliceSpacing() == 0.001f && s.sigma() == 0.01f; });
    row("out of range: clamped", R"({"version": 1, "distance": 20})", "",
        {"\"distance\" 20 is outside 0.5 to 10; 10 is used"},
        [](const S &s) { return s.distance() == 10.0f; });
    // The message names the number that was wrong, not the azimuth of 10. For a window or a pan it
    // gives both numbers.
    row("light angle clamped", R"({"version": 1, "light": [10, 100]})", "",
        {"\"light\" 100 is outside -90 to 90; 90 is used"},
        [](const S &s) { return s.lightAzimuth() == 10.0f && s.lightAngle() == 90.0f; });
    row("window out of range", R"({"version": 1, "window": [-1, 2]})", "",
        {"\"window\" -1 to 2 is outside 0 to 1; 0 to 1 is used"}, defaults);
    row("window upside down: swapped", R"({"version": 1, "window": [0.8, 0.2]})", "",
        {"lower limit above the upper; they are swapped"},
        [](const S &s) { return s.lowerWindow() == 0.2f && s.upperWindow() == 0.8f; });
    // More lenient than setSigma, which refuses 0: a file's 0 is raised to 0.01 with a warning.
    row("sigma zero: the smallest", R"({"version": 1, "sigma": 0})", "",
        {"\"sigma\" 0 is outside 0.01 to 2; 0.01 is used"},
        [](const S &s) { return s.sigma() == 0.01f; });
    const auto turned = [](float x, float y) {
        return rendermath::orientationOfAngles(x, y).normalized();
    };
    row("rotation of older files: turns about x, then y",
        R"({"version": 1, "rotation": [90, 180]})", "", {},
        [turned](const S &s) { return s.orientation() == turned(90, 180); });
    row("huge angles turn as their remainders", R"({"version": 1, "rotation": [1e300, -725]})", "",
        {}, [](const S &s) {
            // 1e300 is far beyond a float, so the remainder has to be taken while it is still a
            // double; -725 + 1080 is 355. The dot product is taken without its sign because q and
            // -q are the same turn.
            return qFuzzyCompare(s.orientation().length(), 1.0f) &&
                   std::fabs(QQuaternion::dotProduct(
                       s.orientation(), rendermath::orientationOfAngles(
                                            float(std::fmod(1e300, 360.0)), 355))) > 0.99999f;
        });
    row("an orientation wins over a rotation",
        R"({"version": 1, "orientation": [0, 0, 1, 0], "rotation": [10, 20]})", "", {},
        [](const S &s) { return s.orientation() == QQuaternion(0, 0, 1, 0); });
    // The length of (0, 3, 0, 4) is 5, which gives 0.6 and 0.8.
    row("an orientation is normalised", R"({"version": 1, "orientation": [0, 3, 0, 4]})", "", {},
        [](const S &s) { return s.orientation() == QQuaternion(0, 0.6f, 0, 0.8f); });
    row("an orientation of zeros", R"({"version": 1, "orientation": [0, 0, 0, 0]})", "",
        {"\"orientation\" cannot be a list"}, defaults);
    row("pan beyond its limit", R"({"version": 1, "pan": [0.5, 40]})", "",
        {"\"pan\" 0.5, 40 is outside -10 to 10; 0.5, 10 is used"},
        [](const S &s) { return s.pan() == QVector2D(0.5f, 10); });
    row("unknown field ignored", R"({"version": 1, "zoom": 2, "blur": 1})", "",
        {"\"zoom\" is not a view setting; it is ignored"},
        [](const S &s) { return s.blur() == 1.0f; });
    // The warnings come in the reader's own order of fields, not the file's, where depthOfField
    // stands first. They are compared by position, so a new reading order needs a new list here.
    row("wrong kinds left as they were",
        R"({"version": 1, "depthOfField": "no", "rotation": [1], "projection": "fisheye"})", "",
        {"\"rotation\" cannot be a list", "\"projection\" cannot be \"fisheye\"",
         "\"depthOfField\" cannot be \"no\""},
        defaults);
    row("crop", R"({"version": 1, "crop": [0.25, 0.75, 0, 1, 0.1, 0.2]})", "", {}, [](const S &s) {
        return s.crop().limits() == std::array<float, 6>{0.25f, 0.75f, 0, 1, 0.1f, 0.2f};
    });
    // 0.5 lies above 0.4. Unlike a window, a crop is not swapped but dropped whole, and the fields
    // after it are still read.
    row("crop that leaves nothing",
        R"({"version": 1, "crop": [0.5, 0.4, 0, 1, 0, 1], "clipPlane": true})", "",
        {"\"crop\" cannot be a list"},
        [](const S &s) { return s.crop().isFull() && s.clipPlane(); });
    row("colour map", R"({"version": 1, "colormap": "Magma"})", "", {},
        [](const S &s) { return s.colourMap() == QLatin1String("magma"); });
    row("opacity curve", R"({"version": 1, "opacity": [[0, 0], [0.5, 1], [1, 0]]})", "", {},
        [](const S &s) {
            return s.opacity() == opacitycurve::Curve{{0, 0}, {0.5, 1}, {1, 0}};
        });
    row("opacity curve out of order", R"({"version": 1, "opacity": [[0.5, 0], [0, 1]]})", "",
        {"\"opacity\" cannot be a list"}, defaults);
    row("opacity curve of numbers", R"({"version": 1, "opacity": [0, 1]})", "",
        {"\"opacity\" cannot be a list"}, defaults);
    row("colour map unknown", R"({"version": 1, "colormap": "jet"})", "",
        {"\"colormap\" cannot be \"jet\""}, defaults);
    // One number outside 0 to 1 drops the whole crop, where a window or a pan would be clamped.
    row("crop beyond the volume", R"({"version": 1, "crop": [-0.5, 1, 0, 1, 0, 1]})", "",
        {"\"crop\" cannot be a list"}, defaults);
    row("layout and crosshair",
        R"({"version": 1, "layout": "3d+3", "crosshair": [1.5, -2, 30], "slicePlanes": false})", "",
        {}, [](const S &s) {
            return s.layout() == viewsetting::Layout::ThreeDAndSlices &&
                   s.crosshair() == WorldMatrix::Vector{1.5, -2, 30} && !s.slicePlanes();
        });
    // null is a value in its own right here: it gives the default and no warning.
    row("no crosshair: the volume's middle", R"({"version": 1, "crosshair": null})", "", {},
        defaults);
    row("layout unknown", R"({"version": 1, "layout": "six"})", "",
        {"\"layout\" cannot be \"six\""}, defaults);
    row("crosshair of two numbers", R"({"version": 1, "crosshair": [1, 2]})", "",
        {"\"crosshair\" cannot be a list"}, defaults);
    // Without a version nothing is used, not even a good distance.
    row("no version", R"({"distance": 3})", "it has no view version", {}, {});
    row("version as text", R"({"version": "1"})", "it has no view version", {}, {});
    row("newer version", R"({"version": 2})",
        "it is a view of version 2; this Caldrith reads "
        "version 1",
        {}, {});
    row("not JSON", "distance = 3", "it is not JSON", {}, {});
    row("a JSON list", "[1, 2]", "it holds no JSON object", {}, {});
    row("empty", "", "it is not JSON", {}, {});
}

void tst_ViewState::readingViewFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);
    QFETCH(StateCheck, check);

    const QString path = m_dir.filePath(QStringLiteral("read.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    // Closing writes out what QFile still buffers, before the reader opens the same path.
    file.close();
    QStringList said;
    QString reason;
    const std::optional<ViewState> state = viewfile::read(path, ViewState(), &said, &reason);
    if (!error.isEmpty()) {
        QVERIFY(!state);
        QVERIFY2(reason.contains(error), qPrintable(reason));
        QVERIFY2(reason.contains(QLatin1String("is not a view file Caldrith reads")),
                 qPrintable(reason));
        return;
    }
    QVERIFY2(state, qPrintable(reason));
    // Compared first, so that an extra warning fails the row and the loop stays within both lists.
    QCOMPARE(said.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(said.at(i).contains(warnings.at(i)), qPrintable(said.at(i)));
    QVERIFY2(check(*state), qPrintable(text(*state)));
}

void tst_ViewState::filesThatAreNotViews()
{
    QString error;
    QStringList warnings;
    // A pipe would block a plain open; it is refused at once.
    const QString pipe = m_dir.filePath(QStringLiteral("pipe.json"));
    // Nothing opens the pipe for writing, so a reader that waited for a writer would hang the test
    // rather than fail it.
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(!viewfile::read(pipe, ViewState(), &warnings, &error));
    QVERIFY2(error.contains(QLatin1String("pipe")), qPrintable(error));

    QVERIFY(!viewfile::read(m_dir.path(), ViewState(), &warnings, &error));
    QVERIFY2(error.contains(QLatin1String("directory")), qPrintable(error));
    QVERIFY(!viewfile::read(m_dir.filePath(QStringLiteral("missing.json")), ViewState(), &warnings,
                            &error));
    QVERIFY(!error.isEmpty());

    // Larger than any view: refused without parsing.
    const QString big = m_dir.filePath(QStringLiteral("big.json"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Well-formed JSON with a good version, so that size is the one reason to refuse it: 2 << 20
    // is 2 MiB of text against a limit of 1 MiB.
    file.write("{\"version\": 1, \"x\": \"");
    file.write(QByteArray(2 << 20, 'a'));
    file.write("\"}");
    file.close();
    QVERIFY(!viewfile::read(big, ViewState(), &warnings, &error));
    QVERIFY2(error.contains(QLatin1String("larger than 1 MiB")), qPrintable(error));
    QVERIFY(warnings.isEmpty());

    // Written where it cannot be: the reason, and nothing left behind.
    QVERIFY(!viewfile::write(m_dir.filePath(QStringLiteral("no/such/folder/v.json")), ViewState(),
                             &error));
    QVERIFY(!error.isEmpty());
}

void tst_ViewState::pathsThroughKeyframes()
{
    ViewState a, b, c;
    QVERIFY(a.setRotation(0.0f, 0.0f) && b.setRotation(0.0f, 90.0f) && c.setRotation(0.0f, 30.0f));
    QVERIFY(a.setDistance(2.0f) && b.setDistance(3.0f));
    // From 350 to 10 is 20 degrees across 0 but 340 the other way. The middle is 0, which rounding
    // may put just below 360, so both are accepted further down; a plain mean would give 180.
    QVERIFY(a.setLight(350.0f, 10.0f) && b.setLight(10.0f, 30.0f));
    CropBox half;
    // The other limits stay at the full box, so this one goes from 1 to 0.5 and stands at 0.75
    // halfway.
    half.to[0] = 0.5f;
    QVERIFY(b.setCrop(half));
    QVERIFY(b.setColourMap(QStringLiteral("hot")));

    // The ends are the keyframes themselves.
    QCOMPARE(viewpath::between(a, b, 0.0f).orientation(), a.orientation());
    QCOMPARE(viewpath::between(a, b, 1.0f).colourMap(), QStringLiteral("hot"));
    const ViewState middle = viewpath::between(a, b, 0.5f);
    // Halfway round: turned 45 degrees about y.
    const QQuaternion expected = QQuaternion::fromAxisAndAngle(0.0f, 1.0f, 0.0f, 45.0f);
    // For unit quaternions this is the cosine of half the angle between them, so 0.99999 allows
    // about half a degree.
    QVERIFY(qAbs(QQuaternion::dotProduct(middle.orientation(), expected)) > 0.99999f);
    QCOMPARE(middle.distance(), 2.5f);
    // The light the shorter way, across 0.
    QVERIFY(qAbs(middle.lightAzimuth()) < 1e-3f || qAbs(middle.lightAzimuth() - 360.0f) < 1e-3f);
    QCOMPARE(middle.lightAngle(), 20.0f);
    QCOMPARE(middle.crop().to[0], 0.75f);
    QCOMPARE(middle.colourMap(), a.colourMap()); // switches and colours jump at the end

    // Five frames through three keyframes: every other frame a keyframe.
    const QVector<ViewState> keys{a, b, c};
    // Three keyframes make two spans and five frames make four steps, so a step is half a span:
    // frame 2 falls on b, and frame 1 is halfway from a to b, at a distance of (2 + 3) / 2 = 2.5.
    QCOMPARE(viewpath::along(keys, 0, 5).orientation(), a.orientation());
    QCOMPARE(viewpath::along(keys, 2, 5).orientation(), b.orientation());
    QCOMPARE(viewpath::along(keys, 4, 5).orientation(), c.orientation());
    QCOMPARE(viewpath::along(keys, 1, 5).distance(), 2.5f);
}

// Runs on a core application without a GUI, so no display is needed. The moc file comes after it
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_ViewState)
#include "tst_viewstate.moc"
