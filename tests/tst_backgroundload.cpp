#include "common/gltestcontext.h"
#include "common/logcapture.h"
#include "common/orientationtext.h"
#include "common/volumefixture.h"
#include "renderer/volumerenderer_p.h"
#include "window/offscreenrenderer.h"
#include "window/volumerenderwindow.h"

#include <QMouseEvent>
#include <QOpenGLTexture>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

Q_DECLARE_METATYPE(VolumeDataType)

// Loading in the background: the same volume as a load at once, an event
// loop that keeps running, and cancelling or failing that leaves the shown
// volume exactly as it was.
class tst_BackgroundLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stepsGiveTheSameVolume_data();
    void stepsGiveTheSameVolume();
    void eventLoopRunsDuringALoad();
    void interruptedLoadsKeepThePreviousVolume_data();
    void interruptedLoadsKeepThePreviousVolume();
    void newerLoadReplacesTheFirst();
    void rendererGoesDuringALoad();

private:
    GLTestContext m_gl;
    VolumeFiles m_files;
    QString m_first;  // shown before the loads that are interrupted
    QString m_second; // a few steps of work at sigma 1.5
};

namespace {

QVector<int> results(const QSignalSpy &spy)
{
    QVector<int> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).toInt();
    return values;
}

} // namespace

void tst_BackgroundLoad::initTestCase()
{
    CALDRITH_REQUIRE_GL(m_gl);
    m_first = m_files.write(
        QStringLiteral("first"), 20, 16, 12, voxels8(20, 16, 12, [](int x, int y, int z) {
            return (x - 10) * (x - 10) + (y - 8) * (y - 8) + (z - 6) * (z - 6) < 30 ? 200
                                                                                    : 20 + 4 * x;
        }));
    m_second = m_files.write(
        QStringLiteral("second"), 48, 40, 44,
        voxels8(48, 40, 44, [](int x, int y, int z) { return (x * 5 + y * 3 + z * 11) % 256; }));
}

void tst_BackgroundLoad::stepsGiveTheSameVolume_data()
{
    QTest::addColumn<VolumeDataType>("type");
    QTest::addColumn<bool>("smooth");
    // Sizes that leave partial work groups, so that steps end inside a layer
    // of work groups as well as on whole layers.
    QTest::newRow("8-bit, smoothing at sigma 1.5") << UCHAR << true;
    QTest::newRow("16-bit, no smoothing") << USHORT << false;
}

void tst_BackgroundLoad::stepsGiveTheSameVolume()
{
    QFETCH(VolumeDataType, type);
    QFETCH(bool, smooth);
    const int w = 37, h = 29, d = 23;
    auto value = [](int x, int y, int z) { return (x * 31 + y * 17 + z * 7) % 251; };
    VolumeFiles::Options options;
    options.type = type;
    const QString path =
        m_files.write(QStringLiteral("stepped"), w, h, d, voxelsOf(type, w, h, d, value), options);

    ProcessingRenderer renderer;
    QVERIFY(renderer.isReady());
    renderer.setSmoothVolume(smooth);
    renderer.setGaussianSigma(1.5f);
    VolumeMetaData meta{};
    QVERIFY(renderer.loadVolume(path, &meta));
    const QVector<float> atOnce = readVolumeTexture(renderer, m_gl);

    // The smallest steps there are, one unit of work each (a layer to
    // upload, a row of work groups to compute), however fast the GPU is;
    // then steps of three units, which end inside layers of work groups.
    for (const int units : {1, 3}) {
        VolumeRendererPrivate *parts = VolumeRendererTestAccess::d(renderer);
        VolumePreprocessor::Outcome outcome;
        const QByteArray voxels = VolumeLoader().readVolume(meta);
        std::unique_ptr<VolumePreprocessor::Job> job =
            parts->preprocessor->start(meta, voxels, smooth, 1.5f, nullptr, outcome);
        QVERIFY(job);
        while (!job->stepUnits(units)) {
        }
        QVERIFY(job->outcome().ok);
        // Every layer uploaded in a step of its own at least.
        QVERIFY2(job->steps() > d / units, qPrintable(QString::number(job->steps())));
        parts->shown.textures = job->takeResults();
        QVERIFY(parts->shown.singleTexture());
        job.reset();
        CALDRITH_NO_GL_ERROR(m_gl);
        QCOMPARE(readVolumeTexture(renderer, m_gl), atOnce);
    }
}

void tst_BackgroundLoad::eventLoopRunsDuringALoad()
{
    // Steps of two units of work at most, as on a GPU slow enough to fill
    // each step's time with them: the load takes many steps however fast
    // this one is.
    RendererCapabilities slow;
    slow.loadStepUnits = 2;
    VolumeRenderer *renderer = new VolumeRenderer(slow);
    VolumeRenderWindow window(renderer);
    window.resize(64, 64);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.isReady(), 60000);

    // A zero timer runs once per pass of the event loop.
    int passes = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [&] { ++passes; });
    int gpuReports = 0;
    int passesAtFirstReport = -1;
    bool inputPosted = false;
    bool inputHandledDuringLoad = false;
    connect(renderer, &VolumeRenderer::loadProgress, [&](int stage, double) {
        if (stage == VolumeRenderer::LoadReading)
            return;
        if (++gpuReports == 1)
            passesAtFirstReport = passes;
        if (stage == VolumeRenderer::LoadSmoothing && !inputPosted) {
            // A drag, as the user would turn the volume while it loads.
            inputPosted = true;
            QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseButtonPress,
                                                                 QPointF(10, 10), Qt::LeftButton,
                                                                 Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(&window, new QMouseEvent(QEvent::MouseMove, QPointF(30, 10),
                                                                 Qt::NoButton, Qt::LeftButton,
                                                                 Qt::NoModifier));
        }
    });
    connect(renderer, &VolumeRenderer::cameraChanged,
            [&] { inputHandledDuringLoad = renderer->isLoading(); });
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);

    ticker.start();
    renderer->startLoad(m_second, true, 1.5f);
    QVERIFY(renderer->isLoading());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    ticker.stop();
    QCOMPARE(results(finished), QVector<int>{VolumeRenderer::LoadSucceeded});
    QCOMPARE(renderer->metaData().name, QStringLiteral("second"));
    QCOMPARE(renderer->gaussianSigma(), 1.5f);

    // Every GPU step was followed by a pass of the event loop, and the drag
    // posted in the middle turned the volume before the load ended.
    QVERIFY2(gpuReports >= 5, qPrintable(QString::number(gpuReports)));
    QVERIFY2(passes - passesAtFirstReport >= gpuReports - 1,
             qPrintable(QStringLiteral("%1 passes for %2 steps")
                            .arg(passes - passesAtFirstReport)
                            .arg(gpuReports)));
    QVERIFY(inputPosted);
    QVERIFY(inputHandledDuringLoad);
    QCOMPARE(orientationText(renderer->orientation()),
             orientationText(rendermath::orientationOfAngles(0.0f, 10.0f)));
}

void tst_BackgroundLoad::interruptedLoadsKeepThePreviousVolume_data()
{
    QTest::addColumn<int>("stage"); // cancelled at the first report of; -1: fails
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("result");

    QTest::newRow("cancelled while reading")
        << int(VolumeRenderer::LoadReading) << "second" << int(VolumeRenderer::LoadCancelled);
    QTest::newRow("cancelled while uploading")
        << int(VolumeRenderer::LoadUploading) << "second" << int(VolumeRenderer::LoadCancelled);
    QTest::newRow("cancelled while smoothing")
        << int(VolumeRenderer::LoadSmoothing) << "second" << int(VolumeRenderer::LoadCancelled);
    QTest::newRow("cancelled while computing gradients")
        << int(VolumeRenderer::LoadGradients) << "second" << int(VolumeRenderer::LoadCancelled);
    QTest::newRow("a missing file") << -1 << "missing" << int(VolumeRenderer::LoadFailed);
}

void tst_BackgroundLoad::interruptedLoadsKeepThePreviousVolume()
{
    QFETCH(int, stage);
    QFETCH(QString, file);
    QFETCH(int, result);

    OffscreenRenderer offscreen;
    QString error;
    QVERIFY2(offscreen.initialize(QSize(48, 40), &error), qPrintable(error));
    VolumeRenderer *renderer = offscreen.renderer();
    QVERIFY(offscreen.loadVolume(m_first));
    offscreen.renderFrame();
    const QImage before = offscreen.image();
    const quint64 shown = renderer->processedVolumeCount();

    std::atomic<bool> readingChecked{false};
    if (stage == VolumeRenderer::LoadReading) {
        // Asked by the reading thread before its first chunk: the user
        // cancels right then.
        renderer->setLoadCancelCheck([&] {
            if (!readingChecked.exchange(true))
                QMetaObject::invokeMethod(renderer, &VolumeRenderer::cancelLoad,
                                          Qt::BlockingQueuedConnection);
            return false;
        });
    } else if (stage >= 0) {
        connect(renderer, &VolumeRenderer::loadProgress, renderer, [&, stage](int reported) {
            if (reported == stage)
                renderer->cancelLoad(); // from inside the load's own report
        });
    }
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);
    renderer->startLoad(m_files.path(file + QStringLiteral(".qzvolume")), true, 1.5f);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    QCOMPARE(results(finished), QVector<int>{result});
    QVERIFY(!renderer->isLoading());
    if (stage == VolumeRenderer::LoadReading)
        QVERIFY(readingChecked);

    // The picture, the record and the settings of the shown volume.
    QVERIFY(offscreen.makeCurrent());
    offscreen.renderFrame();
    QCOMPARE(offscreen.image(), before);
    QCOMPARE(renderer->metaData().name, QStringLiteral("first"));
    QCOMPARE(renderer->metaData().width, 20u);
    QCOMPARE(renderer->gaussianSigma(), 0.6f);
    QVERIFY(renderer->smoothVolume());
    QCOMPARE(renderer->processedVolumeCount(), shown);
    QCOMPARE(renderer->lastLoadError().isEmpty(), result == VolumeRenderer::LoadCancelled);
    // Nothing is left to arrive later.
    QTest::qWait(0);
    QCOMPARE(finished.size(), 1);
}

void tst_BackgroundLoad::newerLoadReplacesTheFirst()
{
    OffscreenRenderer offscreen;
    QString error;
    QVERIFY2(offscreen.initialize(QSize(32, 32), &error), qPrintable(error));
    VolumeRenderer *renderer = offscreen.renderer();
    QSignalSpy finished(renderer, &VolumeRenderer::loadFinished);
    renderer->startLoad(m_second, true, 1.5f);
    renderer->startLoad(m_first, false, 0.6f);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 120000);
    QCOMPARE(results(finished),
             (QVector<int>{VolumeRenderer::LoadCancelled, VolumeRenderer::LoadSucceeded}));
    QCOMPARE(renderer->metaData().name, QStringLiteral("first"));
    QVERIFY(!renderer->smoothVolume());
    QCOMPARE(renderer->processedVolumeCount(), quint64(1));
}

void tst_BackgroundLoad::rendererGoesDuringALoad()
{
    LogCapture log;
    {
        OffscreenRenderer offscreen;
        QString error;
        QVERIFY2(offscreen.initialize(QSize(32, 32), &error), qPrintable(error));
        VolumeRenderer *renderer = offscreen.renderer();
        // Back from the event loop as soon as smoothing reports: polling
        // for it would let a fast machine finish the load in between.
        QEventLoop loop;
        connect(renderer, &VolumeRenderer::loadProgress, &loop, [&](int stage, double) {
            if (stage == VolumeRenderer::LoadSmoothing)
                loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        renderer->startLoad(m_second, true, 1.5f);
        loop.exec();
        QCOMPARE(log.matching(QStringLiteral("Using gaussian kernel")).size(), 1);
        QVERIFY(renderer->isLoading());
    }
    // The textures of the load went with the renderer's other GL objects.
    QVERIFY(log.matching(QStringLiteral("left to the OpenGL context")).isEmpty());
    QVERIFY(log.matching(QStringLiteral("without a current context")).isEmpty());
}

QTEST_MAIN(tst_BackgroundLoad)
#include "tst_backgroundload.moc"
