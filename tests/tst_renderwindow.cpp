#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/volumefixture.h"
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

private:
    VolumeFiles m_files;
};

namespace {

// "press L 10,10", "move LR 20,10", "move - 5,5", "release", "wheel 120"
void send(QWindow *window, const QString &description)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    const QString kind = parts[0];
    if (kind == QLatin1String("wheel")) {
        const int delta = parts[1].toInt();
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window, &wheel);
        return;
    }
    Qt::MouseButtons buttons;
    if (parts[1].contains(QLatin1Char('L')))
        buttons |= Qt::LeftButton;
    if (parts[1].contains(QLatin1Char('R')))
        buttons |= Qt::RightButton;
    const QStringList xy = parts[2].split(QLatin1Char(','));
    const QPointF position(xy[0].toDouble(), xy[1].toDouble());
    const bool press = kind == QLatin1String("press");
    const Qt::MouseButton button =
        press ? (buttons & Qt::LeftButton ? Qt::LeftButton : Qt::RightButton) : Qt::NoButton;
    QMouseEvent event(press ? QEvent::MouseButtonPress : QEvent::MouseMove, position, position,
                      position, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

} // namespace

void tst_RenderWindow::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
}

void tst_RenderWindow::input_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QVector<float>>("expected"); // xRot, yRot, azimuth, angle, distance

    QTest::newRow("left drag 10 px right")
        << QStringList{"press L 10,10", "move L 20,10"} << QVector<float>{0, 5, 180, 15, 2};
    QTest::newRow("left drag 10 px down")
        << QStringList{"press L 10,10", "move L 10,20"} << QVector<float>{5, 0, 180, 15, 2};
    QTest::newRow("left drag left and up wraps")
        << QStringList{"press L 50,50", "move L 40,46"} << QVector<float>{358, 355, 180, 15, 2};
    QTest::newRow("right drag 10 px up")
        << QStringList{"press R 10,30", "move R 10,20"} << QVector<float>{0, 0, 180, 20, 2};
    QTest::newRow("right drag far up stops at 90")
        << QStringList{"press R 10,300", "move R 10,100", "move R 10,0"}
        << QVector<float>{0, 0, 180, 90, 2};
    QTest::newRow("right drag right turns the azimuth")
        << QStringList{"press R 10,10", "move R 30,10"} << QVector<float>{0, 0, 190, 15, 2};
    QTest::newRow("three notches forward") << QStringList{"wheel 120", "wheel 120", "wheel 120"}
                                           << QVector<float>{0, 0, 180, 15, 0.5f};
    QTest::newRow("a fourth notch changes nothing")
        << QStringList{"wheel 120", "wheel 120", "wheel 120", "wheel 120"}
        << QVector<float>{0, 0, 180, 15, 0.5f};
    QTest::newRow("backward notches stop at 10")
        << QStringList(QVector<QString>(20, QStringLiteral("wheel -120")).toList())
        << QVector<float>{0, 0, 180, 15, 10};
    QTest::newRow("a half notch") << QStringList{"wheel 60"}
                                  << QVector<float>{0, 0, 180, 15, 1.75f};
    QTest::newRow("moving without buttons only remembers the position")
        << QStringList{"press L 10,10", "move - 50,50", "move L 60,50"}
        << QVector<float>{0, 5, 180, 15, 2};
    QTest::newRow("both buttons: rotation and light")
        << QStringList{"press L 10,10", "move LR 20,0"} << QVector<float>{355, 5, 185, 20, 2};
}

void tst_RenderWindow::input()
{
    QFETCH(QStringList, events);
    QFETCH(QVector<float>, expected);

    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
    QCOMPARE(renderer->parent(), &window);
    for (const QString &e : events)
        send(&window, e);
    QCOMPARE(renderer->xRot(), expected[0]);
    QCOMPARE(renderer->yRot(), expected[1]);
    QCOMPARE(renderer->lightAzimuth(), expected[2]);
    QCOMPARE(renderer->lightAngle(), expected[3]);
    QCOMPARE(renderer->distance(), expected[4]);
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
    QResizeEvent early(QSize(80, 60), QSize(10, 10));
    QCoreApplication::sendEvent(&window, &early);
    QCOMPARE(renderer->viewportWidth(), 0); // untouched until the first frame
    QVERIFY(!window.glContext());

    QSignalSpy ready(&window, &VolumeRenderWindow::ready);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(ready.count(), 1);
    QCOMPARE(renderer->viewportWidth(), window.width());
    QCOMPARE(renderer->viewportHeight(), window.height());

    window.resize(120, 50);
    QTRY_COMPARE(renderer->viewportWidth(), 120);
    QCOMPARE(renderer->viewportHeight(), 50);
    QMatrix4x4 expected;
    expected.perspective(60.0f, 120.0f / 50.0f, 0.1f, 100.0f);
    QCOMPARE(renderer->projection(), expected);
    VolumeRendererPrivate *d = VolumeRendererTestAccess::d(*renderer);
    QCOMPARE(d->depthOfField->eye(0)->size(), QSize(120, 50));
    QCOMPARE(d->depthOfField->intermediate(1)->size(), QSize(120, 50));

    // Squeezed to nothing: still a one-pixel viewport, never an empty one.
    QResizeEvent squeezed(QSize(0, 50), QSize(120, 50));
    window.setGeometry(window.x(), window.y(), 0, 50);
    QCoreApplication::sendEvent(&window, &squeezed);
    QVERIFY(renderer->viewportWidth() >= 1);
    QVERIFY(d->depthOfField->eye(0)->isValid());
    window.glContext()->makeCurrent(&window);
    QCOMPARE(currentGL()->glGetError(), GLenum(GL_NO_ERROR));
}

void tst_RenderWindow::volumeReadBeforeTheWindowIsShown()
{
    const QString path = m_files.write(QStringLiteral("early"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 99; }));
    auto *renderer = new VolumeRenderer;
    VolumeRenderWindow window(renderer);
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
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty() && frames.last().at(0).toInt() == full, 30000);
        QVERIFY(!renderer->isPreviewing());
        QVERIFY(renderer->numSlices() >= 100);
    } else {
        QTRY_VERIFY(!frames.isEmpty());
    }
    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
    QVERIFY(!quiet->isActive());
    int fullFrames = 0;
    for (const QList<QVariant> &frame : frames)
        fullFrames += frame.at(0).toInt() == full;
    QCOMPARE(fullFrames, 1);
}

QTEST_MAIN(tst_RenderWindow)
#include "tst_renderwindow.moc"
