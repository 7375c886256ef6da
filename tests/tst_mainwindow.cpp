/*
 * Drives a real MainWindow through its widgets, looked up by object name, and compares what the
 * labels and controls show with the state of its VolumeRenderer. Volumes are written to disk first
 * and opened by path; loading finishes later through the event loop, so results are awaited with
 * the QTRY macros before the plain comparisons. Most slots make their own window, which keeps
 * changed settings from leaking between them. Failures are observed through ModalWatcher for
 * message boxes and LogCapture for the log, and loads in progress through the renderer's
 * loadProgress and loadFinished signals.
 */
#include "app/commandline.h"
#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/modalwatcher.h"
#include "common/volumefixture.h"
#include "renderer/rendermath.h"
#include "tools/formatwriters.h"
#include "ui/mainwindow.h"
#include "ui/transferfunctioneditor.h"
#include "volume/volumeformats.h"
#include "window/volumerenderwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QWheelEvent>
#include <QtMath>
#include <QtTest>

#include <cstring>
#include <functional>

using WindowAction = std::function<void(MainWindow &)>;
// Lets the std::function travel through a QVariant, which the "action" column of controls_data()
// and its QFETCH rely on.
Q_DECLARE_METATYPE(WindowAction)

// The main window as the user drives it: every control, opening volumes, the
// information box and the frame-rate line.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void sigmaSliderReportsOnRelease();
    void volumeInformation_data();
    void volumeInformation();
    void failedLoadKeepsTheInformation();
    void coarserLevelIsSaid();
    void otherFormatsShowDataValues();
    void failedReloadIsReported();
    void failedLoadSaysWhy_data();
    void failedLoadSaysWhy();
    void smoothingChangesApplyOnce();
    void cancelKeepsTheSettings();
    void closingTheWindowDuringALoad();
    void frameRateLine();
    void commandLineSettingsShowInControls();
    void transferFunctionEditor();

private:
    // Shared by the slots, which keep apart by volume name; "steps" is written by two of them,
    // with the same voxels.
    VolumeFiles m_files;
};

namespace {

template <typename T>
T *find(MainWindow &w, const char *name)
{
    // Gives null when no child has this name and type. Callers use the result unchecked, so
    // renaming a widget in the window crashes the test here instead of failing a comparison.
    return w.findChild<T *>(QLatin1String(name));
}

// A named value of the window or its renderer, for the tables.
QVariant probe(MainWindow &w, const QString &name)
{
    // Names have the form "object.property". "renderer" is looked up in the table below,
    // "renderWindow" gives its animation state whatever the property says, and any other object is
    // a child whose Qt property is read. An unknown name gives an invalid QVariant.
    VolumeRenderer *r = w.renderer();
    const QString object = name.section(QLatin1Char('.'), 0, 0);
    const QString property = name.section(QLatin1Char('.'), 1);
    if (object == QLatin1String("renderer")) {
        // Built afresh on each call, so the values are those of the moment. Floats stay floats in
        // the QVariant, which is why the expected values in the tables carry an f, and the
        // projection type is turned into an int to compare with a plain number.
        const QVariantMap values{
            {"sliceDelta", r->sliceDelta()},
            {"lowerWindowLimit", r->lowerWindowLimit()},
            {"upperWindowLimit", r->upperWindowLimit()},
            {"gaussianSigma", r->gaussianSigma()},
            {"distance", r->distance()},
            {"applyDOF", r->applyDOF()},
            {"projectionType", int(r->projectionType())},
            {"showLightDirection", r->showLightDirection()},
            {"fixSlicingMatrix", r->fixSlicingMatrix()},
            {"renderBoundingBox", r->renderBoundingBox()},
            {"focalPlane", r->focalPlane()},
            {"blurAmount", r->blurAmount()},
            {"smoothVolume", r->smoothVolume()},
            {"physicalProportions", r->physicalProportions()},
            {"fastPreview", r->fastPreview()},
            {"previewing", r->isPreviewing()},
        };
        return values.value(property);
    }
    if (object == QLatin1String("renderWindow"))
        return w.renderWindow()->isAnimating();
    QObject *widget = w.findChild<QObject *>(object);
    return widget ? widget->property(property.toLatin1().constData()) : QVariant();
}

void wheel(MainWindow &w, int delta)
{
    // The angle delta counts eighths of a degree, so 120 is one notch of an ordinary wheel.
    // sendEvent() delivers at once, and the new distance can be read as soon as this returns.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.renderWindow(), &event);
}

} // namespace

void tst_MainWindow::initTestCase()
{
    GLTestContext probeContext;
    CALDRITH_REQUIRE_GL(probeContext);
    QStandardPaths::setTestModeEnabled(true); // recent files stay out of the user's settings
    // Each volume its own window, whatever a run before left.
    QSettings().remove(QStringLiteral("keepWindow"));
}

void tst_MainWindow::controls_data()
{
    QTest::addColumn<WindowAction>("action");
    QTest::addColumn<QVariantMap>("expected");

    // Taking the action as a WindowAction converts each lambda before it is streamed; a bare
    // lambda has a type of its own and would not match the column.
    auto row = [](const char *tag, WindowAction action, QVariantMap expected) {
        QTest::newRow(tag) << action << expected;
    };
    // The slider holds the reciprocal of the spacing: 500 stands for 1 / 500 = 0.002.
    row("slice slider 500", [](MainWindow &w) { find<QSlider>(w, "sliceSlider")->setValue(500); },
        {{"sliceSpinBox.value", 0.002}, {"renderer.sliceDelta", 0.002f}});
    // The other way round, 1 / 0.0123 is 81.3 and the slider shows 81. The renderer must keep the
    // typed 0.0123 and not take 1 / 81 back from the rounded slider.
    row("slice spin box 0.0123",
        [](MainWindow &w) { find<QDoubleSpinBox>(w, "sliceSpinBox")->setValue(0.0123); },
        {{"sliceSlider.value", 81}, {"renderer.sliceDelta", 0.0123f}});
    // The limits keep their ranges (and so their handles' places); one
    // passing the other takes it along.
    row("window max below the minimum takes the minimum along",
        [](MainWindow &w) {
            // The minimum goes up first so that 0.1 lies below it. Both limits then end at 0.1,
            // which is step 100 of the sliders' 1000.
            find<QDoubleSpinBox>(w, "windowMinSpinBox")->setValue(0.3);
            find<QDoubleSpinBox>(w, "windowMaxSpinBox")->setValue(0.1);
        },
        {{"windowMaxSlider.minimum", 0},
         {"windowMaxSpinBox.minimum", 0.0},
         {"windowMinSlider.maximum", 1000},
         {"windowMinSpinBox.value", 0.1},
         {"windowMinSlider.value", 100},
         {"windowMaxSlider.value", 100},
         {"renderer.lowerWindowLimit", 0.1f},
         {"renderer.upperWindowLimit", 0.1f}});
    row("window min above the maximum takes the maximum along",
        [](MainWindow &w) {
            // The mirror case, this time through a slider: step 900 is 0.9 and lifts the maximum
            // from 0.4.
            find<QDoubleSpinBox>(w, "windowMaxSpinBox")->setValue(0.4);
            find<QSlider>(w, "windowMinSlider")->setValue(900);
        },
        {{"windowMinSlider.maximum", 1000},
         {"windowMinSpinBox.maximum", 1.0},
         {"windowMaxSpinBox.value", 0.9},
         {"windowMaxSlider.value", 900},
         {"windowMaxSlider.minimum", 0},
         {"renderer.lowerWindowLimit", 0.9f},
         {"renderer.upperWindowLimit", 0.9f}});
    row("window max moved within its range leaves the minimum's handle",
        [](MainWindow &w) {
            find<QSlider>(w, "windowMinSlider")->setValue(200);
            find<QSlider>(w, "windowMaxSlider")->setValue(600);
        },
        {{"windowMinSlider.maximum", 1000},
         {"windowMinSlider.value", 200},
         {"windowMaxSlider.value", 600},
         {"renderer.lowerWindowLimit", 0.2f},
         {"renderer.upperWindowLimit", 0.6f}});
    // In binary floating point 0.57 * 100 comes out just under 57, so cutting off the fraction
    // would put the slider at 56.
    row("sigma 0.57 rounds the slider to 57",
        [](MainWindow &w) { find<QDoubleSpinBox>(w, "sigmaSpinBox")->setValue(0.57); },
        {{"sigmaSlider.value", 57}, {"renderer.gaussianSigma", 0.57f}});
    // Slider steps are tenths of the distance, so 20 is 2.0. One notch forward takes off 0.5,
    // leaving 1.5 and step 15.
    row("zoom 20 and one notch forward", [](MainWindow &w) { wheel(w, 120); },
        {{"zoomSlider.value", 15}, {"renderer.distance", 1.5f}});
    // A tenth of a notch takes off 0.05, half a slider step. The slider cannot show 1.95 and stays
    // at 20; if it wrote its own value back, the distance would return to 2.0 and small wheel
    // movements would be lost.
    row("a tenth of a notch leaves the slider and the wheel's distance",
        [](MainWindow &w) { wheel(w, 12); },
        {{"zoomSlider.value", 20}, {"renderer.distance", 1.95f}});
    row("zoom slider 37", [](MainWindow &w) { find<QSlider>(w, "zoomSlider")->setValue(37); },
        {{"renderer.distance", 3.7f}});
    row("depth of field off hides its group",
        [](MainWindow &w) { find<QCheckBox>(w, "dofCheckBox")->setChecked(false); },
        {{"dofGroupBox.visible", false}, {"renderer.applyDOF", false}});
    // 1 is the number of VolumeRenderer::Orthographic.
    row("orthographic",
        [](MainWindow &w) { find<QCheckBox>(w, "orthoCheckbox")->setChecked(true); },
        {{"renderer.projectionType", 1}});
    row("light direction",
        [](MainWindow &w) { find<QCheckBox>(w, "lightDirectionCheckbox")->setChecked(true); },
        {{"renderer.showLightDirection", true}});
    row("fix slicing matrix",
        [](MainWindow &w) { find<QCheckBox>(w, "fixMatrixCheckbox")->setChecked(true); },
        {{"renderer.fixSlicingMatrix", true}});
    row("bounding box off",
        [](MainWindow &w) { find<QCheckBox>(w, "bbCheckbox")->setChecked(false); },
        {{"renderer.renderBoundingBox", false}});
    row("focal plane slider 250",
        [](MainWindow &w) { find<QSlider>(w, "focalPlaneSlider")->setValue(250); },
        {{"renderer.focalPlane", 0.25f}});
    // Blur steps are thousandths: 1234 becomes 1.234, and 2.5 in the next row becomes 2500.
    row("blur slider 1234",
        [](MainWindow &w) { find<QSlider>(w, "blurAmountSlider")->setValue(1234); },
        {{"blurAmountSpinBox.value", 1.234}, {"renderer.blurAmount", 1.234f}});
    row("blur spin box 2.5",
        [](MainWindow &w) { find<QDoubleSpinBox>(w, "blurAmountSpinBox")->setValue(2.5); },
        {{"blurAmountSlider.value", 2500}, {"renderer.blurAmount", 2.5f}});
    row("smoothing off",
        [](MainWindow &w) { find<QCheckBox>(w, "smoothCheckBox")->setChecked(false); },
        {{"renderer.smoothVolume", false}});
    row("physical proportions off",
        [](MainWindow &w) { find<QCheckBox>(w, "aspectCheckbox")->setChecked(false); },
        {{"renderer.physicalProportions", false}});
    row("fast preview off",
        [](MainWindow &w) { find<QCheckBox>(w, "previewCheckbox")->setChecked(false); },
        {{"renderer.fastPreview", false}, {"renderer.previewing", false}});
    row("a slider dragged draws previews",
        [](MainWindow &w) {
            // The slider is pressed and moved but not released, so the drag is still going on when
            // the renderer is asked whether it previews.
            auto *slider = find<QSlider>(w, "focalPlaneSlider");
            slider->setSliderDown(true);
            slider->setSliderPosition(300);
        },
        {{"renderer.previewing", true}, {"renderer.focalPlane", 0.3f}});
    // The counterpart of the drag: setValue() with the slider not held down must not leave the
    // renderer in preview mode.
    row("a slider set without a drag draws full frames",
        [](MainWindow &w) { find<QSlider>(w, "blurAmountSlider")->setValue(300); },
        {{"renderer.previewing", false}});
    row("animate", [](MainWindow &w) { find<QCheckBox>(w, "animateCheckbox")->setChecked(true); },
        {{"renderWindow.animating", true}});
}

void tst_MainWindow::controls()
{
    QFETCH(WindowAction, action);
    QFETCH(QVariantMap, expected);

    // A new window for each row, so that the rows start from the same defaults and can be added or
    // moved freely.
    MainWindow window;
    // Children of a window that is not shown count as invisible, and the row expecting dofGroupBox
    // to be hidden would then pass whatever the check box did.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    action(window);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant actual = probe(window, it.key());
        // Spin boxes round to their decimals, so doubles are compared with a relative tolerance.
        // That tolerance shrinks to nothing at zero: an expected 0.0 needs an actual value of
        // exactly 0. Ints, bools and floats must match exactly.
        const bool same = it.value().userType() == QMetaType::Double
                              ? qFuzzyCompare(actual.toDouble(), it.value().toDouble())
                              : actual == it.value();
        QVERIFY2(same, qPrintable(QStringLiteral("%1: %2 instead of %3")
                                      .arg(it.key(), actual.toString(), it.value().toString())));
    }
}

void tst_MainWindow::sigmaSliderReportsOnRelease()
{
    MainWindow window;
    auto *slider = find<QSlider>(window, "sigmaSlider");
    auto *box = find<QDoubleSpinBox>(window, "sigmaSpinBox");
    slider->setSliderDown(true);
    // Moves the handle while it is held. The box and the renderer stay at the starting 0.6, so a
    // drag does not ask for a new smoothing at each step.
    slider->setSliderPosition(120);
    QCOMPARE(box->value(), 0.6);
    QCOMPARE(window.renderer()->gaussianSigma(), 0.6f);
    // Letting go turns the handle's position into the slider's value, and 120 hundredths arrive as
    // 1.2 in both places.
    slider->setSliderDown(false);
    QCOMPARE(box->value(), 1.2);
    QCOMPARE(window.renderer()->gaussianSigma(), 1.2f);
}

void tst_MainWindow::volumeInformation_data()
{
    QTest::addColumn<int>("type");
    // 0 leaves the number of used bits out; the rows with UCHAR and 0 then expect the full 8 bits.
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("link"); // the link's target; empty: none
    QTest::addColumn<QString>("dataType");

    QTest::newRow("web address: a link") << int(UCHAR) << 0 << "https://example.org/scans/head"
                                         << "https://example.org/scans/head"
                                         << "8-bit unsigned integer (8 bits used)";
    QTest::newRow("text with spaces: plain") << int(USHORT) << 12 << "Walnut CT, courtesy of EIMI"
                                             << ""
                                             << "16-bit unsigned integer (12 bits used)";
    QTest::newRow("a local file is not offered as a link")
        << int(UCHAR) << 0 << "file:///etc/passwd"
        << ""
        << "8-bit unsigned integer (8 bits used)";
    // The expected link is the unescaped address: escaping is needed for the HTML, but the target
    // read back from the document must have its plain "&" again.
    QTest::newRow("an address with markup characters is escaped")
        << int(UCHAR) << 4 << "https://example.org/q?a=1&b=2"
        << "https://example.org/q?a=1&b=2"
        << "8-bit unsigned integer (4 bits used)";
    // Angle brackets are not allowed in an address, so no link is made. The text must still appear
    // literally, tags included, and not as bold type.
    QTest::newRow("markup is not a valid address: plain text")
        << int(UCHAR) << 0 << "https://example.org/<b>bold</b>"
        << ""
        << "8-bit unsigned integer (8 bits used)";
    // Wider than the panel, without a space: wrapped, never cut.
    const QString path = QStringLiteral("/scans/").repeated(12) + QStringLiteral("head.nrrd");
    // 19 characters of host, twelve times "/scans/" and the file name make 112 characters without
    // a space, so wrapping at words alone would not be enough.
    QTest::newRow("a long address shows in full")
        << int(UCHAR) << 0 << "https://example.org" + path << "https://example.org" + path
        << "8-bit unsigned integer (8 bits used)";
    QTest::newRow("a long description shows in full")
        << int(UCHAR) << 0
        << "Head scan of a volunteer, 1 mm isotropic, reconstructed with a soft kernel and "
           "resampled to a cube for teaching"
        << ""
        << "8-bit unsigned integer (8 bits used)";
}

void tst_MainWindow::volumeInformation()
{
    QFETCH(int, type);
    QFETCH(int, bits);
    QFETCH(QString, source);
    QFETCH(QString, link);
    QFETCH(QString, dataType);

    VolumeFiles::Options options;
    options.type = VolumeDataType(type);
    // Only the Y and Z aspects are set below, so the label's leading 1 in "1x1.25x0.5" is the X
    // default.
    options.actualBits = bits;
    options.source = source;
    options.aspectY = 1.25f;
    options.aspectZ = 0.5f;
    auto f = [](int x, int, int) { return x; };
    const QString path =
        m_files.write(QStringLiteral("info"), 5, 3, 4, voxelsOf(options.type, 5, 3, 4, f), options);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The container stays hidden until a volume is there, which makes its appearance a usable sign
    // that the load is done.
    QVERIFY(find<QWidget>(window, "volumeInfoContainer")->isHidden());
    window.openVolume(path);
    QTRY_VERIFY(!find<QWidget>(window, "volumeInfoContainer")->isHidden());

    QVERIFY(find<QLabel>(window, "noVolumeLabel")->isHidden());
    QCOMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("info"));
    QCOMPARE(find<QLabel>(window, "volumeDimensionLabel")->text(), QStringLiteral("5x3x4"));
    QCOMPARE(find<QLabel>(window, "volumeScalingLabel")->text(), QStringLiteral("1x1.25x0.5"));
    QCOMPARE(find<QLabel>(window, "volumeDataTypeLabel")->text(), dataType);
    // The description written above gives no orientation, and the label has to say so instead of
    // claiming one.
    QCOMPARE(find<QLabel>(window, "volumeOrientationLabel")->text(),
             QStringLiteral("not given (shown along the axes)"));
    auto *text = find<QTextBrowser>(window, "volumeSourceText");
    QCOMPARE(text->toPlainText(), source);
    QCOMPARE(text->toolTip(), source);
    // Every line of it is in view: the box is as high as its text.
    QTRY_VERIFY(text->viewport()->height() >= qCeil(text->document()->size().height()));
    // Nothing left to scroll means that no line is cut off at the bottom; the next check does the
    // same for the width.
    QCOMPARE(text->verticalScrollBar()->maximum(), 0);
    QVERIFY(text->document()->idealWidth() <= text->viewport()->width());
    // A link only to a web address, with the address as it was.
    const QTextCursor start(text->document());
    // charFormat() describes the character before the cursor, so the cursor steps over the first
    // character to read the format that would carry the link.
    QTextCursor at = start;
    at.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(at.charFormat().anchorHref(), link);
    // A second look at the whole document, which would also catch a link starting after the first
    // character.
    QCOMPARE(text->toHtml().contains(QLatin1String("href")), !link.isEmpty());
}

void tst_MainWindow::failedLoadKeepsTheInformation()
{
    const QString good = m_files.write(QStringLiteral("good"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 60; }));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(good);
    QTRY_COMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("good"));

    const QString missing = m_files.path(QStringLiteral("missing.qzvolume"));
    // Both observers are made after the good load and before the failing one, so that they are in
    // place when the box appears and record nothing from the first open.
    ModalWatcher boxes;
    LogCapture log;
    window.openVolume(missing);
    QTRY_COMPARE(boxes.titles(), QStringList{QStringLiteral("Error loading volume")});
    QCOMPARE(boxes.texts().first(),
             QStringLiteral("There was an error loading the volume %1. Check the log for more "
                            "information.")
                 .arg(missing));
    QCOMPARE(log.matching(QStringLiteral("Volume could not be loaded"), QtWarningMsg).size(), 1);
    // The failed open must leave the earlier volume fully in place: its name, its size and the
    // loaded state of the renderer.
    QCOMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("good"));
    QCOMPARE(find<QLabel>(window, "volumeDimensionLabel")->text(), QStringLiteral("4x4x4"));
    QVERIFY(window.renderer()->volumeLoaded());
}

void tst_MainWindow::coarserLevelIsSaid()
{
    // Over the GPU memory budget even in the compact layout: shown at half
    // its resolution, which the information box and the status bar say; the
    // slice views and the readout keep the file's voxels.
    const QString big = m_files.write(QStringLiteral("big"), 40, 30, 20,
                                      voxels8(40, 30, 20, [](int x, int, int) { return x * 6; }));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Set before the open, because the level is chosen while the volume is prepared. Halving each
    // side leaves 20x15x10 = 3000 of 24000 voxels, an eighth, which fits.
    window.renderer()->setGpuMemoryBudget(100 * 1024); // 40x30x20 needs 141 KiB compact
    window.openVolume(big);
    QTRY_COMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("big"));
    // Level 0 is the full resolution; level 1 is halved once along each axis.
    QCOMPARE(window.renderer()->shownLevel(), 1);
    QCOMPARE(find<QLabel>(window, "volumeDimensionLabel")->text(), QStringLiteral("40x30x20"));
    QVERIFY2(
        find<QLabel>(window, "volumeFormatLabel")->text().contains(window.renderer()->levelNote()),
        qPrintable(find<QLabel>(window, "volumeFormatLabel")->text()));
    // The status bar carries the note word for word, while the format label merely has to contain
    // it among its other text.
    QCOMPARE(window.statusBar()->currentMessage(), window.renderer()->levelNote());
    QVERIFY(window.renderer()->levelNote().startsWith(
        QStringLiteral("Shown at half resolution (20x15x10 voxels): preparing all of it would "
                       "need")));
    // Still the 24000 voxels of the file, although 3000 are drawn.
    QCOMPARE(window.renderer()->voxels().size(), 40 * 30 * 20);
    // Two slices a voxel of the level drawn, not of the file's finer voxels.
    QCOMPARE(window.renderer()->viewState().sliceSpacing(),
             rendermath::defaultSliceSpacing(window.renderer()->volumeExtent(), 20, 15, 10));
}

void tst_MainWindow::otherFormatsShowDataValues()
{
    // A CT series as scanners store it: signed 16-bit, rescaled to HU.
    formatwriters::Volume ct;
    // Spacing, intercept and size are chosen to differ per axis, so that a mix-up of axes would
    // show in the labels checked below.
    ct.type = VoxelType::Int16;
    ct.width = 6;
    ct.height = 5;
    ct.depth = 4;
    ct.spacing[0] = 0.5;
    ct.spacing[1] = 0.75;
    ct.spacing[2] = 2.5;
    ct.intercept = -1024.0;
    QByteArray stored(6 * 5 * 4 * 2, Qt::Uninitialized);
    int highest = 0;
    // Spreads 120 values over the range without repeating a simple ramp. Stored values lie between
    // 24 and 3000, that is -1000 to 1976 HU after the intercept of -1024. The highest one actually
    // written is remembered, since 120 steps need not hit the top.
    for (int i = 0; i < 6 * 5 * 4; ++i) {
        const qint16 v = qint16(24 + (i * 97) % 2977); // from -1000 HU
        highest = std::max(highest, int(v));
        // Two bytes per voxel are copied into the byte array in the machine's own byte order.
        std::memcpy(stored.data() + 2 * i, &v, 2);
    }
    ct.voxels = stored;
    const QString folder = m_files.path(QStringLiteral("ct-series"));
    QString error;
    QVERIFY2(formatwriters::writeDicomSeries(ct, folder, QStringLiteral("1.2.3.55"), &error),
             qPrintable(error));

    LaunchOptions options;
    // The option is parsed and applied before any volume is open. At that time nothing is known
    // about HU, so the window has to be held until the load brings the mapping.
    QCOMPARE(int(parseCommandLine({"caldrith", "--window-values", "-160,240"}, options).kind),
             int(ParseOutcome::Run));
    MainWindow window;
    window.applyViewSettings(options.view);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(folder);
    QTRY_VERIFY(!find<QWidget>(window, "volumeInfoContainer")->isHidden());

    const VolumeRenderer *r = window.renderer();
    // A reference into the renderer's metadata, usable here because the series stays the loaded
    // volume to the end of the test, even past the refused file.
    const ValueMapping &values = r->metaData().values;
    QCOMPARE(values.unit, QStringLiteral("HU"));
    // --window-values took effect with the volume's data units, exactly.
    QVERIFY(qAbs(values.toData(double(r->lowerWindowLimit())) + 160.0) < 0.01);
    QVERIFY(qAbs(values.toData(double(r->upperWindowLimit())) - 240.0) < 0.01);
    // The labels use the real minus sign U+2212, not the hyphen typed on the command line.
    QCOMPARE(find<QLabel>(window, "windowValuesLabel")->text(),
             QStringLiteral("\u2212160 HU to 240 HU"));
    QCOMPARE(find<QLabel>(window, "volumeWindowLabel")->text(),
             QStringLiteral("\u2212160 HU to 240 HU"));
    QCOMPARE(find<QLabel>(window, "volumeScalingLabel")->text(), QStringLiteral("0.5x0.75x2.5 mm"));
    QCOMPARE(find<QLabel>(window, "volumeDataTypeLabel")->text(),
             QStringLiteral("signed 16-bit, mapped onto 16 bits"));
    // The rescale line spells out the mapping in use: slope 1 and the intercept of -1024 set
    // above.
    QCOMPARE(find<QLabel>(window, "volumeFormatLabel")->text(),
             QStringLiteral("DICOM series; rescaled: 1 \u00d7 stored \u2212 1024"));
    QCOMPARE(find<QLabel>(window, "volumeDimensionLabel")->text(), QStringLiteral("6x5x4"));
    // Rows to the patient's left, columns back, slices up: DICOM's LPS.
    QCOMPARE(find<QLabel>(window, "volumeOrientationLabel")->text(), QStringLiteral("LPS"));

    // Moving a limit updates both texts.
    find<QDoubleSpinBox>(window, "windowMaxSpinBox")->setValue(1.0);
    // The limit 1.0 stands for the highest value present in the data, not for the top of the
    // 16-bit type, so the text must end with the highest stored value minus 1024.
    const QString full = windowValuesText(values, double(r->lowerWindowLimit()), 1.0);
    QVERIFY2(full.endsWith(QStringLiteral(" to %1 HU").arg(highest - 1024)), qPrintable(full));
    QCOMPARE(find<QLabel>(window, "windowValuesLabel")->text(), full);
    QCOMPARE(find<QLabel>(window, "volumeWindowLabel")->text(), full);

    // A bad file of another format is refused with its reason; the series stays.
    const QString bad = m_files.path(QStringLiteral("bad.nrrd"));
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The header promises 9x9x9 floats, 2916 bytes, and the data after the blank line is the 5
    // letters of "short".
    file.write("NRRD0004\ntype: float\ndimension: 3\nsizes: 9 9 9\nencoding: raw\n\nshort");
    file.close();
    ModalWatcher boxes;
    window.openVolume(bad);
    QTRY_COMPARE(boxes.titles(), QStringList{QStringLiteral("Error loading volume")});
    QVERIFY2(boxes.informativeTexts().first().startsWith(
                 QStringLiteral("Volume data file \"%1\" holds 5 bytes after skipping").arg(bad)),
             qPrintable(boxes.informativeTexts().first()));
    QCOMPARE(find<QLabel>(window, "volumeDimensionLabel")->text(), QStringLiteral("6x5x4"));
    // Cuts the text at the first semicolon, leaving the format name without the rescale line.
    QCOMPARE(find<QLabel>(window, "volumeFormatLabel")->text().section(QLatin1Char(';'), 0, 0),
             QStringLiteral("DICOM series"));
    QVERIFY(window.renderer()->volumeLoaded());
}

void tst_MainWindow::failedReloadIsReported()
{
    const QString path = m_files.write(QStringLiteral("gone"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 60; }));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(path);
    QTRY_VERIFY(window.renderer()->volumeLoaded());

    // Takes away the voxel data but leaves the description. A change of smoothing reads the data
    // file again, so the next change has to fail.
    QVERIFY(QFile::remove(m_files.path(QStringLiteral("gone.raw"))));
    ModalWatcher boxes;
    // No open is requested here: changing sigma alone starts the reload, which is why the box
    // speaks of new smoothing settings.
    find<QDoubleSpinBox>(window, "sigmaSpinBox")->setValue(1.0);
    QTRY_COMPARE(boxes.titles(), QStringList{QStringLiteral("Error loading volume")});
    QVERIFY(boxes.texts().first().contains(QLatin1String("new smoothing settings")));
    QCOMPARE(boxes.informativeTexts().first(),
             QStringLiteral("Volume data file \"%1\" does not exist.")
                 .arg(m_files.path(QStringLiteral("gone.raw"))));
    // The controls keep the new value for the next try; the renderer keeps the
    // one the shown volume was prepared with; the information stays.
    QCOMPARE(window.renderer()->gaussianSigma(), 0.6f);
    // The box stays at 1.0 while the renderer remains at 0.6. This differs from a cancelled
    // change, after which cancelKeepsTheSettings() expects the controls to go back.
    QCOMPARE(find<QDoubleSpinBox>(window, "sigmaSpinBox")->value(), 1.0);
    QCOMPARE(find<QSlider>(window, "sigmaSlider")->value(), 100);
    QCOMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("gone"));
}

void tst_MainWindow::failedLoadSaysWhy_data()
{
    QTest::addColumn<QByteArray>("description"); // "" for no file at all, "/" for a folder
    QTest::addColumn<QByteArray>("data");        // written to why.raw (why.raw.gz for gzip)
    QTest::addColumn<QString>("reason");         // "$META"/"$DATA": the quoted paths

    // Names no type, and the row with short data shows that uchar is then assumed: 2x2x2 voxels of
    // one byte need 8 bytes.
    const QByteArray eight = "[CaldrithVolume]\nWidth=2\nHeight=2\nDepth=2\nDataFile=why.raw\n";
    QTest::newRow("no description")
        << QByteArray() << QByteArray() << "Metadata file $META does not exist.";
    // The 8 bytes of data are complete, so the type is the single thing that can be refused.
    QTest::newRow("unknown type")
        << QByteArray(eight + "Type=float\n") << QByteArray(8, '\1')
        << "Metadata file $META: Type = \"float\" is not a voxel type Caldrith reads (uchar or "
           "ushort)";
    // Everything is right except that 5 of the 8 bytes are there.
    QTest::newRow("data shorter than promised")
        << eight << QByteArray(5, '\1')
        << "Volume data file $DATA holds 5 bytes after skipping 0, but 2x2x2 uchar voxels need 8 "
           "bytes";
    // Height and depth are left out and count as 0, hence the size 2x0x0. The 8 bytes of data do
    // not rescue it.
    QTest::newRow("no voxels") << QByteArray("[CaldrithVolume]\nWidth=2\nDataFile=why.raw\n")
                               << QByteArray(8, '\1')
                               << "Volume \"why\" has no voxels: its size is 2x0x0";
    QTest::newRow("a folder") << QByteArray("/") << QByteArray()
                              << "Metadata file $META is a directory, not a regular file";
    const QString notADescription =
        "Metadata file $META is not a Caldrith volume description: it has no [CaldrithVolume] "
        "group";
    QTest::newRow("plain text") << QByteArray("Width=2\nthese are notes\n") << QByteArray()
                                << notADescription;
    // The length is given because the bytes contain zeros; without it the array would end at the
    // first one, before IHDR. The 18 bytes are the 8 of the PNG signature, 4 for a length, 4 for
    // IHDR and 2 more.
    QTest::newRow("a PNG image named as a description")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) << QByteArray()
        << "$META is not a volume file Caldrith reads (it looks like a PNG image)";
    // The name ends in .gz, so the plain text is taken for compressed data and fails there. The
    // description also makes failedLoadSaysWhy() choose the .gz name for the file it writes.
    QTest::newRow("corrupt gzip")
        << QByteArray("[CaldrithVolume]\nWidth=2\nHeight=2\nDepth=2\nDataFile=why.raw.gz\n")
        << QByteArray("not compressed at all")
        << "Volume data file $DATA is not in valid .gz format or is corrupted";
}

void tst_MainWindow::failedLoadSaysWhy()
{
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, data);
    // Not const, because replace() further down fills the paths into this copy.
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString meta = dir.filePath(QStringLiteral("why.qzvolume"));
    const QString raw =
        dir.filePath(description.contains("why.raw.gz") ? QStringLiteral("why.raw.gz")
                                                        : QStringLiteral("why.raw"));
    // Three cases: "/" makes a folder with the description's name, an empty description leaves the
    // place empty, and any other text is written along with its data.
    if (description == "/") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("why.qzvolume")));
    } else if (!description.isEmpty()) {
        // Both files close at the end of this block, which puts their contents on disk before the
        // window opens them.
        QFile m(meta), r(raw);
        QVERIFY(m.open(QIODevice::WriteOnly) && r.open(QIODevice::WriteOnly));
        m.write(description);
        r.write(data);
    }
    MainWindow window;
    // The box says where the log is, after the reason.
    const QString logFile = dir.filePath(QStringLiteral("app.log"));
    // Given to the window before the open, since the box is put together when the load fails.
    window.setLogFilePath(logFile);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ModalWatcher boxes;
    window.openVolume(meta);
    QTRY_COMPARE(boxes.titles(), QStringList{QStringLiteral("Error loading volume")});
    QCOMPARE(boxes.texts(),
             QStringList{QStringLiteral("There was an error loading the volume %1. Check the log "
                                        "for more information.")
                             .arg(meta)});
    // The informative text is the reason, a blank line and the log's path, in this order.
    // Comparing whole lists also shows that a single box appeared.
    QCOMPARE(boxes.informativeTexts(),
             QStringList{reason.replace(QLatin1String("$META"), '"' + meta + '"')
                             .replace(QLatin1String("$DATA"), '"' + raw + '"') +
                         QStringLiteral("\n\nThe log is ") + logFile});
}

namespace {

// Shows the window with a volume that takes the renderer a few steps to
// prepare at sigma 1.5; false when it does not appear.
bool showStepVolume(MainWindow &window, VolumeFiles &files)
{
    window.show();
    // Returns false instead of using QVERIFY, which would return without a value and does not fit
    // a bool function; callers wrap the call in QVERIFY themselves.
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.openVolume(files.write(
        QStringLiteral("steps"), 48, 40, 44,
        voxels8(48, 40, 44, [](int x, int y, int z) { return (x * 5 + y * 3 + z * 11) % 256; })));
    const VolumeRenderer *renderer = window.renderer();
    // Waits for both conditions, so that callers start with a volume on screen and no work still
    // going on. The two minutes leave room for slow software rendering.
    return QTest::qWaitFor([=] { return renderer->volumeLoaded() && !renderer->isLoading(); },
                           120000);
}

} // namespace

void tst_MainWindow::smoothingChangesApplyOnce()
{
    MainWindow window;
    QVERIFY(showStepVolume(window, m_files));
    VolumeRenderer *renderer = window.renderer();

    // Starts after the first load, so the counts below contain smoothing reloads alone.
    LogCapture log;
    auto reloads = [&] {
        return log.matching(QStringLiteral("Smoothing change requires reload...")).size();
    };
    auto *settle = find<QTimer>(window, "smoothingTimer");
    // A change first runs the timer and then the load. Checking the load alone would look settled
    // while the timer is still waiting.
    auto settled = [&] { return !settle->isActive() && !renderer->isLoading(); };
    auto *box = find<QDoubleSpinBox>(window, "sigmaSpinBox");

    // Three quick changes: one reprocessing, with the last value.
    box->setValue(1.0);
    // Each further change within the timer's interval replaces the one before it, so 1.0 and 1.2
    // are never prepared.
    box->setValue(1.2);
    box->setValue(1.5);
    // The load must not start from setValue() itself; at this point the change is still waiting
    // for the timer.
    QVERIFY(!renderer->isLoading());
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QCOMPARE(reloads(), 1);
    QCOMPARE(renderer->gaussianSigma(), 1.5f);

    // Typing the value it already has, then Enter: none.
    box->setFocus();
    // Selecting the text makes the typing replace it. On the way to "1.5" the box passes through
    // other texts, and the count must stay at 1 all the same.
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("1.5"));
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QCOMPARE(reloads(), 1);

    // A change while one is prepared cancels it and starts over.
    settle->setInterval(0);
    // Made just before the change, so entry 0 is the load for 0.8 and entry 1 the one that
    // replaces it. The timer's interval of 0 lets each change start at the next turn of the event
    // loop.
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);
    bool changedDuringLoad = false;
    connect(renderer, &VolumeRenderer::loadProgress, box, [&](int stage) {
        // The second load reports the smoothing stage as well. Without the flag it would be
        // interrupted again by the same lambda.
        if (stage == VolumeRenderer::LoadSmoothing && !changedDuringLoad) {
            changedDuringLoad = true;
            box->setValue(1.1);
        }
    });
    box->setValue(0.8);
    // Two ends are expected: the load for 0.8 is cancelled and the one for 1.1 succeeds. Waiting
    // for a single signal would look at the state halfway.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 120000);
    QCOMPARE(finished.at(0).at(0).toInt(), int(VolumeRenderer::LoadCancelled));
    QCOMPARE(finished.at(1).at(0).toInt(), int(VolumeRenderer::LoadSucceeded));
    // One reload from the first part plus the cancelled and the completed one.
    QCOMPARE(reloads(), 3);
    QCOMPARE(renderer->gaussianSigma(), 1.1f);

    // Smoothing off is one change; sigma does not matter while it is off.
    find<QCheckBox>(window, "smoothCheckBox")->setChecked(false);
    // The fourth reload prepares the volume without smoothing. The new sigma of 0.7 after it
    // changes nothing that is drawn, so the count stays at 4.
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QCOMPARE(reloads(), 4);
    QVERIFY(!renderer->smoothVolume());
    box->setValue(0.7);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
    QCOMPARE(reloads(), 4);
}

void tst_MainWindow::cancelKeepsTheSettings()
{
    MainWindow window;
    QVERIFY(showStepVolume(window, m_files));
    VolumeRenderer *renderer = window.renderer();
    auto *progress = find<QWidget>(window, "loadProgress");
    QVERIFY(progress->isHidden());

    // The user presses Cancel while the new smoothing is computed.
    find<QTimer>(window, "smoothingTimer")->setInterval(0);
    // Filled in by the lambda and checked after the load, since a failing QCOMPARE inside the
    // lambda would leave the lambda and not the test.
    bool shownWhileLoading = false;
    QString stage;
    // Clicking from within the progress report makes sure that the load is under way at the moment
    // of the click, however fast the machine is.
    connect(renderer, &VolumeRenderer::loadProgress, progress, [&](int reported) {
        // Acts on the smoothing stage alone, and not again once the progress panel has been seen
        // and the button pressed.
        if (reported != VolumeRenderer::LoadSmoothing || shownWhileLoading)
            return;
        // Read before the click, because cancelling hides the panel again.
        shownWhileLoading = progress->isVisible();
        stage = find<QLabel>(window, "loadStageLabel")->text();
        QTest::mouseClick(find<QPushButton>(window, "cancelLoadButton"), Qt::LeftButton);
    });
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);
    find<QDoubleSpinBox>(window, "sigmaSpinBox")->setValue(1.5);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    QCOMPARE(finished.at(0).at(0).toInt(), int(VolumeRenderer::LoadCancelled));
    QVERIFY(shownWhileLoading);
    QCOMPARE(stage, QStringLiteral("Smoothing"));
    QVERIFY(progress->isHidden());
    // The controls are back at what the shown volume was prepared with.
    QCOMPARE(find<QDoubleSpinBox>(window, "sigmaSpinBox")->value(), 0.6);
    // Cancelling puts the box and the slider back to 0.6, so controls and picture agree again.
    QCOMPARE(find<QSlider>(window, "sigmaSlider")->value(), 60);
    QCOMPARE(renderer->gaussianSigma(), 0.6f);
    QCOMPARE(find<QLabel>(window, "volumeNameLabel")->text(), QStringLiteral("steps"));
    // Putting the old value back is itself a change of the box; it must not start the timer, or a
    // new load would follow the cancelled one.
    QVERIFY(!find<QTimer>(window, "smoothingTimer")->isActive());
}

void tst_MainWindow::closingTheWindowDuringALoad()
{
    // Closed while the volume is smoothed (from inside the load's own report
    // of that stage, so the load is there however fast the GPU is): the
    // load is abandoned, not waited for, and nothing of it is shown.
    const QString path = m_files.write(
        QStringLiteral("closing"), 40, 36, 32,
        voxels8(40, 36, 32, [](int x, int y, int z) { return (x * 7 + y * 13 + z * 3) % 256; }));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    VolumeRenderer *renderer = window.renderer();
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);
    bool closed = false;
    connect(renderer, &VolumeRenderer::loadProgress, &window, [&](int stage) {
        // The flag is raised before close() is called, so a further report of this stage cannot
        // close the window a second time. It also tells the test below that the stage was reached.
        if (stage == VolumeRenderer::LoadSmoothing && !closed) {
            closed = true;
            QVERIFY(renderer->isLoading());
            QVERIFY(window.close());
        }
    });
    LogCapture log;
    // The first volume of this window: after the cancelled load there must be no volume at all,
    // not an older one that was kept.
    window.openVolume(path);
    QTRY_VERIFY_WITH_TIMEOUT(closed, 60000);
    QVERIFY(!window.isVisible());
    QVERIFY(!renderer->isLoading());
    // Exactly one end is reported, as cancelled; closing must not add a second signal for the same
    // load.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toInt(), int(VolumeRenderer::LoadCancelled));
    QVERIFY(!renderer->volumeLoaded());
    QCOMPARE(log.matching(QStringLiteral("Loading cancelled: the window is closing")).size(), 1);
    // The log entry for the smoothing stage is absent, which shows that the stage was given up and
    // not run to its end behind a closed window.
    QVERIFY(log.matching(QStringLiteral("Smoothing and gradient calculation")).isEmpty());
}

void tst_MainWindow::frameRateLine()
{
    MainWindow window;
    auto *label = find<QLabel>(window, "fpsLabel");
    QCOMPARE(label->text(), QStringLiteral("FPS: -"));
    // The label leaves its initial text by itself, with no volume opened and the window not yet
    // shown; there is no frame to report at this time.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("last frame: not measured yet"), 3000);

    const QString path = m_files.write(QStringLiteral("fps"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 60; }));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(path);
    // Idle: what the last full frame took to draw, not the time since (the
    // 4-voxel volume starts with slices 0.1 apart).
    const QRegularExpression drawTime(
        QStringLiteral("^last frame: ([0-9.]+) ms \\(10/10 slices\\)$"));
    // With slices 0.1 apart, a depth of 1 gives 10, and "10/10" says that the last frame drew all
    // of them and was not a preview.
    QTRY_VERIFY_WITH_TIMEOUT(drawTime.match(label->text()).hasMatch(), 10000);
    QVERIFY(window.renderer()->lastFullFrameDrawTime() > 0);

    // Drawing continuously: the rate of the frames drawn.
    find<QCheckBox>(window, "animateCheckbox")->setChecked(true);
    // The label switches from the time of one frame to a rate as long as the window animates.
    QTRY_VERIFY_WITH_TIMEOUT(label->text().startsWith(QLatin1String("FPS: ")), 10000);
    QVERIFY(label->text().endsWith(QLatin1String(" (10/10 slices)")));
    // Splitting at spaces, field 0 is "FPS:" and field 1 the number.
    QVERIFY(label->text().section(QLatin1Char(' '), 1, 1).toDouble() > 0);
    find<QCheckBox>(window, "animateCheckbox")->setChecked(false);
    // With the animation off, the label has to go back to the time of the last full frame and not
    // keep an old rate.
    QTRY_VERIFY_WITH_TIMEOUT(drawTime.match(label->text()).hasMatch(), 10000);
}

void tst_MainWindow::commandLineSettingsShowInControls()
{
    LaunchOptions options;
    // Nearly all values differ from the defaults, so a setting that is parsed but not passed on
    // shows up below. The first entry stands for the program name.
    const ParseOutcome parsed = parseCommandLine({"caldrith",
                                                  "--distance",
                                                  "3.3",
                                                  "--slice-spacing",
                                                  "0.02",
                                                  "--window",
                                                  "0.2,0.7",
                                                  "--no-dof",
                                                  "--focal-plane",
                                                  "0.25",
                                                  "--blur",
                                                  "2",
                                                  "--sigma",
                                                  "1.2",
                                                  "--no-smoothing",
                                                  "--orthographic",
                                                  "--no-bounding-box",
                                                  "--show-light",
                                                  "--rotation",
                                                  "10,20",
                                                  "--light",
                                                  "90,-30",
                                                  "--no-aspect",
                                                  "--no-preview"},
                                                 options);
    QCOMPARE(int(parsed.kind), int(ParseOutcome::Run));

    MainWindow window;
    // No volume is open and the window is not shown; the settings must reach both the controls and
    // the renderer right away.
    window.applyViewSettings(options.view);
    VolumeRenderer *r = window.renderer();
    // The zoom slider counts tenths: 3.3 is step 33.
    QCOMPARE(find<QSlider>(window, "zoomSlider")->value(), 33);
    QCOMPARE(r->distance(), 3.3f);
    QCOMPARE(find<QDoubleSpinBox>(window, "sliceSpinBox")->value(), 0.02);
    // The reciprocal again: 1 / 0.02 = 50.
    QCOMPARE(find<QSlider>(window, "sliceSlider")->value(), 50);
    QCOMPARE(r->sliceDelta(), 0.02f);
    QCOMPARE(find<QDoubleSpinBox>(window, "windowMinSpinBox")->value(), 0.2);
    QCOMPARE(find<QDoubleSpinBox>(window, "windowMaxSpinBox")->value(), 0.7);
    QCOMPARE(r->lowerWindowLimit(), 0.2f);
    QCOMPARE(r->upperWindowLimit(), 0.7f);
    QVERIFY(!find<QCheckBox>(window, "dofCheckBox")->isChecked());
    // isHidden() tells whether the group itself was hidden. isVisible() would be false for any
    // child here, as the window is not shown.
    QVERIFY(find<QGroupBox>(window, "dofGroupBox")->isHidden());
    QVERIFY(!r->applyDOF());
    QCOMPARE(find<QSlider>(window, "focalPlaneSlider")->value(), 250);
    QCOMPARE(r->focalPlane(), 0.25f);
    QCOMPARE(find<QDoubleSpinBox>(window, "blurAmountSpinBox")->value(), 2.0);
    QCOMPARE(r->blurAmount(), 2.0f);
    QCOMPARE(find<QDoubleSpinBox>(window, "sigmaSpinBox")->value(), 1.2);
    // Sigma is taken over even though --no-smoothing is given too, so it is ready when smoothing
    // is turned on again.
    QCOMPARE(r->gaussianSigma(), 1.2f);
    QVERIFY(!find<QCheckBox>(window, "smoothCheckBox")->isChecked());
    QVERIFY(!r->smoothVolume());
    QVERIFY(find<QCheckBox>(window, "orthoCheckbox")->isChecked());
    QCOMPARE(r->projectionType(), VolumeRenderer::Orthographic);
    QVERIFY(!find<QCheckBox>(window, "bbCheckbox")->isChecked());
    QVERIFY(!r->renderBoundingBox());
    QVERIFY(find<QCheckBox>(window, "lightDirectionCheckbox")->isChecked());
    QVERIFY(r->showLightDirection());
    // Normalised before comparing, because the same rotation at another length would be a
    // different quaternion.
    QCOMPARE(r->orientation(), rendermath::orientationOfAngles(10.0f, 20.0f).normalized());
    QCOMPARE(r->lightAzimuth(), 90.0f);
    QCOMPARE(r->lightAngle(), -30.0f);
    QVERIFY(!find<QCheckBox>(window, "aspectCheckbox")->isChecked());
    QVERIFY(!r->physicalProportions());
    QVERIFY(!find<QCheckBox>(window, "previewCheckbox")->isChecked());
    QVERIFY(!r->fastPreview());
}

void tst_MainWindow::transferFunctionEditor()
{
    // A small CT phantom as a scanner stores it (HU), and a volume without
    // units to open after it.
    const QString folder = m_files.path(QStringLiteral("ct-phantom"));
    QString error;
    QVERIFY2(writeCtPhantomSeries(folder, 24, 24, 6, QStringLiteral("1.2.3.56"), &error),
             qPrintable(error));
    // Values run from 0 to 210 along x, in steps of 30, and have no unit.
    const QString plain = m_files.write(QStringLiteral("plain"), 8, 8, 8,
                                        voxels8(8, 8, 8, [](int x, int, int) { return 30 * x; }));

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    find<QCheckBox>(window, "keepWindowCheckbox")->setChecked(false);
    window.openVolume(folder);
    QTRY_VERIFY(!find<QWidget>(window, "volumeInfoContainer")->isHidden());
    const VolumeRenderer *r = window.renderer();
    // A copy and not a reference: the renderer's metadata changes when another volume is opened,
    // and this mapping is used again at the end, when the CT is back.
    const ValueMapping values = r->metaData().values;
    // Turns a limit between 0 and 1 into HU, so the checks can use the presets' own numbers.
    const auto dataValue = [&](float limit) { return values.toData(double(limit)); };
    // A CT starts with the bone preset: its window in HU (150 to 1200,
    // cut at the phantom's densest bone, 700), its colours.
    QVERIFY2(qAbs(dataValue(r->lowerWindowLimit()) - 150.0) < 0.5,
             qPrintable(QString::number(dataValue(r->lowerWindowLimit()))));
    QVERIFY(qAbs(dataValue(r->upperWindowLimit()) - 700.0) < 0.5);
    QVERIFY(opacitycurve::isColoured(r->viewState().opacity()));
    auto *lower = find<QDoubleSpinBox>(window, "transferLowerSpinBox");
    auto *upper = find<QDoubleSpinBox>(window, "transferUpperSpinBox");
    QCOMPARE(lower->suffix(), QStringLiteral(" HU"));
    QCOMPARE(qRound(lower->value()), 150);
    // Presets offered are those for CT and the generic ones.
    auto *presets = find<QComboBox>(window, "presetComboBox");
    QStringList offered;
    // Starts at 1, as entry 0 is the one shown when the function matches no preset; changing the
    // window by hand selects it below.
    for (int i = 1; i < presets->count(); ++i)
        offered << presets->itemText(i);
    QCOMPARE(offered, (QStringList{"CT angio", "CT bone", "CT lung", "CT muscle", "CT soft tissue",
                                   "Band", "Ramp"}));
    QCOMPARE(presets->currentText(), QStringLiteral("CT bone"));

    // A window typed in HU moves the whole curve.
    const opacitycurve::Curve before = r->viewState().opacity();
    // The preset's lower limit was 150, so this leaves the curve's points alone and moves the
    // window under them.
    lower->setValue(-160.0);
    // No longer the preset's.
    QCOMPARE(presets->currentIndex(), 0);
    upper->setValue(240.0);
    QVERIFY(qAbs(dataValue(r->lowerWindowLimit()) + 160.0) < 0.5);
    QVERIFY(qAbs(dataValue(r->upperWindowLimit()) - 240.0) < 0.5);
    // The points are stored relative to the window, so a new window in HU leaves the stored curve
    // unchanged.
    QCOMPARE(r->viewState().opacity(), before);

    // Points: added by a double-click, moved by a drag, removed by a
    // right-click or Delete.
    auto *curve = window.findChild<TransferCurveView *>(QStringLiteral("transferCurve"));
    QVERIFY(curve);
    const int count = before.size();
    // Halfway between points 1 and 2 and 15 pixels higher, as y grows downwards. The next check
    // confirms that no existing point is hit there, since a double-click on one would not test
    // adding.
    const QPoint empty((curve->pixelOf(1) + curve->pixelOf(2)).toPoint() / 2 - QPoint(0, 15));
    QVERIFY(curve->pointAt(empty) < 0);
    QTest::mouseDClick(curve, Qt::LeftButton, {}, empty);
    QCOMPARE(r->viewState().opacity().size(), count + 1);
    // The new point lies between 1 and 2 and therefore takes index 2, pushing the former point 2
    // to 3.
    QCOMPARE(curve->selected(), 2);
    const QPointF added = curve->pixelOf(2);
    // A drag is interaction (its frames are previews, as a slider's).
    QSignalSpy interaction(window.findChild<TransferFunctionEditor *>(),
                           &TransferFunctionEditor::interacting);
    // Press, move and release are sent one by one, so the move happens while the button is held.
    QTest::mousePress(curve, Qt::LeftButton, {}, added.toPoint());
    // Built by hand to state that the left button is held: a move has no button of its own, so the
    // fourth argument is NoButton and the fifth carries the pressed one.
    QMouseEvent move(QEvent::MouseMove, added + QPointF(0, 10), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(curve, &move);
    QTest::mouseRelease(curve, Qt::LeftButton, {}, (added + QPointF(0, 10)).toPoint());
    QCOMPARE(interaction.count(), 1);
    // Ten pixels lower, at the same value: the picture's curve too.
    QVERIFY(qAbs(curve->pixelOf(2).y() - (added.y() + 10)) < 1.0);
    QVERIFY(qAbs(curve->pixelOf(2).x() - added.x()) < 1.0);
    // The renderer must have the same opacity as the editor's own function, not the value from
    // before the drag.
    QCOMPARE(r->viewState().opacity()[2].opacity, curve->function().curve[2].opacity);
    QTest::mouseClick(curve, Qt::RightButton, {}, curve->pixelOf(2).toPoint());
    QCOMPARE(r->viewState().opacity().size(), count);
    // The click selects the point that Delete then removes. This is one of the original points, so
    // the count drops below the one at the start.
    QTest::mouseClick(curve, Qt::LeftButton, {}, curve->pixelOf(1).toPoint());
    QTest::keyClick(curve, Qt::Key_Delete);
    QCOMPARE(r->viewState().opacity().size(), count - 1);
    // Two points stay at least.
    for (int i = 0; i < 5; ++i)
        curve->removePoint(0);
    // Once two points are left, further calls to removePoint() change nothing.
    QCOMPARE(r->viewState().opacity().size(), 2);
    // A point's colour.
    curve->setPointColour(1, QColor(0, 255, 0));
    QCOMPARE(r->viewState().opacity()[1].colour, QColor(0, 255, 0));

    // A preset from the list.
    const int soft = presets->findText(QStringLiteral("CT soft tissue"));
    QVERIFY(soft > 0);
    // activated() is what a choice by the user emits; setting the index from code would not emit
    // it. The editor has to update the shown entry itself, which the next line checks.
    emit presets->activated(soft);
    QCOMPARE(presets->currentText(), QStringLiteral("CT soft tissue"));
    QVERIFY(qAbs(dataValue(r->lowerWindowLimit()) + 160.0) < 0.5);
    QVERIFY(qAbs(dataValue(r->upperWindowLimit()) - 240.0) < 0.5);
    QCOMPARE(r->viewState().opacity().size(), 5);

    // Saved and opened again: the same function; a malformed file changes nothing.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("mine.json"));
    QVERIFY2(window.saveTransferFunction(saved, &error), qPrintable(error));
    // Copied right after saving, as the state that opening the file has to bring back.
    const ViewState kept = r->viewState();
    // Switches to another preset first, otherwise opening the file could do nothing and still
    // pass.
    emit presets->activated(presets->findText(QStringLiteral("CT bone")));
    QVERIFY(r->viewState() != kept);
    QVERIFY2(window.openTransferFunction(saved, &error), qPrintable(error));
    // The limits went through a text file, so they are compared with a small tolerance instead of
    // exactly.
    QVERIFY(qAbs(r->lowerWindowLimit() - kept.lowerWindow()) < 1e-6f);
    QVERIFY(qAbs(r->upperWindowLimit() - kept.upperWindow()) < 1e-6f);
    QCOMPARE(r->viewState().opacity().size(), kept.opacity().size());
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Valid JSON with a version and a unit; the empty list of points is what has to be refused.
    file.write("{\"version\": 1, \"unit\": \"HU\", \"points\": []}");
    file.close();
    const ViewState good = r->viewState();
    QVERIFY(!window.openTransferFunction(bad, &error));
    QVERIFY2(error.endsWith(QStringLiteral("its \"points\" are not a list of 2 to 256 points")),
             qPrintable(error));
    // The whole view state is compared, so a half-applied file would be noticed even if just the
    // window had changed.
    QVERIFY(r->viewState() == good);

    // The next volume gets its own window, unless the window is kept (its
    // slice spacing is its own either way: two slices per voxel).
    find<QCheckBox>(window, "keepWindowCheckbox")->setChecked(true);
    // The window limits are meant to stay as they are, so they cannot tell when the new volume has
    // arrived; the count of processed volumes can.
    const quint64 shown = r->processedVolumeCount();
    window.openVolume(plain);
    QTRY_VERIFY(r->processedVolumeCount() > shown);
    QTRY_COMPARE(r->metaData().values.unit, QString());
    // What is kept is the limits as fractions and the curve. The HU they stood for no longer
    // apply, as this volume has no unit.
    QCOMPARE(r->lowerWindowLimit(), good.lowerWindow());
    QCOMPARE(r->upperWindowLimit(), good.upperWindow());
    QCOMPARE(r->viewState().opacity(), good.opacity());
    // 8 voxels with two slices each make 16 slices, and 1 / 16 is 0.0625.
    QCOMPARE(r->sliceDelta(), 0.0625f);
    find<QCheckBox>(window, "keepWindowCheckbox")->setChecked(false);
    // With the window no longer kept, the CT gets its bone preset again, starting at 150 HU and
    // not at the soft tissue window used before.
    window.openVolume(folder);
    QTRY_COMPARE(r->metaData().values.unit, QStringLiteral("HU"));
    QTRY_VERIFY(qAbs(values.toData(double(r->lowerWindowLimit())) - 150.0) < 0.5);
    window.openVolume(plain);
    QTRY_COMPARE(r->metaData().values.unit, QString());
    // Its 1st to 99th percentile, the background (0) left out: 30 to 210.
    QTRY_COMPARE(qRound(r->lowerWindowLimit() * 256), 30);
    QCOMPARE(qRound(r->upperWindowLimit() * 256), 211);
    // A volume without a unit falls back to the plain ramp, so nothing of the CT's coloured curve
    // is left.
    QCOMPARE(r->viewState().opacity(), opacitycurve::ramp());
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
