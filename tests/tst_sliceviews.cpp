// The slice views in the window, as a user drives them: layouts that keep
// every view's proportions, a crosshair that links the views, the wheel and
// keys that step, a right drag that moves the window, a ruler, the voxel
// under the cursor in the status bar, and the planes outlined in 3D.

#include "common/gltestcontext.h"
#include "common/volumefixture.h"
#include "renderer/sliceview.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "tools/formatwriters.h"
#include "ui/mainwindow.h"
#include "ui/sliceviewwidget.h"
#include "window/offscreenrenderer.h"
#include "window/volumerenderwindow.h"

#include <QAction>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

using sliceview::Plane;

namespace {

void send(QWidget *w, QEvent::Type type, const QPointF &at, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, at, w->mapToGlobal(at.toPoint()),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, modifiers);
    QCoreApplication::sendEvent(w, &event);
}

void drag(QWidget *w, const QPointF &from, const QPointF &to, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    send(w, QEvent::MouseButtonPress, from, button, modifiers);
    send(w, QEvent::MouseMove, (from + to) / 2, button, modifiers);
    send(w, QEvent::MouseMove, to, button, modifiers);
    send(w, QEvent::MouseButtonRelease, to, button, modifiers);
}

void wheel(QWidget *w, int notches)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent event(at, w->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

class tst_SliceViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_window.reset(); }
    void layoutsKeepEachViewsProportions_data();
    void layoutsKeepEachViewsProportions();
    void crosshairLinksTheViews();
    void wheelAndKeysStepOneVoxel();
    void rightDragMovesTheWindow();
    void rulerMeasuresInMillimetres();
    void statusBarReadsTheVoxel();
    void planesOutlinedInThe3DView();

private:
    SliceViewWidget *view(Plane plane) const;
    void setLayout(viewsetting::Layout layout);

    QTemporaryDir m_dir;
    QString m_file;
    std::unique_ptr<MainWindow> m_window;
};

void tst_SliceViews::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("las.nii"));
    QString error;
    // Each voxel a value of its own.
    const formatwriters::Volume las =
        lasVolume([](int i, int j, int k) { return (i * 7 + j * 13 + k * 29) % 256; });
    QVERIFY2(formatwriters::writeNifti(las, m_file, false, &error), qPrintable(error));
    // One window for the suite: each test leaves the views as it found them.
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->openVolume(m_file);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->renderer()->volumeLoaded(), 60000);
    QTRY_VERIFY(view(Plane::Axial)->hasVolume());
}

SliceViewWidget *tst_SliceViews::view(Plane plane) const
{
    return m_window->findChild<SliceViewWidget *>(sliceview::planeName(plane) +
                                                  QStringLiteral("SliceView"));
}

void tst_SliceViews::setLayout(viewsetting::Layout layout)
{
    const char *names[] = {"layout3dAction", "layout3dSlicesAction", "layoutFourAction"};
    QAction *action = m_window->findChild<QAction *>(QLatin1String(names[int(layout)]));
    QVERIFY(action);
    action->trigger();
    QCOMPARE(m_window->renderer()->viewState().layout(), layout);
}

void tst_SliceViews::layoutsKeepEachViewsProportions_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QSize>("size");
    QTest::newRow("3d+3, wide") << int(viewsetting::Layout::ThreeDAndSlices) << QSize(1100, 600);
    QTest::newRow("3d+3, tall") << int(viewsetting::Layout::ThreeDAndSlices) << QSize(700, 900);
    QTest::newRow("four, wide") << int(viewsetting::Layout::Four) << QSize(1100, 600);
    QTest::newRow("four, tall") << int(viewsetting::Layout::Four) << QSize(700, 900);
    QTest::newRow("3d") << int(viewsetting::Layout::ThreeD) << QSize(900, 700);
}

void tst_SliceViews::layoutsKeepEachViewsProportions()
{
    QFETCH(int, layout);
    QFETCH(QSize, size);
    setLayout(viewsetting::Layout(layout));
    m_window->resize(size);
    const bool slices = viewsetting::Layout(layout) != viewsetting::Layout::ThreeD;
    QTRY_COMPARE(view(Plane::Axial)->isVisible(), slices);
    QTRY_VERIFY(m_window->renderWindow()->width() > 100);
    for (Plane plane : sliceview::allPlanes) {
        SliceViewWidget *v = view(plane);
        QCOMPARE(v->isVisible(), slices);
        if (!slices)
            continue;
        QTRY_VERIFY(v->width() > 50 && v->height() > 50);
        // Millimetres per pixel the same across and down: 20 x 18 mm
        // axial, 20 x 24 mm coronal, 24 x 24 mm sagittal.
        const QRectF r = v->pictureRect();
        const sliceview::Geometry &g = v->geometry();
        QVERIFY2(std::fabs(r.width() / r.height() - g.width() / g.height()) < 0.01,
                 qPrintable(QStringLiteral("%1: %2x%3")
                                .arg(sliceview::planeName(plane))
                                .arg(r.width())
                                .arg(r.height())));
        // As large as fits: one side fills the view.
        QVERIFY(std::fabs(r.width() - v->width()) < 1.0 ||
                std::fabs(r.height() - v->height()) < 1.0);
    }
    // The 3D view keeps its own: its projection follows its size.
    const VolumeRenderer *r = m_window->renderer();
    QTRY_COMPARE(QSize(r->viewportWidth(), r->viewportHeight()),
                 m_window->renderWindow()->pixelSize());
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::crosshairLinksTheViews()
{
    setLayout(viewsetting::Layout::Four);
    m_window->resize(1000, 800);
    SliceViewWidget *axial = view(Plane::Axial);
    QTRY_VERIFY(axial->isVisible() && axial->width() > 100);
    // A click in the axial view at a voxel's centre (i = 4, j = 11, k any):
    // the coronal view shows its A slice, the sagittal view its R slice.
    const WorldMatrix world = sliceview::worldOf(m_window->renderer()->metaData());
    const int axialSlice = axial->slice();
    const sliceview::Vector target = world.map({4, 11, double(axialSlice)});
    const QPointF at = axial->widgetPointOf(target);
    send(axial, QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(axial, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    QCOMPARE(axial->slice(), axialSlice);
    QCOMPARE(view(Plane::Coronal)->slice(), 11);
    // Sagittal slices count from the patient's left: i = 4 of an L-pointing
    // axis is the 20 - 1 - 4 = 15th from the left.
    QCOMPARE(view(Plane::Sagittal)->slice(), 15);
    const std::optional<sliceview::Vector> shared = m_window->renderer()->viewState().crosshair();
    QVERIFY(shared);
    // Within the pixel clicked (the slice's own depth stays).
    QVERIFY(std::fabs((*shared)[0] - target[0]) < 0.75 &&
            std::fabs((*shared)[1] - target[1]) < 0.75);
    // A drag in the sagittal view moves the others with it.
    SliceViewWidget *sagittal = view(Plane::Sagittal);
    const sliceview::Vector low = world.map({4, 2, 1});
    drag(sagittal, sagittal->widgetPointOf(target), sagittal->widgetPointOf(low), Qt::LeftButton);
    QCOMPARE(axial->slice(), 1);
    QCOMPARE(view(Plane::Coronal)->slice(), 2);
    QCOMPARE(sagittal->slice(), 15);
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::wheelAndKeysStepOneVoxel()
{
    setLayout(viewsetting::Layout::ThreeDAndSlices);
    SliceViewWidget *axial = view(Plane::Axial);
    SliceViewWidget *coronal = view(Plane::Coronal);
    QTRY_VERIFY(axial->isVisible());
    const int a = axial->slice(), c = coronal->slice();
    wheel(axial, 1);
    QCOMPARE(axial->slice(), a + 1);
    QCOMPARE(coronal->slice(), c);
    QTest::keyClick(axial, Qt::Key_PageDown);
    QTest::keyClick(axial, Qt::Key_PageDown);
    QCOMPARE(axial->slice(), a - 1);
    // Up on the axial picture is anterior: the next coronal slice.
    QTest::keyClick(axial, Qt::Key_Up);
    QCOMPARE(coronal->slice(), c + 1);
    QCOMPARE(axial->slice(), a - 1);
    // At the last slice the wheel stops there.
    wheel(axial, 100);
    QCOMPARE(axial->slice(), axial->geometry().slices - 1);
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::rightDragMovesTheWindow()
{
    setLayout(viewsetting::Layout::ThreeDAndSlices);
    SliceViewWidget *coronal = view(Plane::Coronal);
    QTRY_VERIFY(coronal->isVisible() && coronal->width() > 50);
    ViewState start = m_window->renderer()->viewState();
    start.setLowerWindow(0.3f);
    start.setUpperWindow(0.5f);
    m_window->setViewState(start);
    // A tenth of the view across widens the window by a tenth of the range
    // (0.2 to 0.3), a fifth down raises its level by a fifth (0.4 to 0.6).
    const QPointF from(coronal->width() / 2.0, coronal->height() / 4.0);
    const QPointF to = from + QPointF(coronal->width() / 10.0, coronal->height() / 5.0);
    drag(coronal, from, to, Qt::RightButton);
    const VolumeRenderer *r = m_window->renderer();
    QVERIFY2(std::fabs(r->lowerWindowLimit() - 0.45f) < 0.01f,
             qPrintable(QString::number(r->lowerWindowLimit())));
    QVERIFY2(std::fabs(r->upperWindowLimit() - 0.75f) < 0.01f,
             qPrintable(QString::number(r->upperWindowLimit())));
    // The slice views draw through it.
    const QImage picture = coronal->picture();
    const sliceview::Geometry &g = coronal->geometry();
    const QImage expected =
        sliceview::render(r->metaData(), r->voxels(), g, coronal->slice(), r->lowerWindowLimit(),
                          r->upperWindowLimit(), QStringLiteral("grey"));
    QCOMPARE(picture, expected);
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::rulerMeasuresInMillimetres()
{
    setLayout(viewsetting::Layout::Four);
    SliceViewWidget *coronal = view(Plane::Coronal);
    QTRY_VERIFY(coronal->isVisible() && coronal->width() > 50);
    // From voxel (2, ., 1) to (14, ., 9): 12 mm across, 16 mm up: 20 mm.
    const WorldMatrix world = sliceview::worldOf(m_window->renderer()->metaData());
    const double j = coronal->slice();
    const QPointF a = coronal->widgetPointOf(world.map({2, j, 1}));
    const QPointF b = coronal->widgetPointOf(world.map({14, j, 9}));
    const std::optional<sliceview::Vector> before = m_window->renderer()->viewState().crosshair();
    drag(coronal, a, b, Qt::LeftButton, Qt::ControlModifier);
    QVERIFY(coronal->rulerLength());
    QVERIFY2(std::fabs(*coronal->rulerLength() - 20.0) < 0.2, qPrintable(coronal->rulerText()));
    QCOMPARE(coronal->rulerText(), QStringLiteral("%1 mm").arg(*coronal->rulerLength(), 0, 'f', 1));
    // Measuring leaves the crosshair where it was; Escape takes the ruler away.
    QCOMPARE(m_window->renderer()->viewState().crosshair(), before);
    QTest::keyClick(coronal, Qt::Key_Escape);
    QVERIFY(!coronal->rulerLength());
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::statusBarReadsTheVoxel()
{
    setLayout(viewsetting::Layout::ThreeDAndSlices);
    SliceViewWidget *axial = view(Plane::Axial);
    QTRY_VERIFY(axial->isVisible() && axial->width() > 50);
    const VolumeRenderer *r = m_window->renderer();
    const WorldMatrix world = sliceview::worldOf(r->metaData());
    const int k = axial->slice();
    const QPointF at = axial->widgetPointOf(world.map({6, 3, double(k)}));
    send(axial, QEvent::MouseMove, at, Qt::NoButton);
    const int value = (6 * 7 + 3 * 13 + k * 29) % 256;
    const QString line = m_window->statusBar()->currentMessage();
    QVERIFY2(line.startsWith(QStringLiteral("Voxel 6, 3, %1 · R ").arg(k)), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral(" mm · %1").arg(value)), qPrintable(line));
    // Leaving the view clears it.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(axial, &leave);
    QVERIFY(m_window->statusBar()->currentMessage().isEmpty());
    setLayout(viewsetting::Layout::ThreeD);
}

void tst_SliceViews::planesOutlinedInThe3DView()
{
    // The 3D picture with the slice views shown has the planes' colours;
    // alone, or with the outlines off, it has none of them.
    OffscreenRenderer f;
    QString error;
    QVERIFY2(f.initialize(QSize(160, 160), &error), qPrintable(error));
    QVERIFY(f.loadVolume(m_file));
    VolumeRenderer &r = *f.renderer();
    ViewState s = r.viewState();
    s.setOrientationLabels(false);
    s.setOrientationMarker(false);
    s.setDepthOfField(false);
    s.setLowerWindow(1.0f); // nothing of the volume itself
    const auto colourPixels = [&](viewsetting::Layout layout, bool planes, Plane plane) {
        ViewState state = s;
        state.setLayout(layout);
        state.setSlicePlanes(planes);
        r.setViewState(state);
        f.renderFrame();
        const QImage image = f.image();
        const QColor c = sliceview::planeColour(plane);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += std::abs(qRed(p) - c.red()) + std::abs(qGreen(p) - c.green()) +
                             std::abs(qBlue(p) - c.blue()) <
                         12;
            }
        return count;
    };
    for (Plane plane : sliceview::allPlanes) {
        QVERIFY2(colourPixels(viewsetting::Layout::Four, true, plane) > 20,
                 qPrintable(sliceview::planeName(plane)));
        QCOMPARE(colourPixels(viewsetting::Layout::ThreeD, true, plane), 0);
        QCOMPARE(colourPixels(viewsetting::Layout::Four, false, plane), 0);
    }
}

QTEST_MAIN(tst_SliceViews)
#include "tst_sliceviews.moc"
