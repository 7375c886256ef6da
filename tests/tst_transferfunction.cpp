// Transfer functions: coloured curves, histograms, presets in data units and
// their files, and the pictures CT presets give.
#include "common/gltestcontext.h"
#include "common/volumefixture.h"
#include "renderer/transferpresets.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "volume/histogram.h"
#include "window/offscreenrenderer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using transferpresets::Preset;
using transferpresets::Unit;

namespace {

// The mapping reads as value = offset + intensity * scale: intensity 0 is -1024, intensity 1 is
// -1024 + 65535 = 64511, and 0 HU lies at 1024 / 65535, about 0.0156. The preset tests share this
// one mapping, so a change here moves the numbers that presetOnAVolume_data works out by hand.
ValueMapping hu16()
{
    // 16-bit intensities standing for -1024 to 64511 HU, as a CT's are.
    ValueMapping m;
    m.offset = -1024.0;
    m.scale = 65535.0;
    m.unit = QStringLiteral("HU");
    return m;
}

// Both arguments are pasted in as raw JSON: points is a whole array and unit brings its own
// quotes, as the default shows. Rows that need a name, a colormap or another version spell out the
// whole object instead.
QByteArray presetJson(const QByteArray &points, const QByteArray &unit = "\"HU\"")
{
    return "{\"version\": 1, \"unit\": " + unit + ", \"points\": " + points + "}";
}

// The pixels of a picture that are not its background (its corner's).
QVector<QPoint> covered(const QImage &image)
{
    // The corner has to be empty for this to work: a picture drawn right into its corner would
    // give the wrong set of pixels. The comparison is exact, so a pixel one level away from the
    // background counts as covered.
    const QRgb background = image.pixel(0, 0);
    QVector<QPoint> points;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                points << QPoint(x, y);
        }
    }
    return points;
}

} // namespace

// Qt Test runs these slots in the order declared; a slot ending in _data fills the table for the
// test of the same name, which then runs once a row. The tests share the folder m_dir and the
// user's preset folder, so those that put files into the latter empty it again at their end.
class tst_TransferFunction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void colouredCurves();
    void cutKeepsTheFunction_data();
    void cutKeepsTheFunction();
    void histogramAndDefaultWindow_data();
    void histogramAndDefaultWindow();
    void shippedPresetsAreValid();
    void malformedPresetsAreRefused_data();
    void malformedPresetsAreRefused();
    void presetFilesRoundTrip();
    void hostilePresetFiles_data();
    void hostilePresetFiles();
    void presetOnAVolume_data();
    void presetOnAVolume();
    void functionBackToPresetAndBack();
    void userPresetsJoinTheList();
    void ctPresetsShowBoneOrSoftTissue();

private:
    // Lives as long as the test object and takes its files with it when it goes. File names in it
    // differ from test to test, since nothing is cleared in between.
    QTemporaryDir m_dir;
};

void tst_TransferFunction::initTestCase()
{
    // The order matters: test mode moves the writable locations of QStandardPaths to places of the
    // tests' own, and the preset folder is emptied after that. Left-over files of an earlier run
    // would otherwise join the list whose length hostilePresetFiles compares with the shipped one.
    QStandardPaths::setTestModeEnabled(true);
    QDir(transferpresets::userFolder()).removeRecursively();
    QVERIFY(m_dir.isValid());
}

void tst_TransferFunction::colouredCurves()
{
    // A point is a position across the window, an opacity and a colour. Position 0.25 is halfway
    // from red to blue, so red and blue are both 127.5, which rounds to 128. A position before the
    // first point takes that point's colour.
    const opacitycurve::Curve curve{{0.0, 0.0, QColor(255, 0, 0)},
                                    {0.5, 0.5, QColor(0, 0, 255)},
                                    {1.0, 1.0, QColor(0, 0, 255)}};
    QVERIFY(opacitycurve::isValid(curve));
    QVERIFY(opacitycurve::isColoured(curve));
    QCOMPARE(opacitycurve::colourAt(curve, 0.25f).rgb(), QColor(128, 0, 128).rgb());
    QCOMPARE(opacitycurve::colourAt(curve, -1.0f).rgb(), QColor(255, 0, 0).rgb());
    // The table runs across the window as the opacity's does.
    const QVector<float> table = opacitycurve::colourTable(curve, 5);
    // Five entries of four floats (red, green, blue, alpha) make 20. Entry i stands for position i
    // / 4, so floats 4 to 7 are the colour at 0.25, with alpha fixed at 1.
    QCOMPARE(table.size(), 20);
    QCOMPARE(table.mid(4, 4), (QVector<float>{0.5f, 0.0f, 0.5f, 1.0f}));
    // Colours on some points only are no curve.
    opacitycurve::Curve partly = curve;
    // A default QColor is invalid, which is how a point without a colour is told. Either all
    // points have a colour or none has: taking it from the middle one alone makes the curve
    // invalid.
    partly[1].colour = QColor();
    QVERIFY(!opacitycurve::isValid(partly));
    QVERIFY(!opacitycurve::isColoured(opacitycurve::uncoloured(curve)));
    // Text and view state keep the colours.
    const QString text = opacitycurve::text(curve);
    // The form is position:opacity:#rrggbb with commas between the points. Parsing it has to give
    // back an equal curve, so this text can stand in for the curve on a command line.
    QCOMPARE(text, QStringLiteral("0:0:#ff0000,0.5:0.5:#0000ff,1:1:#0000ff"));
    QCOMPARE(opacitycurve::parse(text, nullptr), std::optional<opacitycurve::Curve>(curve));
    ViewState state;
    QVERIFY(state.setOpacity(curve));
    QStringList warnings;
    // The default ViewState is what fields absent from the JSON would be taken from. The curve
    // comes back equal only if it was really written and read, because it is not the default one.
    const auto back = viewfile::fromJson(viewfile::toJson(state), ViewState(), &warnings, nullptr);
    QVERIFY(back);
    QCOMPARE(back->opacity(), curve);
    QVERIFY(warnings.isEmpty());
}

void tst_TransferFunction::cutKeepsTheFunction_data()
{
    // Both ends are positions on the whole curve, whose middle point lies at 0.5. The rows cover a
    // cut inside one segment, one with the point in its interior and one that begins exactly on
    // it.
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::newRow("the lower part") << 0.0 << 0.4;
    QTest::newRow("the middle, across a point") << 0.2 << 0.8;
    QTest::newRow("the upper part, from a point") << 0.5 << 1.0;
}

void tst_TransferFunction::cutKeepsTheFunction()
{
    QFETCH(double, from);
    QFETCH(double, to);
    const opacitycurve::Curve curve{{0.0, 0.0, QColor(0, 0, 0)},
                                    {0.5, 0.8, QColor(255, 128, 0)},
                                    {1.0, 0.2, QColor(255, 255, 255)}};
    // The part is stretched to run from 0 to 1 again. Cut from 0.2 to 0.8, its start has the
    // opacity the whole curve has at 0.2, which is 0.8 * 0.2 / 0.5 = 0.32, and its middle falls on
    // the old point at 0.5 with 0.8.
    const opacitycurve::Curve part = opacitycurve::cut(curve, from, to);
    QVERIFY(opacitycurve::isValid(part));
    // The 21 samples include both ends. For a cut from 0.2 to 0.8, q = 0.25 is compared with
    // position 0.2 + 0.25 * 0.6 = 0.35 on the whole curve.
    for (int i = 0; i <= 20; ++i) {
        const double q = i / 20.0;
        const float p = float(from + q * (to - from));
        QVERIFY(qAbs(opacitycurve::opacityAt(part, float(q)) - opacitycurve::opacityAt(curve, p)) <
                1e-5f);
        const QColor a = opacitycurve::colourAt(part, float(q));
        const QColor b = opacitycurve::colourAt(curve, p);
        // One level of difference is allowed in a channel, since the two colours are interpolated
        // between different end points and then rounded to 8 bits.
        QVERIFY(qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 &&
                qAbs(a.blue() - b.blue()) <= 1);
    }
}

void tst_TransferFunction::histogramAndDefaultWindow_data()
{
    QTest::addColumn<QByteArray>("voxels");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // 8-bit: 100 voxels of background (0) are left out; of the 198 others,
    // one at 10 and one at 250 lie beyond the 1st and 99th percentiles.
    QByteArray spread(100, 0);
    spread += char(10);
    for (int v = 50; v < 148; ++v)
        spread += QByteArray(2, char(v));
    spread += char(250);
    QTest::newRow("background left out, 1st to 99th percentile")
        << spread << 50.0 / 256.0 << 148.0 / 256.0;
    // Noisy air (0 to 20) outnumbering the object (100 to 199): all of it
    // background, as Otsu's threshold splits them.
    QByteArray scanned;
    for (int i = 0; i < 600; ++i)
        scanned += char(i % 21);
    for (int v = 100; v < 200; ++v)
        scanned += QByteArray(2, char(v));
    QTest::newRow("noisy air around an object") << scanned << 100.0 / 256.0 << 199.0 / 256.0;
    // With only the two extreme values, or with a single value, there is no spread to fit a window
    // to, so the window stays at 0 to 1. The row after this one covers the single value.
    QTest::newRow("a mask: the whole range")
        << QByteArray(10, 0) + QByteArray(10, char(255)) << 0.0 << 1.0;
    QTest::newRow("constant") << QByteArray(10, char(7)) << 0.0 << 1.0;
}

void tst_TransferFunction::histogramAndDefaultWindow()
{
    QFETCH(QByteArray, voxels);
    // Only the voxel type is filled in; the histogram of 8-bit data needs nothing else here, and
    // the number of voxels comes from the bytes. All other fields are zero or empty through the
    // braces.
    VolumeMetaData m{};
    m.type = UCHAR;
    const histogram::Counts counts = histogram::of(m, voxels);
    QCOMPARE(counts.size(), 256);
    // The background is counted too; it is percentileWindow that leaves it out. The start value is
    // a quint64 because std::accumulate adds in the type of that argument.
    QCOMPARE(std::accumulate(counts.begin(), counts.end(), quint64(0)), quint64(voxels.size()));
    const auto window = histogram::percentileWindow(counts);
    QVERIFY(window);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QCOMPARE(window->first, lower);
    QCOMPARE(window->second, upper);
    // A histogram without a single voxel has no percentiles, so there is no window at all rather
    // than the full one.
    QVERIFY(!histogram::percentileWindow(histogram::Counts(256, 0)));
}

void tst_TransferFunction::shippedPresetsAreValid()
{
    const QVector<Preset> presets = transferpresets::shipped();
    QStringList names;
    for (const Preset &p : presets)
        names << p.name;
    // The order is part of the comparison: a new preset has to be added here at its place in the
    // list.
    QCOMPARE(names, (QStringList{"ct-angio", "ct-bone", "ct-lung", "ct-muscle", "ct-soft-tissue",
                                 "mr-angio", "mr-default", "mr-t1-brain", "band", "ramp"}));
    // A volume counts as CT by its HU values, without a modality set, while MR goes by the
    // modality. The third has neither and stands for data of unknown origin.
    VolumeMetaData ct{};
    ct.values = hu16();
    VolumeMetaData mr{};
    mr.modality = QStringLiteral("MR");
    mr.values.scale = 255.0;
    VolumeMetaData plain{};
    plain.values.scale = 255.0;
    for (const Preset &p : presets) {
        QVERIFY2(!p.label.isEmpty(), qPrintable(p.name));
        // A preset is tried on a volume of its own modality. Presets for neither CT nor MR, such
        // as band and ramp, go to the plain volume, so they have to work without a unit.
        const VolumeMetaData &volume = p.modality == QLatin1String("CT")   ? ct
                                       : p.modality == QLatin1String("MR") ? mr
                                                                           : plain;
        QVERIFY2(transferpresets::fits(p, volume), qPrintable(p.name));
        QString why;
        QVERIFY2(transferpresets::toFunction(p, volume.values, {0.1, 0.9}, &why),
                 qPrintable(p.name + QLatin1String(": ") + why));
    }
    QCOMPARE(transferpresets::defaultName(ct), QStringLiteral("ct-bone"));
    QCOMPARE(transferpresets::defaultName(mr), QStringLiteral("mr-default"));
    QCOMPARE(transferpresets::defaultName(plain), QStringLiteral("ramp"));
    // The reverse case: a preset in HU does not fit a volume whose values have no unit. The
    // pointer from find is dereferenced at once, so the name has to be in the list.
    QVERIFY(!transferpresets::fits(*transferpresets::find(presets, "ct-bone"), plain));
}

void tst_TransferFunction::malformedPresetsAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");
    // The shortest list of points that is accepted. Rows whose fault lies elsewhere use it, so
    // that the points cannot be the reason for the refusal.
    const QByteArray two = "[{\"value\": 0, \"opacity\": 0}, {\"value\": 1, \"opacity\": 1}]";
    QTest::newRow("not JSON") << QByteArray("{\"version\": 1,") << "it is not JSON";
    QTest::newRow("an array") << QByteArray("[]") << "it holds no JSON object";
    QTest::newRow("no version") << QByteArray("{\"unit\": \"HU\", \"points\": " + two + "}")
                                << "it has no \"version\" (1)";
    QTest::newRow("a newer version")
        << QByteArray("{\"version\": 2, \"unit\": \"HU\", \"points\": " + two + "}")
        << "it is of version 2; this program reads version 1";
    QTest::newRow("unknown unit") << presetJson(two, "\"mm\"")
                                  << "its \"unit\" is not \"HU\", \"value\" or \"window\"";
    QTest::newRow("one point") << presetJson("[{\"value\": 0, \"opacity\": 0}]")
                               << "its \"points\" are not a list of 2 to 256 points";
    // Messages count the points from 1, so the second entry of the array is point 2.
    QTest::newRow("opacity above 1")
        << presetJson("[{\"value\": 0, \"opacity\": 0}, {\"value\": 1, \"opacity\": 2}]")
        << "point 2's opacity is not from 0 to 1";
    QTest::newRow("values going back")
        << presetJson("[{\"value\": 5, \"opacity\": 0}, {\"value\": 1, \"opacity\": 1}]")
        << "point 2's value is below the one before it";
    // Two equal values in a row are not refused as going back, which leaves room for a sudden step
    // in opacity. Here they are also the first and the last value, and a function of zero width is
    // refused for that.
    QTest::newRow("no range")
        << presetJson("[{\"value\": 5, \"opacity\": 0}, {\"value\": 5, \"opacity\": 1}]")
        << "the last point's value is not above the first's";
    QTest::newRow("value not a number")
        << presetJson("[{\"value\": \"5\", \"opacity\": 0}, {\"value\": 6, \"opacity\": 1}]")
        << "point 1 has no \"value\" and \"opacity\" numbers";
    QTest::newRow("colour on one point")
        << presetJson("[{\"value\": 0, \"opacity\": 0, \"colour\": \"#ffffff\"}, "
                      "{\"value\": 1, \"opacity\": 1}]")
        << "some points have a colour and others not";
    // QColor would understand the word red, so this row holds the reader to the hexadecimal form.
    QTest::newRow("colour by name")
        << presetJson("[{\"value\": 0, \"opacity\": 0, \"colour\": \"red\"}, "
                      "{\"value\": 1, \"opacity\": 1, \"colour\": \"red\"}]")
        << "point 1's colour is not \"#rrggbb\"";
    QTest::newRow("unknown colour map")
        << QByteArray("{\"version\": 1, \"unit\": \"HU\", \"colormap\": \"rainbow\", \"points\": " +
                      two + "}")
        << "its \"colormap\" is not one of grey, bone, hot, viridis, magma, cool-warm, diverging";
    QTest::newRow("name with a path")
        << QByteArray("{\"version\": 1, \"name\": \"../x\", \"unit\": \"HU\", \"points\": " + two +
                      "}")
        << "its \"name\" is not made of lower-case letters, digits and '-'";
}

void tst_TransferFunction::malformedPresetsAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    QString why;
    QVERIFY(!transferpresets::parse(json, &why));
    // Only the beginning is compared: the message may go on with details, such as where the JSON
    // parser stopped.
    QVERIFY2(why.startsWith(reason), qPrintable(why));
    // A file says which file, and why.
    const QString file = m_dir.filePath(QStringLiteral("bad.json"));
    // The same file is written again for each row, so it is truncated first; the end of a longer
    // row would otherwise stay behind a shorter one. It is closed before reading, as QFile buffers
    // what is written.
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(json);
    out.close();
    QVERIFY(!transferpresets::read(file, &why));
    QVERIFY2(why.startsWith(file + QStringLiteral(" is not a transfer function Caldrith reads: ") +
                            reason),
             qPrintable(why));
}

void tst_TransferFunction::presetFilesRoundTrip()
{
    // Each shipped preset is written and read back as a file, and the whole preset is compared,
    // not just its points. A field that toJson leaves out or parse drops would show here.
    for (const Preset &shipped : transferpresets::shipped()) {
        const QString file = m_dir.filePath(shipped.name + QStringLiteral(".json"));
        QString why;
        QVERIFY2(transferpresets::write(file, shipped, &why), qPrintable(why));
        const std::optional<Preset> back = transferpresets::read(file, &why);
        QVERIFY2(back, qPrintable(why));
        QCOMPARE(*back, shipped);
    }
    // Larger than any preset: refused before it is parsed.
    const QString big = m_dir.filePath(QStringLiteral("big.json"));
    QFile out(big);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // One byte over the limit, and nothing but spaces. Had the parser seen it, the reason would be
    // that it is not JSON; the message about the size shows that the size was looked at first.
    out.write(QByteArray(int(transferpresets::maxFileBytes) + 1, ' '));
    out.close();
    QString why;
    QVERIFY(!transferpresets::read(big, &why));
    QVERIFY2(why.endsWith(QStringLiteral("it is larger than 1 MiB")), qPrintable(why));
}

void tst_TransferFunction::hostilePresetFiles_data()
{
    QTest::addColumn<QString>("kind"); // "file", "pipe" or "folder"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a pipe nobody writes to")
        << "pipe" << QByteArray() << "hostile.json is a pipe, not a regular file";
    QTest::newRow("a folder") << "folder" << QByteArray()
                              << "hostile.json is a directory, not a regular file";
    // The length is given because the bytes end in zeros: without it QByteArray would stop at the
    // first zero and keep 8 of the 11 bytes.
    QTest::newRow("binary") << "file" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11)
                            << "it is not JSON";
    // A million bytes is less than the limit of 1 MiB (1048576), so this file gets past the size
    // check and reaches the parser, which has to give up on the depth without exhausting the
    // stack.
    QTest::newRow("nested a million deep")
        << "file" << QByteArray(1000000, '[') << "it is not JSON";
    QTest::newRow("empty") << "file" << QByteArray() << "it is not JSON";
}

void tst_TransferFunction::hostilePresetFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    // A folder for this row alone, since the three kinds share one name and a pipe or folder
    // cannot be written over as a file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.json"));
    if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        // The file is closed, and so written out, when it leaves this block, before anything reads
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Refused with why, at once (a pipe is never opened to wait for a writer).
    QString why;
    QVERIFY(!transferpresets::read(path, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    // In the user's folder it is left out of the list, the rest stays.
    const QString folder = transferpresets::userFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::rename(path, folder + QStringLiteral("/hostile.json")));
    QStringList warnings;
    // Equal lengths mean that the bad entry was skipped and that no shipped preset was lost with
    // it. This counts on the user's folder holding nothing else, which is why it is removed again
    // at the end of the row.
    QCOMPARE(transferpresets::all(&warnings).size(), transferpresets::shipped().size());
    QDir(folder).removeRecursively();
}

void tst_TransferFunction::presetOnAVolume_data()
{
    QTest::addColumn<QByteArray>("points");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<double>("value");   // a data value
    QTest::addColumn<double>("opacity"); // the function's opacity there
    // A triangle 200 HU wide: -50 is halfway up its rising side, so 0.5. Beyond either end the
    // opacity is that of the nearest end point, here 0.
    const QByteArray band = "[{\"value\": -100, \"opacity\": 0}, {\"value\": 0, \"opacity\": 1}, "
                            "{\"value\": 100, \"opacity\": 0}]";
    QTest::newRow("below the band") << band << QByteArray("\"HU\"") << -500.0 << 0.0;
    QTest::newRow("halfway up") << band << QByteArray("\"HU\"") << -50.0 << 0.5;
    QTest::newRow("the top") << band << QByteArray("\"HU\"") << 0.0 << 1.0;
    QTest::newRow("above the band") << band << QByteArray("\"HU\"") << 3000.0 << 0.0;
    // Values below the volume's lowest: cut off, the rest the same.
    const QByteArray wide =
        "[{\"value\": -3000, \"opacity\": 0}, {\"value\": 1000, \"opacity\": 1}]";
    // The line rises over 4000 from -3000 to 1000, so 0 has 3000 / 4000 = 0.75. At the volume's
    // lowest value, -1024, it is 1976 / 4000 = 0.494: the curve has to start there with that
    // opacity, not with 0.
    QTest::newRow("beyond the volume's range, inside it")
        << wide << QByteArray("\"value\"") << 0.0 << 0.75;
    QTest::newRow("beyond the volume's range, at its lowest")
        << wide << QByteArray("\"value\"") << -1024.0 << 0.494;
    // Entirely above every value of the volume.
    const QByteArray above =
        "[{\"value\": 70000, \"opacity\": 0.3}, {\"value\": 80000, \"opacity\": 1}]";
    // The volume ends at 64511, below the first point at 70000, so all of it gets the first
    // point's opacity, 0.3.
    QTest::newRow("above the volume") << above << QByteArray("\"value\"") << 0.0 << 0.3;
}

void tst_TransferFunction::presetOnAVolume()
{
    QFETCH(QByteArray, points);
    QFETCH(QByteArray, unit);
    QFETCH(double, value);
    QFETCH(double, opacity);
    QString why;
    const std::optional<Preset> preset = transferpresets::parse(presetJson(points, unit), &why);
    QVERIFY2(preset, qPrintable(why));
    const ValueMapping values = hu16();
    const auto f = transferpresets::toFunction(*preset, values, {0.0, 1.0}, &why);
    QVERIFY2(f, qPrintable(why));
    QVERIFY(opacitycurve::isValid(f->curve));
    // The window has to stay within the volume's range even where the preset does not, and must
    // not be empty, since the next step divides by its width.
    QVERIFY(f->lower >= 0.0f && f->upper <= 1.0f && f->lower < f->upper);
    // The opacity the shader gives an intensity: across the window.
    const double intensity = values.toIntensity(value);
    // An example: were the window exactly -100 to 100 HU, 0 HU would have s = 100 / 200 = 0.5, the
    // top of the band, and -500 would have s = -2, which opacityAt takes as the curve's start.
    const double s = (intensity - double(f->lower)) / double(f->upper - f->lower);
    QVERIFY2(qAbs(double(opacitycurve::opacityAt(f->curve, float(s))) - opacity) < 2e-3,
             qPrintable(QString::number(double(opacitycurve::opacityAt(f->curve, float(s))))));
}

void tst_TransferFunction::functionBackToPresetAndBack()
{
    // Saved from a volume and applied to it again: the same window and curve.
    transferpresets::Function f;
    // Curve positions are relative to this window. The middle point at 0.3 is at intensity 0.25 +
    // 0.3 * 0.25 = 0.325, which is -1024 + 0.325 * 65535 = 20274.875 HU in the first mapping
    // below.
    f.lower = 0.25f;
    f.upper = 0.5f;
    f.curve = {{0.0, 0.0, QColor(10, 20, 30)},
               {0.3, 0.6, QColor(200, 100, 0)},
               {1.0, 1.0, QColor(255, 255, 255)}};
    // The second mapping has a negative scale: intensities 0.25 and 0.5 stand for 100 - 63.75 =
    // 36.25 and 100 - 127.5 = -27.5. As a preset's values may not go back, the points have to be
    // turned round on saving and again on applying.
    for (ValueMapping values : {hu16(), ValueMapping{100.0, -255.0, QString()}}) {
        const Preset p = transferpresets::fromFunction(f, values, QStringLiteral("My bone 2"));
        // The name is made from the label: lower case, with '-' for the spaces, which are the
        // characters parse accepts in a name.
        QCOMPARE(p.name, QStringLiteral("my-bone-2"));
        QCOMPARE(p.unit, values.unit.isEmpty() ? Unit::Value : Unit::HU);
        QString why;
        const std::optional<Preset> parsed =
            transferpresets::parse(transferpresets::toJson(p), &why);
        QVERIFY2(parsed, qPrintable(why));
        const auto back = transferpresets::toFunction(*parsed, values, {0.0, 1.0}, &why);
        QVERIFY2(back, qPrintable(why));
        QVERIFY(qAbs(back->lower - f.lower) < 1e-6f && qAbs(back->upper - f.upper) < 1e-6f);
        QCOMPARE(back->curve.size(), f.curve.size());
        for (int i = 0; i < f.curve.size(); ++i) {
            // Positions have been to data units and back, so they may differ by rounding.
            // Opacities and colours are carried over without arithmetic and have to be equal.
            QVERIFY(qAbs(back->curve[i].position - f.curve[i].position) < 1e-6);
            QCOMPARE(back->curve[i].opacity, f.curve[i].opacity);
            QCOMPARE(back->curve[i].colour, f.curve[i].colour);
        }
    }
    // A preset in HU on a volume without a unit: refused, with why.
    QString why;
    // The preset is copied within this expression, while the temporary list that find searches
    // still exists. Keeping the pointer instead would leave it dangling.
    const Preset bone = *transferpresets::find(transferpresets::shipped(), "ct-bone");
    QVERIFY(
        !transferpresets::toFunction(bone, ValueMapping{0.0, 255.0, QString()}, {0.0, 1.0}, &why));
    QCOMPARE(why, QStringLiteral("the transfer function \"CT bone\" is in HU; this volume's values "
                                 "are without a unit"));
}

void tst_TransferFunction::userPresetsJoinTheList()
{
    const QString folder = transferpresets::userFolder();
    QVERIFY(QDir().mkpath(folder));
    Preset mine = *transferpresets::find(transferpresets::shipped(), "band");
    mine.name = QStringLiteral("my-band");
    mine.label = QStringLiteral("My band");
    QVERIFY(transferpresets::write(folder + QStringLiteral("/my-band.json"), mine, nullptr));
    QFile broken(folder + QStringLiteral("/broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{");
    broken.close();
    QStringList warnings;
    // The list is kept in a variable because found points to an entry of it and is used further
    // down.
    const QVector<Preset> all = transferpresets::all(&warnings);
    const Preset *found = transferpresets::find(all, "my-band");
    QVERIFY(found);
    // Nothing in this test sets the flag; reading from the user's folder does. The broken file
    // next to it costs one warning and not the good preset.
    QVERIFY(found->user);
    QCOMPARE(found->points.size(), mine.points.size());
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("broken.json")),
             qPrintable(warnings.first()));
    // A line of the listing has its fields parted by tabs: name, label, modality and unit, with
    // any for a preset that is bound to no modality.
    QVERIFY(
        transferpresets::listing(all).contains(QStringLiteral("my-band\tMy band\tany\twindow\t")));
    QDir(folder).removeRecursively();
}

void tst_TransferFunction::ctPresetsShowBoneOrSoftTissue()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    // The CT phantom as a scanner stores it: a trunk of soft tissue (40 HU)
    // with a spine of bone (700 HU) along the back.
    const QString folder = m_dir.filePath(QStringLiteral("ct"));
    QString error;
    QVERIFY2(writeCtPhantomSeries(folder, 64, 64, 16, QStringLiteral("1.2.3.9"), &error, 3.0, 4.0),
             qPrintable(error));

    OffscreenRenderer f;
    QVERIFY2(f.initialize(QSize(96, 96), &error), qPrintable(error));
    QVERIFY(f.loadVolume(folder));
    VolumeRenderer &r = *f.renderer();
    // Checked before drawing, as presets in HU are refused on a volume without a unit and the
    // pictures would then say nothing about them.
    QCOMPARE(r.metaData().values.unit, QStringLiteral("HU"));
    ViewState base = r.viewState();
    // Whatever differs from the background counts as covered, so box, letters and marker have to
    // go, and so does the blur that would spread the edges. The superior view looks along the
    // trunk, so the spine is not hidden behind soft tissue from the front.
    base.setDepthOfField(false);
    base.setBoundingBox(false);
    base.setOrientationLabels(false);
    base.setOrientationMarker(false);
    base.setProjection(ViewState::Projection::Orthographic);
    base.setRotation(standardViewRow(StandardView::Superior).xRotation,
                     standardViewRow(StandardView::Superior).yRotation);
    const auto picture = [&](const char *name) {
        // Each picture starts from the same base, so that nothing of the preset drawn before stays
        // in the state.
        ViewState state = base;
        const auto function = transferpresets::toFunction(
            *transferpresets::find(transferpresets::shipped(), name), r.metaData(), nullptr);
        if (function)
            setFunction(state, *function);
        r.setViewState(state);
        f.renderFrame();
        return f.image();
    };
    const QImage bone = picture("ct-bone");
    const QImage soft = picture("ct-soft-tissue");
    const QVector<QPoint> bonePixels = covered(bone);
    const QVector<QPoint> softPixels = covered(soft);
    // Soft tissue fills the trunk (a fifth of the picture's width); bone is
    // a small part of it.
    QVERIFY2(softPixels.size() > 96 * 96 / 20, qPrintable(QString::number(softPixels.size())));
    QVERIFY2(!bonePixels.isEmpty() && bonePixels.size() < softPixels.size() / 5,
             qPrintable(QStringLiteral("%1 and %2").arg(bonePixels.size()).arg(softPixels.size())));
    // Bone is white at its brightest and never red; soft tissue is red.
    // (Where bone meets soft tissue, values between them make a shell the
    // soft-tissue picture shows, as any CT's partial volume does.)
    const auto redness = [](const QImage &image, const QVector<QPoint> &points) {
        double red = 0.0, green = 0.0;
        for (const QPoint &p : points) {
            red += image.pixelColor(p).redF();
            green += image.pixelColor(p).greenF();
        }
        return green / red;
    };
    double brightest = 0.0;
    for (const QPoint &p : bonePixels) {
        const QColor c = bone.pixelColor(p);
        // The weakest of the three channels tells how white a pixel is: (1.0, 0.9, 0.2) counts as
        // 0.2 only, so a bright colour cannot pass for white.
        brightest = std::max(brightest, std::min({c.redF(), c.greenF(), c.blueF()}));
    }
    QVERIFY2(brightest > 0.85, qPrintable(QString::number(brightest)));
    QVERIFY2(redness(bone, bonePixels) > 0.75,
             qPrintable(QString::number(redness(bone, bonePixels))));
    QVERIFY2(redness(soft, softPixels) < 0.75,
             qPrintable(QString::number(redness(soft, softPixels))));
}

// Provides main() with the application object that the tests need. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_TransferFunction)
#include "tst_transferfunction.moc"
