/*
 * Qt Test cases that hold one set of view settings together across the program. A row of the
 * settings table is found by name, its limits are written as text and run through the parser, and
 * the same texts and numbers are then looked for in the help, the README, the main window's
 * widgets and the renderer. Other cases turn a ViewSettings into arguments and parse them back, or
 * read one from a renderer, and compare the two sides as text. The rest cover the standard views,
 * the turn that shows a thin volume face on, the reset and shell quoting. Tests share no state,
 * since each builds its own renderer, window and options.
 */
#include "app/commandline.h"
#include "renderer/orientationmarks.h"
#include "renderer/rendermath.h"
#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QSlider>
#include <QtTest>

// The table of view settings: the command line's checks and help, the main
// window's controls and the renderer's clamps all come from its rows, and the
// README's table of options agrees with it.
class tst_ViewSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these slots by name: a slot ending in _data is not run as a test but fills the
    // table for the slot without the ending, which then runs once for each row. Rename both or the
    // test loses its data.
    void sliderPositions_data();
    void sliderPositions();
    void everySliderPositionRoundTrips();
    void tableDrivesParserAndControls_data();
    void tableDrivesParserAndControls();
    void viewArgumentsReadBack_data();
    void viewArgumentsReadBack();
    void viewOfTheRenderer();
    void standardViews_data();
    void standardViews();
    void thinVolumesFaceOn_data();
    void thinVolumesFaceOn();
    void resetView();
    void shellQuoting_data();
    void shellQuoting();
};

// Lets a ViewSettings travel in a QVariant, which the "view" column and its QFETCH need. It has to
// stand at global scope, after the type and before its first use as a column.
Q_DECLARE_METATYPE(ViewSettings)

namespace {

// Walks the table until a name matches and gives null when none does, so callers check the pointer
// before they use it.
const ViewSettingRange *row(const QString &name)
{
    for (const ViewSettingRange *r : viewsetting::all()) {
        if (name == QLatin1String(r->name))
            return r;
    }
    return nullptr;
}

// The option's argument for a value: pairs take it in the checked place.
QString argument(const ViewSettingRange &r, const QString &value, bool low)
{
    const QString name = QLatin1String(r.name);
    // The first number is fixed at 0, so the range under test is that of the second: -20 becomes
    // "0,-20".
    if (name == QLatin1String("light"))
        return QStringLiteral("0,") + value;
    // The other end stays at its own limit, which keeps the pair in order: a low of -0.01 becomes
    // "-0.01,1" and a high of 1.01 becomes "0,1.01".
    if (name == QLatin1String("window"))
        return low ? value + QStringLiteral(",1") : QStringLiteral("0,") + value;
    return value;
}

// Runs one option through the parser for its outcome alone; the options it fills are dropped.
// Option and value go in as two words here, while viewArgumentsReadBack covers the form joined by
// an equals sign.
ParseOutcome parse(const ViewSettingRange &r, const QString &value, bool low)
{
    LaunchOptions options;
    return parseCommandLine(
        {QStringLiteral("caldrith"), QStringLiteral("--") + r.name, argument(r, value, low)},
        options);
}

// Every field, floats with all their digits: equal texts, equal settings.
QString describe(const ViewSettings &v)
{
    // Nine significant digits tell any two floats apart; 0.1f, for example, prints as 0.100000001.
    // An unset value prints as a dash, so it can't pass for a zero.
    auto f = [](const std::optional<float> &x) {
        return x ? QString::number(double(*x), 'g', 9) : QStringLiteral("-");
    };
    // Generic, so that it takes pairs of float and of double alike; 17 digits are enough for
    // either.
    auto p = [](const auto &x) {
        return x ? QStringLiteral("%1,%2").arg(QString::number(double(x->first), 'g', 17),
                                               QString::number(double(x->second), 'g', 17))
                 : QStringLiteral("-");
    };
    // Scalar first, the order the --orientation argument uses. A quaternion and its negative are
    // the same turn but give different texts here.
    const QString o = v.orientation ? QStringLiteral("%1,%2,%3,%4")
                                          .arg(double(v.orientation->scalar()), 0, 'g', 9)
                                          .arg(double(v.orientation->x()), 0, 'g', 9)
                                          .arg(double(v.orientation->y()), 0, 'g', 9)
                                          .arg(double(v.orientation->z()), 0, 'g', 9)
                                    : QStringLiteral("-");
    const QString pan = v.pan ? QStringLiteral("%1,%2")
                                    .arg(double(v.pan->x()), 0, 'g', 9)
                                    .arg(double(v.pan->y()), 0, 'g', 9)
                              : QStringLiteral("-");
    // The nine texts fill %1 to %9 in one call, then each flag takes the lowest place left, from
    // %10 up, as 0 or 1. The order of the calls therefore matters. A field added to ViewSettings
    // must be added here too, or the comparisons will not notice when it differs.
    return QStringLiteral("o%1 p%2 ").arg(o, pan) +
           QStringLiteral("d%1 r%2 l%3 s%4 w%5 wv%6 f%7 b%8 g%9 flags%10%11%12%13%14%15%16")
               .arg(f(v.distance), p(v.rotation), p(v.light), f(v.sliceSpacing), p(v.window),
                    p(v.windowValues), f(v.focalPlane), f(v.blur), f(v.sigma))
               .arg(v.orthographic)
               .arg(v.noDepthOfField)
               .arg(v.noSmoothing)
               .arg(v.noBoundingBox)
               .arg(v.showLight)
               .arg(v.noAspect)
               .arg(v.noPreview);
}

} // namespace

void tst_ViewSettings::sliderPositions_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("position");

    // Nearest position, up or down alike (a truncating control once put 0.57 on 56).
    QTest::newRow("sigma 0.57") << "sigma" << 0.57f << 57;
    // On a scale of hundredths this is 57.4, which goes down to 57, while the next row's 57.6 goes
    // up to 58.
    QTest::newRow("sigma 0.574") << "sigma" << 0.574f << 57;
    QTest::newRow("sigma 0.576") << "sigma" << 0.576f << 58;
    // In thousandths this is 1234.5, halfway between two positions, and the upper one is expected.
    QTest::newRow("blur 1.2345") << "blur" << 1.2345f << 1235;
    // This slider moves in tenths: 22.6 goes to 23.
    QTest::newRow("distance 2.26") << "distance" << 2.26f << 23;
    QTest::newRow("window 0.2999") << "window" << 0.2999f << 300;
    QTest::newRow("focal plane 0.0004") << "focal-plane" << 0.0004f << 0;
    // The slice slider counts slices per unit of depth.
    QTest::newRow("slice spacing 0.003") << "slice-spacing" << 0.003f << 333;
    // 1 / 0.0123 is about 81.3 slices, so position 81. A wider spacing means a lower position, the
    // reverse of the other sliders.
    QTest::newRow("slice spacing 0.0123") << "slice-spacing" << 0.0123f << 81;
}

void tst_ViewSettings::sliderPositions()
{
    QFETCH(QString, setting);
    QFETCH(float, value);
    QFETCH(int, position);
    const ViewSettingRange *r = row(setting);
    QVERIFY(r);
    QCOMPARE(r->toSlider(value), position);
}

void tst_ViewSettings::everySliderPositionRoundTrips()
{
    for (const ViewSettingRange *r : viewsetting::all()) {
        // A scale of 0 is taken to mean a setting without a slider, so there are no positions to
        // walk.
        if (r->sliderScale == 0)
            continue;
        // Both ends are included, as the limits are where rounding can most easily step outside
        // the range.
        for (int p = r->sliderLow; p <= r->sliderHigh; ++p) {
            // Only the trip from position to value and back has to be exact. The other way loses
            // digits: sigma 0.57 and 0.574 share position 57.
            const float value = r->fromSlider(p);
            QVERIFY2(r->toSlider(value) == p,
                     qPrintable(QStringLiteral("%1 at %2").arg(r->name).arg(p)));
            // The comparison has no tolerance, so a value even one float step past a limit fails.
            QVERIFY2(value >= r->low && value <= r->high, r->name);
        }
    }
}

void tst_ViewSettings::tableDrivesParserAndControls_data()
{
    QTest::addColumn<QString>("setting");
    // Object names of the widgets in the main window. An empty list means there is nothing to look
    // up, and the loops over it do nothing.
    QTest::addColumn<QStringList>("sliders");
    QTest::addColumn<QStringList>("spinBoxes");

    QTest::newRow("distance") << "distance" << QStringList{"zoomSlider"} << QStringList{};
    QTest::newRow("light angle") << "light" << QStringList{} << QStringList{};
    QTest::newRow("slice spacing")
        << "slice-spacing" << QStringList{"sliceSlider"} << QStringList{"sliceSpinBox"};
    // Each end of the window has its own slider and spin box, and all of them are held to the one
    // range of the row.
    QTest::newRow("window") << "window" << QStringList{"windowMinSlider", "windowMaxSlider"}
                            << QStringList{"windowMinSpinBox", "windowMaxSpinBox"};
    QTest::newRow("focal plane") << "focal-plane" << QStringList{"focalPlaneSlider"}
                                 << QStringList{};
    QTest::newRow("blur") << "blur" << QStringList{"blurAmountSlider"}
                          << QStringList{"blurAmountSpinBox"};
    QTest::newRow("sigma") << "sigma" << QStringList{"sigmaSlider"} << QStringList{"sigmaSpinBox"};
}

void tst_ViewSettings::tableDrivesParserAndControls()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, sliders);
    QFETCH(QStringList, spinBoxes);
    const ViewSettingRange *r = row(setting);
    QVERIFY(r);
    // Written with QString::number's default of six significant digits. The same text serves as
    // argument and as the expected wording of the error, the help and the README, so those must
    // write the limits in this form.
    const QString low = QString::number(double(r->low));
    const QString high = QString::number(double(r->high));

    // The command line: both ends accepted, just beyond them refused with the range.
    QCOMPARE(parse(*r, low, true).kind, ParseOutcome::Run);
    QCOMPARE(parse(*r, high, false).kind, ParseOutcome::Run);
    // A hundredth of the range, so the overshoot suits wide and narrow settings alike: a range of
    // 0 to 1 is tried at -0.01 and 1.01.
    const double step = double(r->high - r->low) / 100.0;
    for (const bool below : {true, false}) {
        const QString beyond =
            QString::number(below ? double(r->low) - step : double(r->high) + step);
        const ParseOutcome outcome = parse(*r, beyond, below);
        QCOMPARE(outcome.kind, ParseOutcome::Error);
        // The message names just the number that was refused, not the whole argument: for "0,1.01"
        // it says 1.01.
        QCOMPARE(outcome.text, QStringLiteral("--%1: %2 is out of range; allowed: %3 to %4")
                                   .arg(QLatin1String(r->name), beyond, low, high));
    }
    LaunchOptions options;
    const ParseOutcome help =
        parseCommandLine({QStringLiteral("caldrith"), QStringLiteral("--help")}, options);
    QVERIFY2(help.text.contains(QStringLiteral("%1 to %2").arg(low, high)), r->name);

    // The README's table of options says the same.
    QFile readme(QStringLiteral(CALDRITH_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
    // The space after the name keeps out options whose names merely begin the same way.
    const QString option = QStringLiteral("`--%1 ").arg(QLatin1String(r->name));
    bool documented = false;
    // Each line is a copy, because the minus signs are replaced in it before the range is looked
    // for.
    for (QString line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("| ")) || !line.contains(option))
            continue;
        line.replace(QChar(0x2212), QLatin1Char('-')); // a typographic minus
        QVERIFY2(line.contains(QStringLiteral("%1 to %2").arg(low, high)), qPrintable(line));
        // Without this flag a missing table line would pass unnoticed, since the loop would have
        // checked nothing.
        documented = true;
    }
    QVERIFY2(documented, r->name);

    // The main window's controls.
    MainWindow window;
    for (const QString &name : sliders) {
        // Found by object name, so renaming a widget means changing the data table above as well.
        const auto *slider = window.findChild<QSlider *>(name);
        QVERIFY2(slider, qPrintable(name));
        QCOMPARE(slider->minimum(), r->sliderLow);
        QCOMPARE(slider->maximum(), r->sliderHigh);
    }
    for (const QString &name : spinBoxes) {
        const auto *box = window.findChild<QDoubleSpinBox *>(name);
        QVERIFY2(box, qPrintable(name));
        // The box holds doubles and the row floats. Narrowing to float lets a limit such as 0.001
        // match, which as a double differs from 0.001f. The box rounds its limits to its number of
        // decimals, so it needs enough of them to hold these.
        QCOMPARE(float(box->minimum()), r->low);
        QCOMPARE(float(box->maximum()), r->high);
    }

    // The renderer's clamps, where it has them.
    VolumeRenderer renderer;
    if (setting == QLatin1String("distance")) {
        // Goes past each end in turn and expects exactly the limit back, so the setter has to
        // clamp rather than ignore the value.
        renderer.setDistance(r->high + 1.0f);
        QCOMPARE(renderer.distance(), r->high);
        renderer.setDistance(r->low - 0.25f);
        QCOMPARE(renderer.distance(), r->low);
    } else if (setting == QLatin1String("light")) {
        // The first parameter stays at 0, as the row's range belongs to the second, the one
        // lightAngle() returns.
        renderer.setLightParameters(0.0f, r->high + 5.0f);
        QCOMPARE(renderer.lightAngle(), r->high);
        renderer.setLightParameters(0.0f, r->low - 5.0f);
        QCOMPARE(renderer.lightAngle(), r->low);
    }
}

void tst_ViewSettings::viewArgumentsReadBack_data()
{
    QTest::addColumn<ViewSettings>("view");
    QTest::addColumn<QStringList>("expected"); // empty: only read back

    // Distance, rotation and light are the common base of several rows, which is why their three
    // arguments head those expected lists.
    ViewSettings start;
    start.distance = 2.0f;
    start.rotation = qMakePair(0.0f, 0.0f);
    start.light = qMakePair(180.0f, 15.0f);
    ViewSettings defaults = start;
    // Spacing and window are written even at their defaults, while focal plane, blur and sigma at
    // theirs are left out of the expected list.
    defaults.sliceSpacing = 0.01f;
    defaults.window = qMakePair(0.0f, 1.0f);
    defaults.focalPlane = 0.5f;
    defaults.blur = 0.5f;
    defaults.sigma = 0.6f;
    QTest::newRow("defaults: camera, light, spacing and window only")
        << defaults
        << QStringList{"--distance=2", "--rotation=0,0", "--light=180,15", "--slice-spacing=0.01",
                       "--window=0,1"};

    ViewSettings turned = start;
    // The equals sign keeps "-0.1" and "-20" in one word with the option, so a leading minus can't
    // be read as the start of another option.
    turned.rotation = qMakePair(355.0f, -0.1f);
    turned.light = qMakePair(12.5f, -20.0f);
    QTest::newRow("negative values stay with their option")
        << turned << QStringList{"--distance=2", "--rotation=355,-0.1", "--light=12.5,-20"};

    ViewSettings odd = start;
    // Many of these are the float right next to a round number: 1.75000012 lies just above 1.75,
    // 359.999969 just below 360 and 3.99999976 just below 4. Six digits would print them as the
    // round numbers, and the comparison would fail.
    odd.distance = 1.75000012f;
    odd.rotation = qMakePair(123.456787f, 1e-7f);
    odd.light = qMakePair(359.999969f, -89.9999924f);
    odd.sliceSpacing = 0.00123456791f;
    odd.window = qMakePair(0.1f, 0.333333343f);
    odd.focalPlane = 0.0f;
    odd.blur = 3.99999976f;
    odd.sigma = 0.0100000007f;
    QTest::newRow("floats of every kind read back exactly") << odd << QStringList();

    ViewSettings camera;
    camera.distance = 2.0f;
    camera.orientation = rendermath::orientationOfAngles(33.3f, -71.1f).normalized();
    camera.pan = QVector2D(-0.125f, 0.333333343f);
    QTest::newRow("orientation and pan read back exactly") << camera << QStringList();
    // Distance, rotation and light stay unset here and no argument appears for them: what is
    // written depends on which fields are set.
    ViewSettings unturned;
    unturned.orientation = QQuaternion();
    unturned.pan = QVector2D(-1.5f, 0.25f);
    QTest::newRow("orientation and pan, negative values with their option")
        << unturned << QStringList{"--orientation=1,0,0,0", "--pan=-1.5,0.25"};

    ViewSettings flags = start;
    flags.orthographic = flags.noDepthOfField = flags.noSmoothing = flags.noBoundingBox = true;
    flags.showLight = flags.noAspect = flags.noPreview = true;
    QTest::newRow("flags") << flags
                           << QStringList{"--distance=2",      "--rotation=0,0", "--light=180,15",
                                          "--orthographic",    "--no-dof",       "--no-smoothing",
                                          "--no-bounding-box", "--show-light",   "--no-aspect",
                                          "--no-preview"};

    ViewSettings values = start;
    // These limits are doubles and lie far outside the 0 to 1 of the plain window, so they have a
    // field of their own.
    values.windowValues = qMakePair(-160.25, 240.0);
    QTest::newRow("window in data units") << values << QStringList();
}

void tst_ViewSettings::viewArgumentsReadBack()
{
    QFETCH(ViewSettings, view);
    QFETCH(QStringList, expected);
    const QStringList arguments = viewSettingsArguments(view);
    // The lists are compared in order, so the order in which arguments are written is part of what
    // is tested.
    if (!expected.isEmpty())
        QCOMPARE(arguments, expected);
    LaunchOptions options;
    // A file and a snapshot target come first, so the view arguments are parsed as part of a full
    // command line.
    const ParseOutcome outcome = parseCommandLine(
        QStringList{"caldrith", "v.qzvolume", "--snapshot=v.png"} + arguments, options);
    QVERIFY2(outcome.kind == ParseOutcome::Run, qPrintable(outcome.text));
    // Defaults left out read back as unset, which leaves the renderer's.
    ViewSettings wanted = view;
    // Pairs each field with its table row and clears those that equal the default. In the defaults
    // row a blur of 0.5 becomes unset, just as it is after its argument was left out.
    for (auto [value, setting] : {std::pair{&wanted.focalPlane, &viewsetting::focalPlane},
                                  std::pair{&wanted.blur, &viewsetting::blurAmount},
                                  std::pair{&wanted.sigma, &viewsetting::gaussianSigma}}) {
        if (*value == setting->defaultValue)
            value->reset();
    }
    QCOMPARE(describe(options.view), describe(wanted));
}

void tst_ViewSettings::viewOfTheRenderer()
{
    VolumeRenderer renderer;
    // A new renderer reports its turn as an orientation, not as two angles, and writes no pan.
    ViewSettings view = viewSettingsOf(renderer);
    QCOMPARE(viewSettingsArguments(view),
             (QStringList{"--distance=2", "--orientation=1,0,0,0", "--light=180,15",
                          "--slice-spacing=0.01", "--window=0,1"}));

    // Both angles lie outside one full turn and are expected to wrap: -30 becomes 330 and 400
    // becomes 40.
    renderer.setRotation(-30.0f, 400.0f);
    renderer.setDistance(3.3f);
    renderer.setLowerWindowLimit(0.25f);
    renderer.setFocalPlane(0.7f);
    renderer.setShowLightDirection(true);
    view = viewSettingsOf(renderer);
    QVERIFY(!view.rotation);
    QCOMPARE(*view.orientation, rendermath::orientationOfAngles(330.0f, 40.0f).normalized());
    QVERIFY(!view.pan); // none: left out
    renderer.setPan(QVector2D(0.5f, 0));
    QCOMPARE(*viewSettingsOf(renderer).pan, QVector2D(0.5f, 0));
    // Only the lower limit was set, so the upper one must still be 1.
    QCOMPARE(*view.window, qMakePair(0.25f, 1.0f));
    QCOMPARE(*view.focalPlane, 0.7f);
    QVERIFY(view.showLight);
    // What does not show is left out: focus without depth of field, sigma
    // without smoothing.
    renderer.setApplyDOF(false);
    renderer.setSmoothVolume(false);
    view = viewSettingsOf(renderer);
    QVERIFY(view.noDepthOfField && view.noSmoothing);
    QVERIFY(!view.focalPlane && !view.blur && !view.sigma);
}

void tst_ViewSettings::standardViews_data()
{
    // The side the eye is on and the side that is up, in RAS, as Slicer's
    // 3D view buttons show a patient.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVector3D>("eye");
    QTest::addColumn<QVector3D>("up");
    QTest::addColumn<QVector3D>("screenRight");
    QTest::addColumn<QString>("letters"); // at the left, right, top and bottom edges
    // Unit vectors towards the patient's right, anterior and superior sides; a minus gives the
    // opposite side.
    const QVector3D r(1, 0, 0), a(0, 1, 0), s(0, 0, 1);
    QTest::newRow("anterior: the face, the patient's right on the left")
        << "anterior" << a << s << -r << "RLSI";
    QTest::newRow("posterior") << "posterior" << -a << s << r << "LRSI";
    QTest::newRow("left: the face on the left") << "left" << -r << s << -a << "APSI";
    QTest::newRow("right") << "right" << r << s << a << "PASI";
    QTest::newRow("superior: anterior up, right on the right")
        << "superior" << s << a << r << "LRAP";
    // The capitals check that the name is found whatever its case.
    QTest::newRow("inferior: anterior up, right on the left")
        << "INFERIOR" << -s << a << -r << "RLAP";
    // A digit stands for a view as well; this row expects the same result as "posterior".
    QTest::newRow("by key") << "2" << -a << s << r << "LRSI";
}

void tst_ViewSettings::standardViews()
{
    QFETCH(QString, name);
    QFETCH(QVector3D, eye);
    QFETCH(QVector3D, up);
    QFETCH(QVector3D, screenRight);
    StandardView view;
    QVERIFY(standardViewOfName(name, view));
    VolumeRenderer renderer;
    renderer.setDistance(5.0f);
    // An odd turn beforehand shows that the standard view replaces the orientation instead of
    // adding to it, while the distance of 5 has to survive.
    renderer.setRotation(10.0f, 20.0f);
    showStandardView(renderer, view);
    QCOMPARE(renderer.distance(), 5.0f);
    const QMatrix4x4 m = rendermath::cameraModelView(5.0f, renderer.orientation());
    // Takes a patient direction to display axes and then to the camera's. mapVector leaves out the
    // translation, so the distance has no effect on the result.
    const auto screen = [&m](const QVector3D &ras) {
        return m.mapVector(rendermath::displayFromRas(ras));
    };
    // In camera space x points right, y up and z towards the eye. One is added to each component
    // because qFuzzyCompare is relative: a rounding error of 1e-8 would never match an exact 0,
    // but 1.00000001 matches 1.
    QVERIFY(qFuzzyCompare(screen(eye) + QVector3D(1, 1, 1), QVector3D(1, 1, 2)));
    QVERIFY(qFuzzyCompare(screen(up) + QVector3D(1, 1, 1), QVector3D(1, 2, 1)));
    QVERIFY(qFuzzyCompare(screen(screenRight) + QVector3D(1, 1, 1), QVector3D(2, 1, 1)));
    // Uses the same matrix as the checks above, so letters and picture are tested against one
    // camera.
    const orientationmarks::EdgeLetters edges = orientationmarks::edgeLetters(m);
    QTEST(QString(edges.left) + edges.right + edges.top + edges.bottom, "letters");
}

void tst_ViewSettings::thinVolumesFaceOn_data()
{
    QTest::addColumn<QVector<quint32>>("size");
    QTest::addColumn<QString>("code"); // orientation, or empty for none
    QTest::addColumn<QPointF>("rotation");
    QTest::addColumn<int>("expected"); // a StandardView, or -1 for none
    using S = QVector<quint32>;
    const QPointF start(0, 0);
    // The single layer lies across the depth axis, and at rotation 0,0 only its edge faces the
    // eye, so a turn is expected.
    QTest::newRow("a 2D image without orientation, seen edge-on")
        << S{64, 48, 1} << QString() << start << int(StandardView::Inferior);
    QTest::newRow("an axial CT slice (LPS)")
        << S{64, 64, 1} << "LPS" << start << int(StandardView::Inferior);
    // The third letter, P, puts the thin axis from front to back, which is the direction of view
    // at the start, so nothing has to turn.
    QTest::newRow("a coronal slice: already face on") << S{64, 64, 1} << "LIP" << start << -1;
    // Here the width is the thin side and runs from left to right, so the view from the left shows
    // the slice.
    QTest::newRow("a sagittal slice") << S{1, 64, 64} << "RAS" << start << int(StandardView::Left);
    // The same slice as the LPS one above, but the view already shows its flat side, and a view
    // that works is left as it is.
    QTest::newRow("a slice seen from above stays")
        << S{64, 64, 1} << "LPS" << QPointF(90, 180) << -1;
    // Two layers are enough to count as a volume, which is never turned.
    QTest::newRow("a volume") << S{64, 64, 2} << QString() << start << -1;
}

void tst_ViewSettings::thinVolumesFaceOn()
{
    QFETCH(QVector<quint32>, size);
    QFETCH(QString, code);
    QFETCH(QPointF, rotation);
    VolumeMetaData m{};
    m.width = size[0];
    m.height = size[1];
    m.depth = size[2];
    m.aspectX = m.aspectY = m.aspectZ = 1.0f;
    if (!code.isEmpty()) {
        std::array<WorldMatrix::Vector, 3> axes;
        QVERIFY(directionsFromCode(code, false, axes));
        // The axes come from the three letters, and the origin is left at zero.
        m.world = WorldMatrix::fromColumns(axes[0], axes[1], axes[2], {0, 0, 0});
        m.oriented = true;
    }
    // The world matrix is passed only for an oriented volume and null otherwise, so m.world has to
    // be filled in before this call.
    const rendermath::VolumeShape shape =
        rendermath::volumeShape(m.width, m.height, m.depth, 1, 1, 1, true, rendermath::minimumSide,
                                m.oriented ? &m.world : nullptr);
    const std::optional<StandardView> side = faceOnView(
        m, shape.model, rendermath::orientationOfAngles(float(rotation.x()), float(rotation.y())));
    // No suggested view becomes -1, as in the table.
    QTEST(side ? int(*side) : -1, "expected");
}

void tst_ViewSettings::resetView()
{
    // The test slot hides the free function of the same name, so the call further down needs its
    // leading :: to reach the one under test.
    VolumeRenderer renderer;
    renderer.setRotation(10.0f, 20.0f);
    renderer.setDistance(5.0f);
    renderer.setLightParameters(30.0f, -40.0f);
    StandardView unknown;
    // Neither a word outside the list of views nor a digit beyond the keys may be taken for a
    // view.
    QVERIFY(!standardViewOfName(QStringLiteral("front"), unknown));
    QVERIFY(!standardViewOfName(QStringLiteral("7"), unknown));
    ::resetView(renderer);
    // The expected state is read from a new renderer instead of being listed, so a changed default
    // needs no edit here.
    VolumeRenderer fresh;
    QCOMPARE(describe(viewSettingsOf(renderer)), describe(viewSettingsOf(fresh)));
}

void tst_ViewSettings::shellQuoting_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain path") << "/data/ct_01/head.nii.gz"
                                << "/data/ct_01/head.nii.gz";
    QTest::newRow("option") << "--rotation=355,-0.1"
                            << "--rotation=355,-0.1";
    QTest::newRow("space") << "/data/my scans/a.nrrd"
                           << "'/data/my scans/a.nrrd'";
    // A single quote can't stand inside single quotes. The text is closed, an escaped quote
    // follows and the quoting opens again, so it's becomes it'\''s in the shell.
    QTest::newRow("quote") << "/data/it's.mha"
                           << "'/data/it'\\''s.mha'";
    // Between single quotes the shell expands nothing, neither the variable nor the backquotes or
    // the star.
    QTest::newRow("shell characters") << "$HOME/`x`;*&|>(a)"
                                      << "'$HOME/`x`;*&|>(a)'";
    // Without the pair of quotes an empty word would vanish from the command line and the words
    // after it would move up.
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("not ASCII") << "/data/Gehirn–Ärztin.nii"
                               << "'/data/Gehirn–Ärztin.nii'";
}

void tst_ViewSettings::shellQuoting()
{
    QFETCH(QString, word);
    QFETCH(QString, quoted);
    QCOMPARE(shellQuoted(word), quoted);
    // A shell reads it back as it was.
    QProcess shell;
    // printf with '%s' adds no newline, so the output can be compared with the word as it is. The
    // format also keeps a percent sign or backslash in the word from being interpreted.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + shellQuoted(word)});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), word);
}

// Provides main() with the application object that the MainWindow in these tests needs. The moc
// file is included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ViewSettings)
#include "tst_viewsettings.moc"
