/*
 * Turns the program's arguments into launch options, or into a text to print with an outcome
 * saying why. Parsing declares the options, answers those that only ask for a text, converts the
 * values and at last checks which options go together. The value helpers share one error string:
 * each returns nothing and fills it on failure, and once it is filled no later option is looked
 * at. Two further functions work on finished options: one builds the view to start with, the other
 * tells which settings were asked for. The last function scans the raw arguments and needs no
 * parser or application object.
 */
#include "app/commandline.h"

#include "renderer/colourmaps.h"
#include "renderer/transferpresets.h"
#include "renderer/viewstate.h"
#include "volume/formatregistry.h"
#include "window/imagefile.h"
#include "window/moviewriter.h"

#include <QCommandLineParser>

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace {

// Stands in for QObject::tr, which free functions do not have. All the texts here share the one
// translation context; without a translation installed the English text comes back.
QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

// "<what>, <low> to <high> (default <default>)." for a ranged setting.
QString rangedHelp(const char *what, const ViewSettingRange &setting)
{
    // The description is translated by itself and then put into the translated frame, so one frame
    // serves every ranged option. The limits come from the setting that the parser checks against,
    // which keeps help and check in step.
    return tr("%1, %2 to %3 (default %4).")
        .arg(tr(what))
        .arg(double(setting.low))
        .arg(double(setting.high))
        .arg(double(setting.defaultValue));
}

// A finite number, or an error naming the option.
std::optional<float> number(const QString &option, const QString &text, QString &error)
{
    bool ok = false;
    // toFloat reads the C locale, so the decimal sign is a point whatever the user's language. It
    // accepts "nan" and "inf" as numbers, which is why the finite test below is needed; a value
    // too large for a float, such as 1e50, already fails in ok.
    const float value = text.trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(value)) {
        // The two-argument arg fills both places in one pass. With chained calls, a "%1" typed by
        // the user would be taken for a place to fill.
        error = tr("--%1: \"%2\" is not a number").arg(option, text);
        return std::nullopt;
    }
    return value;
}

// A finite number within the setting's range; no setting: any finite number.
std::optional<float> numberIn(const QString &option, const QString &text,
                              const ViewSettingRange *range, QString &error)
{
    const std::optional<float> value = number(option, text, error);
    // Both limits are allowed values. When number() has failed, value is empty and its error stays
    // as it is, so the text tells of the first cause.
    if (value && range && (*value < range->low || *value > range->high)) {
        error = tr("--%1: %2 is out of range; allowed: %3 to %4")
                    .arg(option, text.trimmed())
                    .arg(double(range->low))
                    .arg(double(range->high));
        return std::nullopt;
    }
    return value;
}

// "A,B" with each part checked against its range (none: any finite number).
std::optional<QPair<float, float>> pair(const QString &option, const QString &text,
                                        const ViewSettingRange *first,
                                        const ViewSettingRange *second, QString &error)
{
    // Empty parts are kept: "3," gives two parts, and the second then fails as not being a number,
    // while "3" alone fails here on the count.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2) {
        error = tr("--%1: \"%2\" is not two numbers separated by a comma").arg(option, text);
        return std::nullopt;
    }
    // The second part is read only when the first is good; otherwise its error would replace the
    // first one.
    const std::optional<float> a = numberIn(option, parts[0], first, error);
    if (!a)
        return std::nullopt;
    const std::optional<float> b = numberIn(option, parts[1], second, error);
    if (!b)
        return std::nullopt;
    return qMakePair(*a, *b);
}

// A whole number from low to high, both included, or an error naming the option. A number too
// large for an int fails in toInt and is therefore reported as not a whole number, not as out of
// range.
std::optional<int> integerIn(const QString &option, const QString &text, int low, int high,
                             QString &error)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        error = tr("--%1: \"%2\" is not a whole number").arg(option, text);
        return std::nullopt;
    }
    if (value < low || value > high) {
        error = tr("--%1: %2 is out of range; allowed: %3 to %4")
                    .arg(option, text.trimmed())
                    .arg(low)
                    .arg(high);
        return std::nullopt;
    }
    return value;
}

} // namespace

// Fills options step by step, so after any outcome but Run they may be half filled and are not to
// be used. The text returned with the outcome is the error or what was asked to be printed; for
// Run it is empty.
ParseOutcome parseCommandLine(const QStringList &arguments, LaunchOptions &options)
{
    QCommandLineParser parser;
    // The help text lists the formats from the registry, each as its name with the suffixes in
    // brackets, so a format added there shows up here without a change.
    QStringList formats;
    for (const VolumeFormatEntry &entry : volumeFormatRegistry()) {
        formats << QStringLiteral("%1 (%2)").arg(QLatin1String(entry.name),
                                                 suffixNames(entry).join(QStringLiteral(", ")));
    }
    parser.setApplicationDescription(
        tr("Caldrith shows scalar voxel volumes with a depth-of-field effect: %1; a DICOM series "
           "also as a folder. A file's content tells its format before its name does.\n"
           "Without --snapshot or --benchmark the viewer opens, showing FILE if one is named.")
            .arg(formats.join(QStringLiteral(", "))));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 tr("A volume file, or a folder of DICOM files, to open."),
                                 QStringLiteral("[FILE]"));

    // Adds an option that takes a value and returns it, as the same object later serves to ask the
    // parser about it. No default is given to the parser: the defaults in the descriptions are
    // text only, and an option left out reads as an empty value.
    auto valued = [&](const char *name, const char *description, const char *valueName) {
        const QCommandLineOption o(QString::fromLatin1(name), tr(description),
                                   QString::fromLatin1(valueName));
        parser.addOption(o);
        return o;
    };
    // An option without a value; only its presence counts, and isSet() reads it near the end.
    auto flag = [&](const char *name, const char *description) {
        const QCommandLineOption o(QString::fromLatin1(name), tr(description));
        parser.addOption(o);
        return o;
    };
    // Takes the option's name as well as its limits from the setting, so the name is spelled in
    // one place only.
    auto ranged = [&](const ViewSettingRange &setting, const char *description,
                      const char *valueName) {
        const QCommandLineOption o(QString::fromLatin1(setting.name),
                                   rangedHelp(description, setting),
                                   QString::fromLatin1(valueName));
        parser.addOption(o);
        return o;
    };
    const QCommandLineOption distance =
        ranged(viewsetting::distance, "Eye distance from the volume centre", "D");
    const QCommandLineOption rotation =
        valued("rotation", "Rotation about x and y in degrees (default 0,0).", "X,Y");
    const QCommandLineOption orientation =
        valued("orientation",
               "The volume's orientation as a unit quaternion W,X,Y,Z (as the copied command line "
               "gives it; default 1,0,0,0).",
               "W,X,Y,Z");
    const QCommandLineOption pan = valued(
        "pan", "Move the view right and up, in the units of the distance (default 0,0).", "X,Y");
    const QCommandLineOption standardView =
        valued("standard-view",
               "Look from one side of the patient: anterior, posterior, left, right, superior or "
               "inferior (as keys 1 to 6); a volume without orientation along its axes.",
               "NAME");
    // This range holds for the elevation alone. The azimuth may be any finite number, so the
    // option does not fit ranged() and writes its own help.
    const ViewSettingRange &angle = viewsetting::lightAngle;
    const QCommandLineOption light(
        QString::fromLatin1(angle.name),
        tr("Light azimuth and elevation in degrees, elevation %1 to %2 (default 180,%3).")
            .arg(double(angle.low))
            .arg(double(angle.high))
            .arg(double(angle.defaultValue)),
        QStringLiteral("AZIMUTH,ANGLE"));
    parser.addOption(light);
    const QCommandLineOption sliceSpacing =
        ranged(viewsetting::sliceSpacing, "Distance between slices", "S");
    // One range serves both limits of the window. Its two ends are also the default window, which
    // is why the help text uses %1 and %2 twice; one arg() call fills each occurrence of its
    // number.
    const ViewSettingRange &limit = viewsetting::windowLimit;
    const QCommandLineOption window(
        QString::fromLatin1(limit.name),
        tr("Intensity window, each limit %1 to %2, LOW <= HIGH (default %1,%2).")
            .arg(double(limit.low))
            .arg(double(limit.high)),
        QStringLiteral("LOW,HIGH"));
    parser.addOption(window);
    const QCommandLineOption windowValues(
        QStringLiteral("window-values"),
        tr("Intensity window in the volume's data units (for example -160,240 for HU), "
           "LOW <= HIGH; instead of --window."),
        QStringLiteral("LOW,HIGH"));
    parser.addOption(windowValues);
    const QCommandLineOption orthographic = flag("orthographic", "Orthographic projection.");
    const QCommandLineOption noDof = flag("no-dof", "Turn the depth-of-field effect off.");
    const QCommandLineOption focalPlane = ranged(
        viewsetting::focalPlane, "Focal plane, from the nearest corner to the farthest", "F");
    const QCommandLineOption blur = ranged(viewsetting::blurAmount, "Blur amount", "B");
    const QCommandLineOption noSmoothing = flag("no-smoothing", "No Gaussian smoothing.");
    const QCommandLineOption sigma =
        ranged(viewsetting::gaussianSigma, "Gaussian smoothing sigma", "S");
    const QCommandLineOption noBoundingBox =
        flag("no-bounding-box", "Do not outline the bounding box.");
    const QCommandLineOption noOrientationLabels =
        flag("no-orientation-labels", "Do not letter the patient's sides at the picture's edges.");
    const QCommandLineOption noOrientationMarker =
        flag("no-orientation-marker", "Do not draw the orientation marker in the corner.");
    const QCommandLineOption colourMap =
        valued("colormap",
               "Show intensities in a colour map: grey (the default), bone, hot, viridis, magma, "
               "cool-warm or diverging.",
               "NAME");
    const QCommandLineOption opacity =
        valued("opacity",
               "How opaque the volume is between the window's limits: points POSITION:OPACITY, "
               "positions from 0 (the lower limit) to 1 (the upper) in order, opacities 0 to 1, "
               "linear in between (default 0:0,1:1, the grey ramp); POSITION:OPACITY:#RRGGBB "
               "gives every point a colour across the window.",
               "S:O,S:O,...");
    const QCommandLineOption crop =
        valued("crop",
               "Draw only this part of the volume: from and to along its width (X), height (Y) "
               "and depth (Z), fractions 0 to 1 (default 0,1,0,1,0,1).",
               "X0,X1,Y0,Y1,Z0,Z1");
    const QCommandLineOption clipPlane =
        flag("clip-plane", "Clip away what lies in front of the focal plane.");
    const QCommandLineOption showLight = flag("show-light", "Show the light direction.");
    const QCommandLineOption noAspect =
        flag("no-aspect", "Draw the volume as a cube, not in its physical proportions.");
    const QCommandLineOption noPreview =
        flag("no-preview", "Draw full frames also while the view is dragged or zoomed.");
    const QCommandLineOption layout =
        valued("layout",
               "How the window arranges its views: 3d (the 3D view alone, the default), 3d+3 "
               "(the axial, coronal and sagittal slice views in a column beside it) or four "
               "(four equal views).",
               "NAME");
    const QCommandLineOption sliceView =
        valued("slice-view",
               "With --snapshot: write the slice view VIEW (axial, coronal or sagittal) "
               "instead of the 3D view, through slice INDEX in voxels along its world axis "
               "(from 0; default the middle one), at --size with the volume's proportions kept.",
               "VIEW[:INDEX]");
    const QCommandLineOption gpuMemory = valued(
        "gpu-memory",
        "What a volume may take of the GPU's memory, in MiB (default: three quarters of "
        "what the driver reports, else 2048); a larger one is shown at half or a quarter of its "
        "resolution.",
        "MIB");
    const QCommandLineOption snapshot =
        valued("snapshot",
               "Render one frame of FILE off screen, write it to IMAGE (PNG, or any format "
               "Qt writes, by suffix) and exit.",
               "IMAGE");
    const QCommandLineOption size = valued(
        "size", "Frame size for --snapshot, --benchmark and --movie (default 800x700).", "WxH");
    const QCommandLineOption movie =
        valued("movie",
               "Render a turntable of FILE off screen at full quality, write it to MOVIE (.mp4, "
               ".webm, .gif, or .png for a numbered sequence NAME_0001.png, ...) and exit.",
               "MOVIE");
    const QCommandLineOption turntable = valued(
        "turntable",
        "With --movie: degrees the volume turns about the view's vertical axis over the movie "
        "(default 360; negative: the other way).",
        "DEGREES");
    const QCommandLineOption keyframes =
        valued("keyframes",
               "With --movie: instead of a turntable, a path through the views of VIEWFILES "
               "(at least two, comma-separated or the option repeated; File > Save view "
               "writes them), the turn interpolated by slerp, the rest linearly.",
               "VIEWFILES");
    const QCommandLineOption movieFrames =
        valued("frames", "With --movie: how many frames (default 72).", "N");
    const QCommandLineOption movieFps =
        valued("fps", "With --movie: frames per second (default 25).", "F");
    const QCommandLineOption playSeries =
        flag("play-series", "With --movie: show the frames of a time series one after another, "
                            "one movie frame each unless --frames says otherwise (round again "
                            "from the first); no turn unless --turntable is given.");
    const QCommandLineOption frame = valued(
        "frame", "Of a time series (a 4D NIfTI, NRRD or MetaImage file), show frame N (from 1).",
        "N");
    const QCommandLineOption movieQuality = valued(
        "quality",
        "With --movie: MP4 and WebM quality, 1 (smallest file) to 100 (best; default 75).", "Q");
    const QCommandLineOption benchmark =
        valued("benchmark",
               "Render N frames of FILE off screen, turning it a little each frame, and "
               "print the timings as one line of JSON.",
               "N");

    const QCommandLineOption info =
        flag("info", "Print what Caldrith reads from FILE as one JSON object (format, size, "
                     "voxel type, spacing, data values, notes, DICOM series) and exit; needs no "
                     "display. Exit code 3 when the file cannot be read.");
    const QCommandLineOption series =
        valued("series",
               "Which volume of a DICOM folder to open: its number as --info lists them (from "
               "1) or its Series Instance UID; without it the window asks when there are "
               "several, and --snapshot, --benchmark and --info take the largest.",
               "N|UID");

    const QCommandLineOption viewFile =
        valued("view",
               "Start from the view saved in VIEWFILE (File > Save view); the other view "
               "options given override its settings.",
               "VIEWFILE");
    const QCommandLineOption writeViewFile =
        valued("write-view",
               "Write the view that the other options give to VIEWFILE (JSON, as File > Save "
               "view writes it) and exit; needs no volume. With --snapshot or --benchmark they "
               "run after it.",
               "VIEWFILE");

    const QCommandLineOption preset =
        valued("preset",
               "Colour and opacity from a transfer-function preset (--list-presets names them), "
               "applied to the volume once it is read.",
               "NAME");
    const QCommandLineOption transferFunction =
        valued("tf",
               "Colour and opacity from a transfer-function file (JSON, as File > Save transfer "
               "function writes it).",
               "FILE.json");
    const QCommandLineOption listPresets =
        flag("list-presets", "Print the transfer-function presets, one a line (name, label, "
                             "modality, unit, and the file of a user's), and exit.");
    const QCommandLineOption listFormats =
        flag("list-formats", "Print the volume formats Caldrith reads, one a line with its file "
                             "name suffixes, and exit.");
    const QCommandLineOption verbose =
        flag("verbose", "Print every log message on the console, the OpenGL driver's debug "
                        "messages among them; --snapshot and --benchmark otherwise print only "
                        "warnings and errors (the log file has everything).");

    // parse() only reports, where process() would print and end the program itself. An unknown
    // option or a lacking value is an error even beside --help, since this test comes first.
    if (!parser.parse(arguments))
        return {ParseOutcome::Error, parser.errorText()};
    // From here to --version the first one set wins and returns at once. Values of other options
    // are not looked at yet, so "--help --size abc" still shows the help.
    if (parser.isSet(help))
        return {ParseOutcome::ShowHelp, parser.helpText()};
    if (parser.isSet(listFormats))
        return {ParseOutcome::ListFormats, volumeFormatListing().join(QLatin1Char('\n'))};
    if (parser.isSet(listPresets)) {
        QStringList warnings;
        const QString text = transferpresets::listing(transferpresets::all(&warnings));
        // Warnings about presets go straight to stderr, so the returned text holds nothing but the
        // listing.
        for (const QString &warning : warnings)
            QTextStream(stderr) << "caldrith: " << warning << '\n';
        // Shares the outcome of --list-formats; only the text differs.
        return {ParseOutcome::ListFormats, text};
    }
    if (parser.isSet(version)) {
        return {ParseOutcome::ShowVersion, QCoreApplication::applicationName() + QLatin1Char(' ') +
                                               QCoreApplication::applicationVersion()};
    }

    // Before their values are looked at: either may name what is not there.
    if (parser.isSet(preset) && parser.isSet(transferFunction))
        return {ParseOutcome::Error, tr("--preset and --tf cannot both be given.")};
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return {ParseOutcome::Error, tr("Only one volume file can be opened at a time.")};
    // value(0) gives an empty string when no file is named, and the checks at the end test for
    // just that.
    options.volumeFile = files.value(0);

    // Empty means that all is well so far. Each value parser below must fill it on failure, as
    // nothing else stops the run.
    QString error;
    ViewSettings &view = options.view;
    // Runs parse only for an option that was given, and only while there is no error. The error
    // shown is thus the first in the order of the calls below, not in the order typed. The order
    // also matters where one option looks at what an earlier one has stored, as the three that
    // turn the view do.
    auto take = [&](const QCommandLineOption &option, auto parse) {
        if (!error.isEmpty() || !parser.isSet(option))
            return;
        // value() gives the last one when an option is repeated: "--size 10x10 --size 20x20"
        // yields 20x20. The name passed on is for the error texts.
        parse(option.names().first(), parser.value(option));
    };
    take(distance, [&](const QString &n, const QString &v) {
        view.distance = numberIn(n, v, &viewsetting::distance, error);
    });
    take(rotation, [&](const QString &n, const QString &v) {
        view.rotation = pair(n, v, nullptr, nullptr, error);
    });
    // Must come after --rotation, because it finds the conflict by looking at view.rotation. A
    // part that is not a finite number ends the parsing before anything is stored.
    take(orientation, [&](const QString &n, const QString &v) {
        const QStringList parts = v.split(QLatin1Char(','));
        if (parts.size() != 4) {
            error = tr("--%1: \"%2\" is not four numbers separated by commas").arg(n, v);
            return;
        }
        float q[4];
        for (int i = 0; i < 4; ++i) {
            const std::optional<float> value = numberIn(n, parts[i], nullptr, error);
            if (!value)
                return;
            q[i] = *value;
        }
        // A scratch state tests the quaternion and is then read back, so what is kept is the
        // orientation as ViewState holds it and not the four numbers as typed.
        ViewState check;
        if (view.rotation)
            error = tr("--%1 and --rotation both turn the view; give one").arg(n);
        else if (!check.setOrientation(QQuaternion(q[0], q[1], q[2], q[3])))
            error = tr("--%1: \"%2\" is not an orientation (all four are 0)").arg(n, v);
        else
            view.orientation = check.orientation();
    });
    take(pan, [&](const QString &n, const QString &v) {
        if (const std::optional<QPair<float, float>> xy = pair(n, v, nullptr, nullptr, error))
            view.pan = QVector2D(xy->first, xy->second);
    });
    // Stores its result in view.rotation, the same field that --rotation fills, so it must run
    // after --rotation and --orientation. Run earlier, it would be overwritten by --rotation
    // without a word, and --orientation would blame a --rotation that nobody gave.
    take(standardView, [&](const QString &n, const QString &v) {
        StandardView side;
        if (view.rotation || view.orientation) {
            error = tr("--%1 and --%2 both turn the view; give one")
                        .arg(n, view.rotation ? QStringLiteral("rotation")
                                              : QStringLiteral("orientation"));
        } else if (!standardViewOfName(v, side)) {
            error = tr("--%1: \"%2\" is not anterior, posterior, left, right, superior or "
                       "inferior")
                        .arg(n, v);
        } else {
            // A named side is only a pair of angles from the table; from here on it cannot be told
            // from the same angles given with --rotation.
            const StandardViewRow &row = standardViewRow(side);
            view.rotation = qMakePair(row.xRotation, row.yRotation);
        }
    });
    take(colourMap, [&](const QString &n, const QString &v) {
        // Keeps the name from the table of maps, not the typed text.
        if (const colourmaps::ColourMap *map = colourmaps::ofName(v))
            view.colourMap = QLatin1String(map->name);
        else
            error = tr("--%1: \"%2\" is not a colour map; Caldrith has %3")
                        .arg(n, v, colourmaps::names().join(QStringLiteral(", ")));
    });
    // The curve's own parser does all the checking; its reason is put behind the option's name.
    take(opacity, [&](const QString &n, const QString &v) {
        QString why;
        view.opacity = opacitycurve::parse(v, &why);
        if (!view.opacity)
            error = tr("--%1: %2").arg(n, why);
    });
    take(preset, [&](const QString &n, const QString &v) {
        QStringList warnings;
        const QVector<transferpresets::Preset> presets = transferpresets::all(&warnings);
        if (const transferpresets::Preset *p = transferpresets::find(presets, v)) {
            // The preset is copied, since p points into a list that is gone when this function
            // returns.
            view.preset = *p;
            return;
        }
        QStringList names;
        for (const transferpresets::Preset &p : presets)
            names << p.name;
        error = tr("--%1: \"%2\" is not a preset; there are %3")
                    .arg(n, v, names.join(QStringLiteral(", ")));
    });
    // Fills the same field as --preset. The two were refused together above, so neither can
    // overwrite the other, and later checks on view.preset cover both.
    take(transferFunction, [&](const QString &n, const QString &v) {
        QString why;
        view.preset = transferpresets::read(v, &why);
        if (!view.preset)
            error = tr("--%1: %2").arg(n, why);
    });
    // Only the count and the numbers are checked here; order and range are left to
    // CropBox::fromLimits, which gives the reason when it refuses. For "0,1,0,1,0.5,1" the fifth
    // number, 0.5, is where the depth begins.
    take(crop, [&](const QString &n, const QString &v) {
        const QStringList parts = v.split(QLatin1Char(','));
        if (parts.size() != 6) {
            error = tr("--%1: \"%2\" is not six numbers separated by commas").arg(n, v);
            return;
        }
        std::array<double, 6> limits{};
        for (int i = 0; i < 6; ++i) {
            const std::optional<float> value = numberIn(n, parts[i], nullptr, error);
            if (!value)
                return;
            limits[size_t(i)] = double(*value);
        }
        QString why;
        view.crop = CropBox::fromLimits(limits, &why);
        if (!view.crop)
            error = tr("--%1: %2").arg(n, why);
    });
    take(light, [&](const QString &n, const QString &v) {
        // Only the second number, the elevation, has a range; the null leaves the azimuth free.
        view.light = pair(n, v, nullptr, &viewsetting::lightAngle, error);
    });
    take(sliceSpacing, [&](const QString &n, const QString &v) {
        view.sliceSpacing = numberIn(n, v, &viewsetting::sliceSpacing, error);
    });
    take(window, [&](const QString &n, const QString &v) {
        view.window = pair(n, v, &viewsetting::windowLimit, &viewsetting::windowLimit, error);
        // Equal limits pass. For "0.6,0.4" the error is set while view.window stays filled, so a
        // filled field is no proof of success; only an empty error is.
        if (view.window && view.window->first > view.window->second) {
            error = tr("--%1: the lower limit %2 is above the upper limit %3")
                        .arg(n)
                        .arg(double(view.window->first))
                        .arg(double(view.window->second));
        }
    });
    // No range applies, as the limits are in the volume's own units and no volume has been read
    // yet. Just their order can be checked.
    take(windowValues, [&](const QString &n, const QString &v) {
        if (const auto values = pair(n, v, nullptr, nullptr, error)) {
            view.windowValues = qMakePair(double(values->first), double(values->second));
            if (values->first > values->second) {
                error = tr("--%1: the lower limit %2 is above the upper limit %3")
                            .arg(n)
                            .arg(double(values->first))
                            .arg(double(values->second));
            }
        }
    });
    take(focalPlane, [&](const QString &n, const QString &v) {
        view.focalPlane = numberIn(n, v, &viewsetting::focalPlane, error);
    });
    take(blur, [&](const QString &n, const QString &v) {
        view.blur = numberIn(n, v, &viewsetting::blurAmount, error);
    });
    take(sigma, [&](const QString &n, const QString &v) {
        view.sigma = numberIn(n, v, &viewsetting::gaussianSigma, error);
    });
    take(layout, [&](const QString &n, const QString &v) {
        viewsetting::Layout value;
        if (viewsetting::layoutOfName(v, value))
            view.layout = value;
        else
            error = tr("--%1: \"%2\" is not a layout; use 3d, 3d+3 or four").arg(n, v);
    });
    take(sliceView, [&](const QString &n, const QString &v) {
        // Without a colon this is -1, and left(-1) returns the whole text. For "axial:12" it is 5:
        // the name is "axial" and the index text "12". With "axial:" the index text is empty and
        // fails as not a whole number.
        const int colon = v.indexOf(QLatin1Char(':'));
        const std::optional<sliceview::Plane> plane = sliceview::planeOfName(v.left(colon));
        if (!plane) {
            error = tr("--%1: \"%2\" is not a slice view; use axial, coronal or sagittal, "
                       "with :INDEX for a slice")
                        .arg(n, v.left(colon));
            return;
        }
        options.sliceView = plane;
        if (colon >= 0) {
            // The number of slices is not known before the volume is read, so the upper bound is
            // just the largest int. Without an index, options.sliceIndex stays as it was.
            if (const std::optional<int> index =
                    integerIn(n, v.mid(colon + 1), 0, std::numeric_limits<int>::max(), error))
                options.sliceIndex = *index;
        }
    });
    // An empty name has to be refused here, because the checks below take an empty snapshotFile to
    // mean that the option was not given.
    take(snapshot, [&](const QString &n, const QString &v) {
        if (v.isEmpty())
            error = tr("--%1: the image file name is empty").arg(n);
        options.snapshotFile = v;
    });
    take(size, [&](const QString &n, const QString &v) {
        // Lower case first, so that "800X700" works as well. Anything but exactly one x is
        // refused.
        const QStringList parts = v.toLower().split(QLatin1Char('x'));
        if (parts.size() != 2) {
            error = tr("--%1: \"%2\" is not WIDTHxHEIGHT").arg(n, v);
            return;
        }
        const std::optional<int> w = integerIn(n, parts[0], 1, largestImageSide, error);
        // The height is read only after a good width, so that an error about the width is not
        // replaced. The size is set as a whole or not at all.
        const std::optional<int> h =
            w ? integerIn(n, parts[1], 1, largestImageSide, error) : std::nullopt;
        if (w && h)
            options.size = QSize(*w, *h);
    });
    // Both options take a file name under the same rule, so each is paired with the field it
    // fills.
    for (const auto &[option, file] : {std::pair(&viewFile, &options.viewFile),
                                       std::pair(&writeViewFile, &options.writeViewFile)}) {
        // The init-capture "file = file" is needed because file is a structured binding, which a
        // lambda cannot capture by default before C++20. It copies the pointer, so the write still
        // reaches options.
        take(*option, [&, file = file](const QString &n, const QString &v) {
            if (v.isEmpty())
                error = tr("--%1: the view file name is empty").arg(n);
            *file = v;
        });
    }
    // The upper bound is 16777216 MiB, which is 16 TiB. In bytes that is 2 to the power of 44, too
    // much for 32 bits.
    take(gpuMemory, [&](const QString &n, const QString &v) {
        if (const std::optional<int> mib = integerIn(n, v, 1, 16 * 1024 * 1024, error))
            options.gpuMemoryMiB = *mib;
    });
    // At least 1, since a count above 0 is what marks a benchmark as asked for in the checks
    // below.
    take(benchmark, [&](const QString &n, const QString &v) {
        if (const std::optional<int> frames = integerIn(n, v, 1, 100000, error))
            options.benchmarkFrames = *frames;
    });
    // The format follows from the file name, so one that cannot be written is refused now and not
    // after the frames are rendered.
    take(movie, [&](const QString &n, const QString &v) {
        if (v.isEmpty())
            error = tr("--%1: the movie file name is empty").arg(n);
        else if (!MovieWriter::formatOf(v))
            error = tr("--%1: %2").arg(n, MovieWriter::unknownFormatText(v));
        options.movieFile = v;
    });
    take(turntable, [&](const QString &n, const QString &v) {
        bool ok = false;
        const double degrees = v.toDouble(&ok);
        if (!ok || !std::isfinite(degrees) || std::abs(degrees) > 36000.0)
            error = tr("--%1: \"%2\" is not a number of degrees from -36000 to 36000").arg(n, v);
        else
            options.turntableDegrees = degrees;
    });
    // Does not go through take(), which sees only the last value of a repeated option, while here
    // all of them count. "--keyframes a,b --keyframes c" gives a, b and c in this order; the empty
    // part in "a,,b" is dropped.
    for (const QString &list : parser.values(keyframes)) {
        for (const QString &file : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            options.keyframeFiles << file.trimmed();
    }
    take(movieFrames, [&](const QString &n, const QString &v) {
        if (const std::optional<int> frames = integerIn(n, v, 1, 100000, error))
            options.movieFrames = *frames;
    });
    // The user counts from 1, the program from 0: "--frame 1" stores 0.
    take(frame, [&](const QString &n, const QString &v) {
        if (const std::optional<int> number = integerIn(n, v, 1, 1 << 30, error))
            options.frame = *number - 1;
    });
    take(movieQuality, [&](const QString &n, const QString &v) {
        if (const std::optional<int> quality = integerIn(n, v, 1, 100, error))
            options.movieQuality = *quality;
    });
    take(movieFps, [&](const QString &n, const QString &v) {
        bool ok = false;
        const double fps = v.toDouble(&ok);
        // Written as !(fps > 0.0) so that "nan" fails too, as every comparison with it is false;
        // "inf" fails on the upper bound. Fractions such as 23.976 are allowed.
        if (!ok || !(fps > 0.0) || fps > 1000.0)
            error = tr("--%1: \"%2\" is not a frame rate above 0 and at most 1000").arg(n, v);
        else
            options.movieFps = fps;
    });
    // Errors in single values end here. What follows may take the values as well formed and looks
    // only at how the options go together.
    if (!error.isEmpty())
        return {ParseOutcome::Error, error};

    // A flag that is not given stores false, so these fields are overwritten in either case,
    // unlike the settings above, which stay untouched when their option is left out.
    view.orthographic = parser.isSet(orthographic);
    view.noDepthOfField = parser.isSet(noDof);
    view.noSmoothing = parser.isSet(noSmoothing);
    view.noBoundingBox = parser.isSet(noBoundingBox);
    view.clipPlane = parser.isSet(clipPlane);
    view.noOrientationLabels = parser.isSet(noOrientationLabels);
    view.noOrientationMarker = parser.isSet(noOrientationMarker);
    view.showLight = parser.isSet(showLight);
    view.noAspect = parser.isSet(noAspect);
    view.noPreview = parser.isSet(noPreview);
    options.verbose = parser.isSet(verbose);
    options.info = parser.isSet(info);
    // Kept as text, since it may be a number or a UID. It is empty when the option is left out, so
    // a blank value is an error; it could not be told from no option at all.
    options.series = parser.value(series).trimmed();
    if (parser.isSet(series) && options.series.isEmpty())
        return {ParseOutcome::Error, tr("--series: no series is named.")};
    if (options.info && options.headless())
        return {ParseOutcome::Error,
                tr("--info cannot be combined with --snapshot or --benchmark.")};
    if (!options.movieFile.isEmpty() &&
        (!options.snapshotFile.isEmpty() || options.benchmarkFrames > 0))
        return {ParseOutcome::Error,
                tr("--movie cannot be combined with --snapshot or --benchmark.")};
    // Counts the files after splitting, so two options with one file each are enough, and a value
    // of nothing but commas is refused.
    if (parser.isSet(keyframes) && options.keyframeFiles.size() < 2)
        return {ParseOutcome::Error, tr("--keyframes needs at least two view files.")};
    if (parser.isSet(keyframes) && parser.isSet(turntable))
        return {ParseOutcome::Error, tr("--keyframes and --turntable cannot both be given.")};
    options.playSeries = parser.isSet(playSeries);
    // Playing a series replaces the usual full turn, so the turn becomes 0 unless one was asked
    // for.
    if (options.playSeries && !parser.isSet(turntable))
        options.turntableDegrees = 0.0;
    // 0 stands for a length taken from the series, one movie frame for each of its frames. It
    // cannot be mistaken for a typed value, because --frames starts at 1.
    if (options.playSeries && !parser.isSet(movieFrames))
        options.movieFrames = 0;
    // The first of these that is set without --movie is named in the error. It asks the parser,
    // not the fields, because a field may hold a default. --size is not among them, as --snapshot
    // and --benchmark use it too.
    for (const QCommandLineOption *option :
         {&turntable, &keyframes, &movieFrames, &movieFps, &movieQuality, &playSeries}) {
        if (parser.isSet(*option) && options.movieFile.isEmpty())
            return {ParseOutcome::Error,
                    tr("--%1 applies only to --movie.").arg(option->names().constFirst())};
    }
    if (options.info && options.volumeFile.isEmpty())
        return {ParseOutcome::Error, tr("--info needs a volume file to describe.")};

    // A preset is applied only once a volume is read, which does not happen when the run just
    // writes a view file. Together with an off-screen run there is a volume, so the combination is
    // allowed.
    if (view.preset && !options.writeViewFile.isEmpty() && !options.headless()) {
        return {ParseOutcome::Error,
                tr("--preset and --tf need a volume; a view file keeps the window and curve as "
                   "--window and --opacity give them.")};
    }
    // Asks the parser whether both were typed, as they fill separate fields and neither value
    // would show the conflict.
    if (parser.isSet(window) && parser.isSet(windowValues))
        return {ParseOutcome::Error, tr("--window and --window-values cannot both be given.")};
    // The same rule as for presets: limits in data units mean nothing for a view file until a
    // volume gives the scale.
    if (!options.writeViewFile.isEmpty() && view.windowValues && !options.headless()) {
        return {ParseOutcome::Error,
                tr("--window-values needs a volume; a view file keeps the window as --window "
                   "gives it.")};
    }
    if (options.info && (!options.viewFile.isEmpty() || !options.writeViewFile.isEmpty()))
        return {ParseOutcome::Error, tr("--info cannot be combined with --view or --write-view.")};
    if (options.sliceView && options.snapshotFile.isEmpty())
        return {ParseOutcome::Error, tr("--slice-view applies only to --snapshot.")};
    // Tests the parser, since options.size alone does not tell whether a size was typed.
    if (parser.isSet(size) && !options.headless())
        return {ParseOutcome::Error,
                tr("--size applies only to --snapshot, --benchmark and --movie.")};
    // Comes last, so options that do not go together are reported before a missing file is. A
    // window run needs no file; --info has its own check above.
    if (options.headless() && options.volumeFile.isEmpty()) {
        return {ParseOutcome::Error,
                tr("--snapshot, --benchmark and --movie need a volume file to render.")};
    }
    return {ParseOutcome::Run, QString()};
}

// Builds the view to start with in three layers: the defaults of ViewState, then the view file if
// one is named, then the settings from the command line. Returns nothing, with error filled by the
// reader, when the file cannot be read; warnings may come with a good result too.
std::optional<ViewState> startingView(const LaunchOptions &options, QStringList &warnings,
                                      QString &error)
{
    ViewState state;
    if (!options.viewFile.isEmpty()) {
        const std::optional<ViewState> read =
            viewfile::read(options.viewFile, state, &warnings, &error);
        if (!read)
            return std::nullopt;
        state = *read;
    }
    // Must come after the file is read, so that typed options win: with a file that holds one
    // distance and --distance 2 beside it, the view starts at 2.
    applyViewSettings(options.view, state);
    return state;
}

// Tells which settings were asked for at launch. A view file counts for both, as it brings a whole
// view with it.
KeptSettings keptSettings(const LaunchOptions &options)
{
    const ViewSettings &v = options.view;
    const bool viewFile = !options.viewFile.isEmpty();
    KeptSettings kept;
    // Presence counts here, not the value: an option given with its default value still sets the
    // flag. "--opacity 0:0,1:1" alone makes function true and leaves sliceSpacing false.
    kept.function = v.window || v.opacity || v.colourMap || viewFile;
    kept.sliceSpacing = v.sliceSpacing || viewFile;
    return kept;
}

// Compares the raw words, so it can be called before there is an application object or a parsed
// command line. It decides nothing else; the full parse still does the checking.
bool asksForInfo(int argc, char *argv[])
{
    // Starts at 1 to pass over the program's name.
    for (int i = 1; i < argc; ++i) {
        // After "--" all that follows is a file name, so in "-- --info" the second word is a file
        // and not the option.
        if (qstrcmp(argv[i], "--") == 0)
            return false;
        if (qstrcmp(argv[i], "--info") == 0 || qstrcmp(argv[i], "-info") == 0)
            return true;
    }
    return false;
}
