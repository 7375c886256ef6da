#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/volumefixture.h"
#include "renderer/rendermath.h"
#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"
#include "window/volumerenderwindow.h"

#include <QMouseEvent>
#include <QOpenGLFramebufferObject>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

// The render window: mouse and wheel input, resizes, and the hand-over of
// freshly read volumes to the GPU.
class tst_RenderWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void input_data();
    void input();
    void resizeBeforeAndAfterExposure();
    void volumeReadBeforeTheWindowIsShown();
    void framesFollowDrawRequests();
    void interactionDrawsPreviews_data();
    void interactionDrawsPreviews();
    void fullFrameAbandonedByInput();

private:
    // Shared by the tests that load a volume, each under its own name. The name "drag" is written
    // twice, once for each row of its data table.
    VolumeFiles m_files;
};

namespace {

// "press L 10,10", "move LR 20,10", "move - 5,5", "release", "wheel 120";
// M is the middle button, S holds Shift.
void send(QWindow *window, const QString &description)
{
    // The words are read by position: kind, then button letters, then "x,y". A wheel description
    // has only the delta as its second word and is handled first.
    const QStringList parts = description.split(QLatin1Char(' '));
    const QString kind = parts[0];
    if (kind == QLatin1String("wheel")) {
        const int delta = parts[1].toInt();
        // The cursor is fixed at (10, 10), which the expected centres in the wheel rows rely on.
        // The angle delta is vertical, with 120 for one notch.
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        return;
    }
    // The letters are tested one by one, so "LR" holds both buttons and "SL" is the left button
    // with Shift. A "-" matches no letter and leaves the set empty.
    Qt::MouseButtons buttons;
    if (parts[1].contains(QLatin1Char('L')))
        buttons |= Qt::LeftButton;
    if (parts[1].contains(QLatin1Char('R')))
        buttons |= Qt::RightButton;
    if (parts[1].contains(QLatin1Char('M')))
        buttons |= Qt::MiddleButton;
    const Qt::KeyboardModifiers modifiers =
        parts[1].contains(QLatin1Char('S')) ? Qt::ShiftModifier : Qt::NoModifier;
    const QStringList xy = parts[2].split(QLatin1Char(','));
    const QPointF position(xy[0].toDouble(), xy[1].toDouble());
    const bool press = kind == QLatin1String("press");
    // Qt reports the button that caused an event apart from those held down. A move has no causing
    // button, so it gets NoButton and the handler must look at the held set. A press naming
    // several buttons is credited to left first, then middle, then right.
    const Qt::MouseButton button = !press                       ? Qt::NoButton
                                   : buttons & Qt::LeftButton   ? Qt::LeftButton
                                   : buttons & Qt::MiddleButton ? Qt::MiddleButton
                                                                : Qt::RightButton;
    QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseMove, position, position,
                      position, button, buttons, modifiers);
    // sendEvent delivers synchronously, so the event can live on the stack and its effect on the
    // renderer can be checked as soon as this returns.
    QCoreApplication::sendEvent(window, &event);
}

} // namespace

void tst_RenderWindow::initTestCase()
{
    // initTestCase runs before the other tests, and QtTest runs none of them if it fails or skips,
    // so the need for OpenGL is settled once here.
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
}

void tst_RenderWindow::input_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QQuaternion>("orientation");
    QTest::addColumn<QVector3D>("light"); // azimuth, angle, distance
    // Where the volume's centre is in the 200x100 picture afterwards.
    QTest::addColumn<QPointF>("centre");

    const QQuaternion none;
    const QVector3D start(180, 15, 2);
    const QPointF middle(100, 50);
    const auto about = [](float x, float y, float z, float degrees) {
        return QQuaternion::fromAxisAndAngle(x, y, z, degrees);
    };
    QTest::newRow("left drag 10 px right turns about the vertical")
        << QStringList{"press L 10,10", "move L 20,10"} << about(0, 1, 0, 5) << start << middle;
    QTest::newRow("left drag 10 px down turns about the horizontal")
        << QStringList{"press L 10,10", "move L 10,20"} << about(1, 0, 0, 5) << start << middle;
    QTest::newRow("left drag left and up: about the axis across it")
        << QStringList{"press L 50,50", "move L 44,42"} << about(-0.8f, -0.6f, 0, 5) << start
        << middle;
    QTest::newRow("right drag 10 px up")
        << QStringList{"press R 10,30", "move R 10,20"} << none << QVector3D(180, 20, 2) << middle;
    QTest::newRow("right drag far up stops at 90")
        << QStringList{"press R 10,300", "move R 10,100", "move R 10,0"} << none
        << QVector3D(180, 90, 2) << middle;
    QTest::newRow("right drag right turns the azimuth")
        << QStringList{"press R 10,10", "move R 30,10"} << none << QVector3D(190, 15, 2) << middle;
    QTest::newRow("middle drag moves the volume with the cursor")
        << QStringList{"press M 60,30", "move M 80,45"} << none << start << QPointF(120, 65);
    QTest::newRow("shift and left drag moves it too")
        << QStringList{"press SL 60,30", "move SL 50,30"} << none << start << QPointF(90, 50);
    // The wheel at (10, 10): the point under it stays, the centre moves
    // away from it as the picture grows (by the ratio of the distances).
    QTest::newRow("three notches forward")
        << QStringList{"wheel 120", "wheel 120", "wheel 120"} << none << QVector3D(180, 15, 0.5f)
        << QPointF(10 + 90 * 4, 10 + 40 * 4);
    QTest::newRow("a fourth notch changes nothing")
        << QStringList{"wheel 120", "wheel 120", "wheel 120", "wheel 120"} << none
        << QVector3D(180, 15, 0.5f) << QPointF(10 + 90 * 4, 10 + 40 * 4);
    QTest::newRow("backward notches stop at 10")
        << QStringList(QVector<QString>(20, QStringLiteral("wheel -120")).toList()) << none
        << QVector3D(180, 15, 10) << QPointF(10 + 90 * 0.2, 10 + 40 * 0.2);
    QTest::newRow("a half notch") << QStringList{"wheel 60"} << none << QVector3D(180, 15, 1.75f)
                                  << QPointF(10 + 90 * 8.0 / 7.0, 10 + 40 * 8.0 / 7.0);
    QTest::newRow("moving without buttons only remembers the position")
        << QStringList{"press L 10,10", "move - 50,50", "move L 60,50"} << about(0, 1, 0, 5)
        << start << middle;
    // Seen from above, a horizontal drag still turns about the screen's
    // vertical axis, not about the volume's.
    const QQuaternion top = standardViewRow(StandardView::Superior).orientation();
    QTest::newRow("from the top view, a drag right turns about the screen's vertical")
        << QStringList{"top", "press L 10,10", "move L 30,10"} << about(0, 1, 0, 10) * top << start
        << middle;
    QTest::newRow("both buttons: turn and light")
        << QStringList{"press L 10,10", "move LR 20,0"}
        << about(-1, 1, 0, float(std::hypot(10.0, 10.0) * 0.5)) << QVector3D(185, 20, 2) << middle;
}

void tst_RenderWindow::input()
{
    QFETCH(QStringList, events);
    QFETCH(QQuaternion, orientation);
    QFETCH(QVector3D, light);
    QFETCH(QPointF, centre);

    // The window becomes the renderer's parent, as checked below, so the renderer is deleted with
    // the window and is never deleted by hand here.
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    QCOMPARE(renderer->parent(), &window);
    // An unshown window gives the renderer no size, so the 200x100 picture the table assumes is
    // set by hand. It must precede the events, since pan and zoom are expected in pixels of that
    // picture.
    renderer->setViewportSize(200, 100);
    renderer->updateProjection();
    for (const QString &e : events) {
        // "top" is no event but a direct change of view, handled here because send would not
        // understand it.
        if (e == QLatin1String("top"))
            showStandardView(*renderer, StandardView::Superior);
        else
            send(&window, e);
    }
    // A quaternion and its negative describe the same rotation, hence the absolute value. The dot
    // product is the cosine of half the angle between the two, so this bound allows a difference
    // of about 0.16 degrees.
    QVERIFY2(std::fabs(QQuaternion::dotProduct(renderer->orientation(), orientation.normalized())) >
                 0.999999f,
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(renderer->orientation().scalar())
                            .arg(renderer->orientation().x())
                            .arg(renderer->orientation().y())
                            .arg(renderer->orientation().z())));
    QCOMPARE(renderer->lightAzimuth(), light.x());
    QCOMPARE(renderer->lightAngle(), light.y());
    QCOMPARE(renderer->distance(), light.z());
    const QVector3D ndc = (renderer->projection() *
                           rendermath::cameraModelView(renderer->distance(),
                                                       renderer->orientation(), renderer->pan()))
                              .map(QVector3D(0, 0, 0));
    // Maps normalised device coordinates from -1..1 to 200x100 pixels, with y flipped because the
    // window's y runs downwards. The origin (0, 0) becomes (100, 50), the middle used in the
    // table.
    const QPointF pixel((ndc.x() + 1.0) * 100.0, (1.0 - ndc.y()) * 50.0);
    QVERIFY2(std::hypot(pixel.x() - centre.x(), pixel.y() - centre.y()) < 0.01,
             qPrintable(QStringLiteral("centre at %1,%2").arg(pixel.x()).arg(pixel.y())));
    QVERIFY(!window.glContext()); // input alone creates no context
}

void tst_RenderWindow::resizeBeforeAndAfterExposure()
{
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    QCOMPARE(window.requestedFormat().samples(), 16);
    QCOMPARE(window.requestedFormat().depthBufferSize(), 24);
    QCOMPARE(window.requestedFormat().alphaBufferSize(), 8);

    window.resize(80, 60);
    // The event is sent by hand so that the resize handler surely runs before the window has a
    // context.
    QResizeEvent early(QSize(80, 60), QSize(10, 10));
    QCoreApplication::sendEvent(&window, &early);
    QCOMPARE(renderer->viewportWidth(), 0); // untouched until the first frame
    QVERIFY(!window.glContext());

    // Attached before show, so that the signal cannot be missed while waiting for exposure.
    QSignalSpy ready(&window, &VolumeRenderWindow::ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(ready.count(), 1);
    // Compared with the window's actual size and not with 80x60, since the platform may choose
    // another size when showing it.
    QCOMPARE(renderer->viewportWidth(), window.width());
    QCOMPARE(renderer->viewportHeight(), window.height());

    window.resize(120, 50);
    QTRY_COMPARE(renderer->viewportWidth(), 120);
    QCOMPARE(renderer->viewportHeight(), 50);
    QMatrix4x4 expected;
    expected.perspective(60.0f, 120.0f / 50.0f, 0.1f, 100.0f);
    QCOMPARE(renderer->projection(), expected);
    // The off-screen targets have to follow the viewport too; they are reachable only through the
    // test access to the private data.
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*renderer);
    QCOMPARE(d->depthOfField->eye(0)->size(), QSize(120, 50));
    QCOMPARE(d->depthOfField->intermediate(1)->size(), QSize(120, 50));

    // Squeezed to nothing: still a one-pixel viewport, never an empty one.
    QResizeEvent squeezed(QSize(0, 50), QSize(120, 50));
    // A platform may refuse a width of zero, so the geometry request is followed by an explicit
    // event that carries it.
    window.setGeometry(window.x(), window.y(), 0, 50);
    QCoreApplication::sendEvent(&window, &squeezed);
    QVERIFY(renderer->viewportWidth() >= 1);
    QVERIFY(d->depthOfField->eye(0)->isValid());
    // glGetError reads the current context, so the window's own has to be made current first.
    window.glContext()->makeCurrent(&window);
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_RenderWindow::volumeReadBeforeTheWindowIsShown()
{
    const QString path = m_files.write(QStringLiteral("early"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 99; }));
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    // loadVolume emits while it runs, so the spy has to exist before the call.
    QSignalSpy waiting(renderer, &VolumeRenderer::requestUpdate);
    QVERIFY(renderer->loadVolume(path, nullptr));
    // Nothing can be processed yet; the voxels wait instead of being lost.
    QCOMPARE(waiting.count(), 1);
    QVERIFY(!renderer->pendingData().isEmpty());
    QVERIFY(!renderer->volumeLoaded());

    window.resize(40, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(renderer->volumeLoaded());
    QVERIFY(renderer->pendingData().isEmpty());
    // A full frame of the unturned unit cube has 100 slices, so this shows that the voxels were
    // drawn and not merely uploaded.
    QTRY_COMPARE(renderer->numDrawnSlices(), 100);
}

void tst_RenderWindow::framesFollowDrawRequests()
{
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    window.resize(40, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isReady());
    QTRY_VERIFY(renderer->lastFrameTime() > 0);

    // Several changes between two frames give one frame.
    const qint64 before = renderer->lastFrameTime();
    LogCapture log;
    renderer->setSliceDelta(0.02f);
    renderer->setBlurAmount(1.0f);
    renderer->setFocalPlane(0.3f);
    QTRY_VERIFY(renderer->lastFrameTime() != before);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest); // any frame still asked for
    QVERIFY(log.messages(QtWarningMsg).isEmpty());
    QVERIFY(log.messages(QtCriticalMsg).isEmpty());
}

void tst_RenderWindow::interactionDrawsPreviews_data()
{
    QTest::addColumn<bool>("fastPreview");
    QTest::newRow("previews while dragging, then one full frame") << true;
    QTest::newRow("previews off: every frame full") << false;
}

void tst_RenderWindow::interactionDrawsPreviews()
{
    QFETCH(bool, fastPreview);
    const QString path = m_files.write(QStringLiteral("drag"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 99; }));
    auto *renderer = new VolumeRenderer;
    renderer->setFastPreview(fastPreview);
    VolumeRenderWindow window(renderer);
    window.resize(40, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isReady());
    QVERIFY(renderer->loadVolume(path, nullptr));
    QTRY_COMPARE(renderer->numDrawnSlices(), 100);
    // Delivers update requests still queued from loading, so their frames are not taken for
    // answers to the drag.
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);

    // The quiet period is stretched while the drag goes on, so that a busy
    // machine cannot end it between an event and its frame.
    auto *quiet = renderer->findChild<QTimer *>(QStringLiteral("previewTimer"));
    QVERIFY(quiet);
    quiet->setInterval(600000);
    QSignalSpy frames(renderer, &VolumeRenderer::frameDrawn);
    const int full = VolumeRenderer::FullFrame, preview = VolumeRenderer::PreviewFrame;
    send(&window, QStringLiteral("press L 10,10"));
    for (const char *input : {"move L 12,10", "move L 14,11", "wheel 60", "move R 14,14"}) {
        // Counted before sending, so a frame drawn while the event is being delivered is noticed
        // too.
        const int before = frames.count();
        send(&window, QString::fromLatin1(input));
        QTRY_VERIFY(frames.count() > before);
        QCOMPARE(frames.last().at(0).toInt(), fastPreview ? preview : full);
        // Turned a few degrees, the unit cube is a little over 1 deep: a
        // little over 50 slices at the preview's spacing of 0.02, 100 at 0.01.
        const int slices = renderer->numSlices();
        QVERIFY2(fastPreview ? slices >= 50 && slices < 60 : slices >= 100,
                 qPrintable(QString::number(slices)));
    }
    QCOMPARE(quiet->isActive(), fastPreview);

    // Once input has been still for the quiet period, one full frame.
    quiet->setInterval(VolumeRenderer::previewQuietMs);
    frames.clear();
    send(&window, QStringLiteral("move L 16,12"));
    if (fastPreview) {
        // Previews may still arrive first, so the wait is for the latest frame to be a full one.
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().at(0).toInt() == full, 30000);
        QVERIFY(!renderer->isPreviewing());
        QVERIFY(renderer->numSlices() >= 100);
    } else {
        QTRY_VERIFY(!frames.isEmpty());
    }
    // Flushes any further request, so that a surplus full frame would show up in the count below.
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    QVERIFY(!quiet->isActive());
    int fullFrames = 0;
    for (const QList<QVariant> &frame : frames)
        fullFrames += frame.at(0).toInt() == full;
    QCOMPARE(fullFrames, 1);
}

void tst_RenderWindow::fullFrameAbandonedByInput()
{
    const QString path = m_files.write(QStringLiteral("steps"), 8, 8, 8,
                                       voxels8(8, 8, 8, [](int x, int, int) { return 20 * x; }));
    // Fast previews are left at their default here, and the last check depends on that default
    // being on.
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    window.resize(64, 48);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isReady());
    QVERIFY(renderer->loadVolume(path, nullptr));
    // Waits until something is drawn and neither a stepped frame nor a preview is under way;
    // otherwise the frame abandoned below might be left over from loading.
    QTRY_VERIFY_WITH_TIMEOUT(renderer->numDrawnSlices() > 0 &&
                                 !renderer->steppedFrameInProgress() && !renderer->isPreviewing(),
                             30000);
    auto *quiet = renderer->findChild<QTimer *>(QStringLiteral("previewTimer"));
    QVERIFY(quiet);
    quiet->setInterval(600000); // the drag's previews go on until the test ends

    // A change without interaction asks for a full frame; its first step
    // (one update request) begins it, and it goes on from the event loop.
    QSignalSpy frames(renderer, &VolumeRenderer::frameDrawn);
    renderer->setFocalPlane(0.3f);
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    QVERIFY(renderer->steppedFrameInProgress());
    // frameDrawn reports finished frames only, so a frame that has merely begun must not have been
    // announced.
    QVERIFY(frames.isEmpty());

    // Input abandons it at once; the next frame is the drag's preview.
    send(&window, QStringLiteral("press L 10,10"));
    send(&window, QStringLiteral("move L 20,10"));
    // Checked before the event loop runs again, so it is the input handler itself that must have
    // dropped the frame.
    QVERIFY(!renderer->steppedFrameInProgress());
    QTRY_VERIFY(!frames.isEmpty());
    // The first frame is examined, not the last, because a full frame finished ahead of the
    // preview would mean it had not been abandoned.
    QCOMPARE(frames.first().at(0).toInt(), int(VolumeRenderer::PreviewFrame));
}

// The test class is declared in a source file, so its moc output has to be included here, after
// the declaration.
QTEST_MAIN(tst_RenderWindow)
#include "tst_renderwindow.moc"
