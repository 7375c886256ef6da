/*
 * Feeds argument lists to parseCommandLine() and compares what comes back as text. valid_data()
 * pairs arguments with a string such as "pan:-0.5,1"; valid() takes the name before the first
 * colon, writes the matching field of LaunchOptions in the same form and compares the two whole.
 * invalid_data() pairs arguments with an error text, and invalid() requires an Error outcome with
 * exactly that text. Both start from a fresh LaunchOptions per row, so no setting carries over
 * from one row to the next.
 */
#include "app/commandline.h"

#include <QtTest>

// Parsing and validating the command line, without running anything.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
    void helpAndVersion();
};

void tst_CommandLine::initTestCase()
{
    // Qt Test runs initTestCase() before the other tests, so the name and version are in place
    // when helpAndVersion() expects "Caldrith 1.0".
    QCoreApplication::setApplicationName(QStringLiteral("Caldrith"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

void tst_CommandLine::valid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("check"); // what to look at, then its expected value

    // No file given is no error: volumeFile stays empty, which leaves nothing after the colon.
    QTest::newRow("nothing") << QStringList{} << "file:";
    QTest::newRow("a file") << QStringList{"head.qzvolume"} << "file:head.qzvolume";
    QTest::newRow("distance") << QStringList{"--distance", "3.5"} << "distance:3.5";
    // The lower limit itself is accepted; invalid_data() has 0.4 just below it. The value is
    // joined with "=" here, and both ways of writing it must work.
    QTest::newRow("distance at its limits") << QStringList{"--distance=0.5"} << "distance:0.5";
    // Angles beyond a full turn are kept as given, not wrapped: -720 comes back as -720.
    QTest::newRow("rotation") << QStringList{"--rotation", "30,-720"} << "rotation:30,-720";
    QTest::newRow("orientation") << QStringList{"--orientation", "0,0,1,0"}
                                 << "orientation:0,0,1,0";
    // The order is scalar, x, y, z. The length of (0, 3, 0, 4) is 5, so x becomes 3/5 = 0.6 and z
    // becomes 4/5 = 0.8.
    QTest::newRow("orientation normalised")
        << QStringList{"--orientation=0,3,0,4"} << "orientation:0,0.6,0,0.8";
    QTest::newRow("pan") << QStringList{"--pan=-0.5,1"} << "pan:-0.5,1";
    QTest::newRow("crop") << QStringList{"--crop", "0,0.5,0.25,1,0,1"} << "crop:0,0.5,0.25,1,0,1";
    QTest::newRow("clip plane") << QStringList{"--clip-plane"} << "clip:1";
    QTest::newRow("opacity curve")
        << QStringList{"--opacity", "0:0,0.5:0.25,1:1"} << "opacity:0:0,0.5:0.25,1:1";
    // The colours come back in lower case whatever the input used, hence #ff8000 for #FF8000.
    QTest::newRow("opacity curve with colours")
        << QStringList{"--opacity", "0:0:#000000,1:1:#FF8000"} << "opacity:0:0:#000000,1:1:#ff8000";
    QTest::newRow("colour map, any case")
        << QStringList{"--colormap", "Viridis"} << "colourmap:viridis";
    // A standard view has no field of its own in this check: it arrives as the rotation 90,180.
    // The capital letter shows that case does not matter.
    QTest::newRow("standard view")
        << QStringList{"--standard-view", "Superior"} << "rotation:90,180";
    // Only the second angle is limited: 400 passes as it is, and -90 is the lowest value the
    // second may take.
    QTest::newRow("light") << QStringList{"--light", "400,-90"} << "light:400,-90";
    QTest::newRow("slice spacing") << QStringList{"--slice-spacing", "0.001"} << "spacing:0.001";
    // Equal limits are a valid window; only a lower limit above the upper one is refused.
    QTest::newRow("window") << QStringList{"--window", "0.2,0.2"} << "window:0.2,0.2";
    // The value begins with a minus sign and stands in an argument of its own, yet it must be read
    // as the option's value and not as another option.
    QTest::newRow("window in data units")
        << QStringList{"--window-values", "-160,240"} << "values:-160,240";
    // Exponents are understood on input, and the value is printed back without one.
    QTest::newRow("window in data units, equal limits")
        << QStringList{"--window-values=1e4,1e4"} << "values:10000,10000";
    QTest::newRow("focal plane") << QStringList{"--focal-plane", "1"} << "focal:1";
    QTest::newRow("blur") << QStringList{"--blur", "4"} << "blur:4";
    QTest::newRow("sigma") << QStringList{"--sigma", "0.01"} << "sigma:0.01";
    // The seven digits follow the order in which valid() joins the flags, which is also the order
    // of the arguments here.
    QTest::newRow("flags") << QStringList{"--orthographic",    "--no-dof",     "--no-smoothing",
                                          "--no-bounding-box", "--show-light", "--no-aspect",
                                          "--no-preview"}
                           << "flags:1111111";
    QTest::newRow("no flags") << QStringList{} << "flags:0000000";
    // Without --size the picture is 800x700.
    QTest::newRow("snapshot with the default size")
        << QStringList{"v.qzvolume", "--snapshot", "out.png"} << "snapshot:out.png 800x700";
    // A capital X separates width and height as well as a small one.
    QTest::newRow("snapshot with a size")
        << QStringList{"v.qzvolume", "--snapshot", "o.jpg", "--size", "64X48"}
        << "snapshot:o.jpg 64x48";
    QTest::newRow("layout") << QStringList{"--layout", "3d+3"} << "layout:3d+3";
    QTest::newRow("layout unset") << QStringList{} << "layout:unset";
    // Without an index sliceIndex stays unset, which valid() writes as "middle".
    QTest::newRow("slice view") << QStringList{"v.nii", "--snapshot", "a.png", "--slice-view",
                                               "coronal"}
                                << "sliceview:coronal middle";
    // Index 0 is a real slice and has to stay distinct from no index, so the field is tested for
    // being set and not for being zero.
    QTest::newRow("slice view at an index")
        << QStringList{"v.nii", "--snapshot", "a.png", "--slice-view=sagittal:0"}
        << "sliceview:sagittal 0";
    QTest::newRow("benchmark") << QStringList{"v.qzvolume", "--benchmark", "3"} << "benchmark:3";
    QTest::newRow("GPU memory") << QStringList{"--gpu-memory", "512"} << "gpumemory:512";
    // 0 means that the option was not given. It cannot be asked for: invalid_data() has
    // --gpu-memory 0 refused as out of range.
    QTest::newRow("GPU memory: the default") << QStringList{} << "gpumemory:0";
    QTest::newRow("verbose") << QStringList{"v.qzvolume", "--benchmark", "3", "--verbose"}
                             << "verbose:1";
    QTest::newRow("quiet by default")
        << QStringList{"v.qzvolume", "--benchmark", "3"} << "verbose:0";
}

void tst_CommandLine::valid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, check);
    LaunchOptions o;
    // The parser expects the program's name as the first argument, as in
    // QCoreApplication::arguments(), so it is put before the row's own.
    const ParseOutcome outcome = parseCommandLine(QStringList{"caldrith"} + arguments, o);
    // On failure the parser's own error text is shown, which tells why a row was refused.
    QVERIFY2(outcome.kind == ParseOutcome::Run, qPrintable(outcome.text));

    const ViewSettings &v = o.view;
    // Floats are widened to double and printed with Qt's default of six significant digits. That
    // hides the rounding of float: 0.2f is about 0.200000003 as a double but prints as 0.2, as the
    // rows write it.
    auto pair = [](const std::optional<QPair<float, float>> &p) {
        return p ? QStringLiteral("%1,%2").arg(double(p->first)).arg(double(p->second))
                 : QStringLiteral("unset");
    };
    auto one = [](const std::optional<float> &f) {
        return f ? QString::number(double(*f)) : QStringLiteral("unset");
    };
    // Only the first colon ends the name. The values of --opacity contain colons too:
    // "opacity:0:0,0.5:0.25,1:1" gives "opacity", and the rest is compared as part of the whole
    // string at the end.
    const QString what = check.section(QLatin1Char(':'), 0, 0);
    QString actual;
    if (what == QLatin1String("file"))
        actual = o.volumeFile;
    else if (what == QLatin1String("distance"))
        actual = one(v.distance);
    else if (what == QLatin1String("rotation"))
        actual = pair(v.rotation);
    else if (what == QLatin1String("orientation"))
        actual = v.orientation ? QStringLiteral("%1,%2,%3,%4")
                                     .arg(double(v.orientation->scalar()))
                                     .arg(double(v.orientation->x()))
                                     .arg(double(v.orientation->y()))
                                     .arg(double(v.orientation->z()))
                               : QStringLiteral("unset");
    else if (what == QLatin1String("pan"))
        actual = v.pan ? QStringLiteral("%1,%2").arg(double(v.pan->x())).arg(double(v.pan->y()))
                       : QStringLiteral("unset");
    else if (what == QLatin1String("light"))
        actual = pair(v.light);
    else if (what == QLatin1String("spacing"))
        actual = one(v.sliceSpacing);
    else if (what == QLatin1String("window"))
        actual = pair(v.window);
    else if (what == QLatin1String("values"))
        actual =
            v.windowValues
                ? QStringLiteral("%1,%2").arg(v.windowValues->first).arg(v.windowValues->second)
                : QStringLiteral("unset");
    else if (what == QLatin1String("focal"))
        actual = one(v.focalPlane);
    else if (what == QLatin1String("blur"))
        actual = one(v.blur);
    else if (what == QLatin1String("sigma"))
        actual = one(v.sigma);
    else if (what == QLatin1String("flags"))
        actual = QStringLiteral("%1%2%3%4%5%6%7")
                     .arg(v.orthographic)
                     .arg(v.noDepthOfField)
                     .arg(v.noSmoothing)
                     .arg(v.noBoundingBox)
                     .arg(v.showLight)
                     .arg(v.noAspect)
                     .arg(v.noPreview);
    else if (what == QLatin1String("crop")) {
        QStringList limits;
        // An unset crop must not be dereferenced, so the loop then runs over the limits of a
        // default CropBox. Its numbers are dropped afterwards in favour of "unset".
        for (float f : v.crop ? v.crop->limits() : CropBox().limits())
            limits << QString::number(double(f));
        actual = v.crop ? limits.join(QLatin1Char(',')) : QStringLiteral("unset");
    } else if (what == QLatin1String("opacity"))
        actual = v.opacity ? opacitycurve::text(*v.opacity) : QStringLiteral("unset");
    else if (what == QLatin1String("colourmap"))
        actual = v.colourMap.value_or(QStringLiteral("unset"));
    else if (what == QLatin1String("clip"))
        actual = QString::number(v.clipPlane);
    else if (what == QLatin1String("snapshot"))
        actual =
            QStringLiteral("%1 %2x%3").arg(o.snapshotFile).arg(o.size.width()).arg(o.size.height());
    else if (what == QLatin1String("layout"))
        actual = v.layout ? viewsetting::layoutName(*v.layout) : QStringLiteral("unset");
    else if (what == QLatin1String("sliceview"))
        actual = o.sliceView ? sliceview::planeName(*o.sliceView) + QLatin1Char(' ') +
                                   (o.sliceIndex ? QString::number(*o.sliceIndex)
                                                 : QStringLiteral("middle"))
                             : QStringLiteral("unset");
    else if (what == QLatin1String("gpumemory"))
        actual = QString::number(o.gpuMemoryMiB);
    else if (what == QLatin1String("benchmark"))
        actual = QString::number(o.benchmarkFrames);
    else if (what == QLatin1String("verbose"))
        actual = QString::number(o.verbose);
    // A name without a branch above leaves the actual text empty, so a row that expects a value
    // fails instead of passing unnoticed.
    QCOMPARE(what + QLatin1Char(':') + actual, check);
}

void tst_CommandLine::invalid_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The name is quoted without its dashes.
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'.";
    QTest::newRow("distance too small") << QStringList{"--distance", "0.4"}
                                        << "--distance: 0.4 is out of range; allowed: 0.5 to 10";
    QTest::newRow("distance not a number")
        << QStringList{"--distance", "far"} << "--distance: \"far\" is not a number";
    // Qt's conversion to a number takes "inf" as valid, so it has to be refused separately. The
    // text says "not a number" rather than "out of range".
    QTest::newRow("distance infinite")
        << QStringList{"--distance", "inf"} << "--distance: \"inf\" is not a number";
    // The number of parts is checked before the parts are read, so the message quotes the whole
    // value; the next row has two parts and quotes only the bad one.
    QTest::newRow("rotation with one value")
        << QStringList{"--rotation", "30"}
        << "--rotation: \"30\" is not two numbers separated by a comma";
    QTest::newRow("rotation not a number")
        << QStringList{"--rotation", "a,b"} << "--rotation: \"a\" is not a number";
    // Both points are well formed, but the positions run from 1 down to 0. One message states all
    // the rules for a curve, so the next row, with a colour on one point of two, expects the same
    // text.
    QTest::newRow("opacity curve backwards")
        << QStringList{"--opacity", "1:0,0:1"}
        << "--opacity: the points must be 2 to 256, positions from 0 to 1 in order, "
           "opacities from 0 to 1, and colours on all of them or none";
    QTest::newRow("opacity curve coloured in part")
        << QStringList{"--opacity", "0:0:#ff0000,1:1"}
        << "--opacity: the points must be 2 to 256, positions from 0 to 1 in order, "
           "opacities from 0 to 1, and colours on all of them or none";
    // Here a single point cannot be read, which is a different error from a broken rule for the
    // curve: the message quotes that point and the accepted forms.
    QTest::newRow("opacity colour not hexadecimal")
        << QStringList{"--opacity", "0:0:red,1:1:#ffffff"}
        << "--opacity: \"0:0:red\" is not POSITION:OPACITY or POSITION:OPACITY:#RRGGBB";
    // The message lists the presets by name and in order, so adding, renaming or reordering one
    // changes this row. The colour map row below depends on its list in the same way.
    QTest::newRow("preset unknown")
        << QStringList{"--preset", "ct-nothing"}
        << "--preset: \"ct-nothing\" is not a preset; there are ct-angio, ct-bone, ct-lung, "
           "ct-muscle, ct-soft-tissue, mr-angio, mr-default, mr-t1-brain, band, ramp";
    // The conflict is what gets reported, not anything about x.json.
    QTest::newRow("preset and transfer-function file")
        << QStringList{"--preset", "ct-bone", "--tf", "x.json", "a.nii"}
        << "--preset and --tf cannot both be given.";
    // The file's existence is checked while parsing, so a wrong path ends here and not later at
    // loading.
    QTest::newRow("transfer-function file missing") << QStringList{"--tf", "/nonexistent/tf.json"}
                                                    << "--tf: /nonexistent/tf.json does not exist";
    QTest::newRow("colour map unknown")
        << QStringList{"--colormap", "rainbow"}
        << "--colormap: \"rainbow\" is not a colour map; Caldrith has grey, bone, hot, viridis, "
           "magma, cool-warm, diverging";
    QTest::newRow("crop with five numbers")
        << QStringList{"--crop", "0,1,0,1,0"}
        << "--crop: \"0,1,0,1,0\" is not six numbers separated by commas";
    // The numbers are pairs for X, Y and Z, and the message names the axis: 0.6,0.4 is the second
    // pair, hence Y. A crop needs its second limit above the first, while a window may have equal
    // ones.
    QTest::newRow("crop that leaves nothing")
        << QStringList{"--crop", "0,1,0.6,0.4,0,1"}
        << "--crop: Y from 0.6 to 0.4 leaves nothing (the second must be above the first)";
    QTest::newRow("crop beyond the volume")
        << QStringList{"--crop", "0,1.5,0,1,0,1"} << "--crop: X from 0 to 1.5 is not within 0 to 1";
    QTest::newRow("standard view unknown")
        << QStringList{"--standard-view", "front"}
        << "--standard-view: \"front\" is not anterior, posterior, left, right, superior or "
           "inferior";
    QTest::newRow("orientation of three numbers")
        << QStringList{"--orientation", "1,0,0"}
        << "--orientation: \"1,0,0\" is not four numbers separated by commas";
    // Orientations are divided by their length, and four zeros have none to divide by.
    QTest::newRow("orientation of zeros")
        << QStringList{"--orientation", "0,0,0,0"}
        << "--orientation: \"0,0,0,0\" is not an orientation (all four are 0)";
    QTest::newRow("orientation not a number")
        << QStringList{"--orientation", "1,x,0,0"} << "--orientation: \"x\" is not a number";
    // Rotation, orientation and standard view exclude one another in pairs. The message has a
    // fixed order of names that does not follow the arguments: --rotation comes first here, yet
    // --orientation is named first.
    QTest::newRow("orientation and rotation")
        << QStringList{"--rotation", "1,2", "--orientation", "1,0,0,0"}
        << "--orientation and --rotation both turn the view; give one";
    QTest::newRow("standard view and orientation")
        << QStringList{"--orientation", "1,0,0,0", "--standard-view", "left"}
        << "--standard-view and --orientation both turn the view; give one";
    QTest::newRow("pan of one number")
        << QStringList{"--pan", "1"} << "--pan: \"1\" is not two numbers separated by a comma";
    QTest::newRow("standard view and rotation")
        << QStringList{"--rotation", "1,2", "--standard-view", "left"}
        << "--standard-view and --rotation both turn the view; give one";
    QTest::newRow("light angle too steep")
        << QStringList{"--light", "0,95"} << "--light: 95 is out of range; allowed: -90 to 90";
    QTest::newRow("slice spacing too fine")
        << QStringList{"--slice-spacing", "0.0005"}
        << "--slice-spacing: 0.0005 is out of range; allowed: 0.001 to 0.1";
    QTest::newRow("slice spacing zero")
        << QStringList{"--slice-spacing", "0"}
        << "--slice-spacing: 0 is out of range; allowed: 0.001 to 0.1";
    // Only the number that is out of range is quoted, not the pair.
    QTest::newRow("window limit above 1")
        << QStringList{"--window", "0,1.5"} << "--window: 1.5 is out of range; allowed: 0 to 1";
    // Both limits are within 0 to 1, so it is their order alone that fails.
    QTest::newRow("window limits crossed")
        << QStringList{"--window", "0.6,0.4"}
        << "--window: the lower limit 0.6 is above the upper limit 0.4";
    QTest::newRow("window in data units crossed")
        << QStringList{"--window-values", "240,-160"}
        << "--window-values: the lower limit 240 is above the upper limit -160";
    QTest::newRow("window in data units and in 0-1 together")
        << QStringList{"--window", "0,1", "--window-values", "0,1"}
        << "--window and --window-values cannot both be given.";
    QTest::newRow("focal plane negative") << QStringList{"--focal-plane", "-0.1"}
                                          << "--focal-plane: -0.1 is out of range; allowed: 0 to 1";
    QTest::newRow("blur too strong")
        << QStringList{"--blur", "4.5"} << "--blur: 4.5 is out of range; allowed: 0 to 4";
    // An empty value still counts as given, so it fails as a number. The last row leaves the value
    // out altogether and gets another message.
    QTest::newRow("blur not a number")
        << QStringList{"--blur", ""} << "--blur: \"\" is not a number";
    QTest::newRow("sigma zero") << QStringList{"--sigma", "0"}
                                << "--sigma: 0 is out of range; allowed: 0.01 to 2";
    // A NaN compares as neither below nor above a limit, so a plain range test could let it
    // through; it is refused as not a number.
    QTest::newRow("sigma NaN") << QStringList{"--sigma", "nan"}
                               << "--sigma: \"nan\" is not a number";
    QTest::newRow("size without a height")
        << QStringList{"v.qzvolume", "--snapshot", "a.png", "--size", "800"}
        << "--size: \"800\" is not WIDTHxHEIGHT";
    // The text is split at the x into width 0 and height 10; it is not read as hexadecimal 16.
    QTest::newRow("size zero") << QStringList{"v.qzvolume", "--snapshot", "a.png", "--size", "0x10"}
                               << "--size: 0 is out of range; allowed: 1 to 16384";
    QTest::newRow("size too large")
        << QStringList{"v.qzvolume", "--snapshot", "a.png", "--size", "100x20000"}
        << "--size: 20000 is out of range; allowed: 1 to 16384";
    // An option that would have no effect is an error, not ignored. The row for --slice-view
    // without a snapshot follows the same rule.
    QTest::newRow("size without a snapshot")
        << QStringList{"v.qzvolume", "--size", "10x10"}
        << "--size applies only to --snapshot, --benchmark and --movie.";
    QTest::newRow("benchmark zero frames")
        << QStringList{"v.qzvolume", "--benchmark", "0"}
        << "--benchmark: 0 is out of range; allowed: 1 to 100000";
    QTest::newRow("benchmark not a number") << QStringList{"v.qzvolume", "--benchmark", "x"}
                                            << "--benchmark: \"x\" is not a whole number";
    QTest::newRow("GPU memory of nothing")
        << QStringList{"--gpu-memory", "0"}
        << "--gpu-memory: 0 is out of range; allowed: 1 to 16777216";
    // The amount is a bare whole number; a unit suffix is not understood.
    QTest::newRow("GPU memory not a number")
        << QStringList{"--gpu-memory", "2G"} << "--gpu-memory: \"2G\" is not a whole number";
    QTest::newRow("snapshot without a volume")
        << QStringList{"--snapshot", "a.png"}
        << "--snapshot, --benchmark and --movie need a volume file to render.";
    // An empty name is refused on its own account and not taken as if --snapshot were absent.
    QTest::newRow("snapshot with an empty name") << QStringList{"v.qzvolume", "--snapshot", ""}
                                                 << "--snapshot: the image file name is empty";
    QTest::newRow("layout unknown") << QStringList{"--layout", "six"}
                                    << "--layout: \"six\" is not a layout; use 3d, 3d+3 or four";
    QTest::newRow("slice view unknown")
        << QStringList{"v.nii", "--snapshot", "a.png", "--slice-view", "oblique"}
        << "--slice-view: \"oblique\" is not a slice view; use axial, coronal or sagittal, with "
           ":INDEX for a slice";
    // The upper limit is the largest 32-bit int, not the number of slices, so an index beyond the
    // volume's last slice is not caught by this range.
    QTest::newRow("slice view at a negative index")
        << QStringList{"v.nii", "--snapshot", "a.png", "--slice-view", "axial:-1"}
        << "--slice-view: -1 is out of range; allowed: 0 to 2147483647";
    QTest::newRow("slice view without a snapshot") << QStringList{"v.nii", "--slice-view", "axial"}
                                                   << "--slice-view applies only to --snapshot.";
    QTest::newRow("two files") << QStringList{"a.qzvolume", "b.qzvolume"}
                               << "Only one volume file can be opened at a time.";
    QTest::newRow("missing value") << QStringList{"--blur"} << "Missing value after '--blur'.";
}

void tst_CommandLine::invalid()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    LaunchOptions o;
    const ParseOutcome outcome = parseCommandLine(QStringList{"caldrith"} + arguments, o);
    QCOMPARE(int(outcome.kind), int(ParseOutcome::Error));
    // The whole text is compared, so any change of wording, limits or number format in a message
    // needs its row changed too.
    QCOMPARE(outcome.text, message);
}

void tst_CommandLine::helpAndVersion()
{
    LaunchOptions o;
    // Version and help have outcomes of their own, apart from Run and Error, and bring the text to
    // print with them.
    ParseOutcome outcome = parseCommandLine({"caldrith", "--version"}, o);
    QCOMPARE(int(outcome.kind), int(ParseOutcome::ShowVersion));
    QCOMPARE(outcome.text, QStringLiteral("Caldrith 1.0"));
    outcome = parseCommandLine({"caldrith", "--help"}, o);
    QCOMPARE(int(outcome.kind), int(ParseOutcome::ShowHelp));
    // The option's name doubles as the failure message. QVERIFY2 leaves the function at the first
    // failure, so the first option absent from the help text is the one reported.
    for (const char *option :
         {"--distance",        "--rotation",      "--light",        "--slice-spacing",
          "--window",          "--window-values", "--orthographic", "--no-dof",
          "--focal-plane",     "--blur",          "--no-smoothing", "--sigma",
          "--no-bounding-box", "--show-light",    "--no-aspect",    "--no-preview",
          "--snapshot",        "--size",          "--benchmark",    "--verbose",
          "--standard-view"})
        QVERIFY2(outcome.text.contains(QLatin1String(option)), option);
}

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
