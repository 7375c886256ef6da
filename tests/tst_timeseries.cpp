#include "common/gltestcontext.h"
#include "common/imagecompare.h"
#include "common/volumefixture.h"
#include "renderer/volumerenderer.h"
#include "volume/volumelevels.h"
#include "window/offscreenrenderer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// A time series in the renderer: each frame draws what a volume of its
// voxels draws, however it came to be shown, and the GPU holds no more
// frames than its memory budget allows.
class tst_TimeSeries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesDrawTheirOwnVolume_data();
    void framesDrawTheirOwnVolume();
    void framesStayWithinTheBudget();
    void smoothingKeepsTheFrame();
    void aVolumeHasOneFrame();

private:
    // A renderer with the series (or one frame's file) loaded at frame,
    // drawn in the ball's window.
    std::unique_ptr<OffscreenRenderer> load(const QString &file, int frame = 0);
    QImage draw(OffscreenRenderer &offscreen);

    GLTestContext m_gl;
    QTemporaryDir m_dir;
    QString m_series;
    static constexpr int frames = 5;
};

void tst_TimeSeries::initTestCase()
{
    CALDRITH_REQUIRE_GL(m_gl);
    QString error;
    QVERIFY2(writeMovingBallSeries(m_dir.path(), frames, &error), qPrintable(error));
    m_series = m_dir.filePath(QStringLiteral("series.nii"));
}

std::unique_ptr<OffscreenRenderer> tst_TimeSeries::load(const QString &file, int frame)
{
    auto offscreen = std::make_unique<OffscreenRenderer>();
    QString error;
    if (!offscreen->initialize(QSize(64, 48), &error)) {
        qWarning().noquote() << error;
        return nullptr;
    }
    VolumeRenderer *r = offscreen->renderer();
    // The ball's 3000 to 3800 of 65535, the background below.
    r->setLowerWindowLimit(0.03f);
    r->setUpperWindowLimit(0.07f);
    if (!offscreen->loadVolume(file, QString(), frame))
        return nullptr;
    return offscreen;
}

QImage tst_TimeSeries::draw(OffscreenRenderer &offscreen)
{
    if (!offscreen.makeCurrent())
        return QImage();
    offscreen.renderFrame();
    return offscreen.image();
}

void tst_TimeSeries::framesDrawTheirOwnVolume_data()
{
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("how"); // loaded at it, shown at once, shown in the background

    for (const int frame : {0, 2, frames - 1}) {
        for (const char *how : {"loaded", "at once", "background"})
            QTest::addRow("frame %d, %s", frame + 1, how) << frame << QString::fromLatin1(how);
    }
}

void tst_TimeSeries::framesDrawTheirOwnVolume()
{
    QFETCH(int, frame);
    QFETCH(QString, how);
    const auto single = load(m_dir.filePath(QStringLiteral("frame%1.nii").arg(frame + 1)));
    QVERIFY(single);
    const QImage expected = draw(*single);

    const auto series = load(m_series, how == QLatin1String("loaded") ? frame : 0);
    QVERIFY(series);
    VolumeRenderer *r = series->renderer();
    QCOMPARE(r->frameCount(), frames);
    if (how == QLatin1String("at once")) {
        QVERIFY2(r->showFrameNow(frame), qPrintable(r->lastLoadError()));
    } else if (how == QLatin1String("background")) {
        QSignalSpy shown(r, &VolumeRenderer::frameShown);
        r->showFrame(frame);
        if (frame != 0)
            QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().at(0).toInt() == frame,
                                     120000);
    }
    QCOMPARE(r->currentFrame(), frame);
    const QImage drawn = draw(*series);
    QVERIFY(drawnExtent(expected, expected.pixel(0, 0)).isValid());
    QCOMPARE(maxDifference(drawn, expected), 0);
    // The values read out are the frame's.
    QCOMPARE(r->voxels(), single->renderer()->voxels());
}

void tst_TimeSeries::framesStayWithinTheBudget()
{
    auto series = load(m_series);
    QVERIFY(series);
    VolumeRenderer *r = series->renderer();
    // A budget for the peak of preparing one frame and two more frames held.
    const qint64 frameBytes = r->volumeTextureBytes();
    QVERIFY(frameBytes > 0);
    const double peak = volumelevels::neededBytes(r->metaData(), r->volumeLimits(), false);
    r->setGpuMemoryBudget(qint64(peak) + frameBytes * 5 / 2);
    QVERIFY(series->loadVolume(m_series));
    QCOMPARE(r->shownLevel(), 0);
    QCOMPARE(r->frameCapacity(), 2);

    QVector<int> mostHeld;
    const auto watch = [&] {
        if (r->preparedFrames().size() > mostHeld.size())
            mostHeld = r->preparedFrames();
    };
    connect(r, &VolumeRenderer::frameShown, this, watch);
    // The two frames ahead are prepared in the background, and no more.
    QTRY_COMPARE_WITH_TIMEOUT(r->preparedFrames(), (QVector<int>{0, 1, 2}), 120000);
    // Held already: shown at once.
    r->showFrame(1);
    QCOMPARE(r->currentFrame(), 1);
    QVERIFY(!r->framePending());
    // The frame behind makes room for the next one ahead.
    QTRY_COMPARE_WITH_TIMEOUT(r->preparedFrames(), (QVector<int>{1, 2, 3}), 120000);
    // Not held: prepared when asked for, the shown frame staying meanwhile.
    QSignalSpy shown(r, &VolumeRenderer::frameShown);
    r->showFrame(0);
    QCOMPARE(r->currentFrame(), 1);
    QVERIFY(r->framePending());
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 0, 120000);
    QVERIFY(!r->framePending());
    QCOMPARE(shown.size(), 1);
    watch();
    // Round the end: what follows 0 is held, what was furthest ahead went.
    QTRY_COMPARE_WITH_TIMEOUT(r->preparedFrames(), (QVector<int>{0, 1, 2}), 120000);
    QVERIFY2(mostHeld.size() <= r->frameCapacity() + 1,
             qPrintable(QStringLiteral("%1 frames held").arg(mostHeld.size())));
    // Out of range: nothing happens.
    r->showFrame(frames);
    r->showFrame(-1);
    QVERIFY(!r->framePending());
    QCOMPARE(r->currentFrame(), 0);
}

void tst_TimeSeries::smoothingKeepsTheFrame()
{
    const auto single = load(m_dir.filePath(QStringLiteral("frame4.nii")));
    QVERIFY(single);
    single->renderer()->setGaussianSigma(1.5f);
    const QImage expected = draw(*single);

    const auto series = load(m_series, 3);
    QVERIFY(series);
    VolumeRenderer *r = series->renderer();
    r->setGaussianSigma(1.5f); // prepared again, here before returning
    QVERIFY(!r->lastReloadFailed());
    QCOMPARE(r->frameCount(), frames);
    QCOMPARE(r->currentFrame(), 3);
    QCOMPARE(maxDifference(draw(*series), expected), 0);
    // The other frames follow the new smoothing too.
    QVERIFY(r->showFrameNow(2));
    QVERIFY(r->showFrameNow(3));
    QCOMPARE(maxDifference(draw(*series), expected), 0);

    // Other smoothing in the background while a frame is asked for: the
    // frame still comes, with the new smoothing.
    r->setPrepareFramesAhead(false);
    QVERIFY(r->showFrameNow(0));
    QSignalSpy finished(r, &VolumeRenderer::loadFinished);
    r->showFrame(4);
    r->startReload(true, 0.6f);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);
    QCOMPARE(finished.first().at(0).toInt(), int(VolumeRenderer::LoadSucceeded));
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 4, 120000);
    QCOMPARE(r->gaussianSigma(), 0.6f);
    const auto last = load(m_dir.filePath(QStringLiteral("frame5.nii")));
    QVERIFY(last);
    QCOMPARE(maxDifference(draw(*series), draw(*last)), 0);
}

void tst_TimeSeries::aVolumeHasOneFrame()
{
    const auto single = load(m_dir.filePath(QStringLiteral("frame1.nii")));
    QVERIFY(single);
    VolumeRenderer *r = single->renderer();
    QCOMPARE(r->frameCount(), 1);
    QSignalSpy shown(r, &VolumeRenderer::frameShown);
    r->showFrame(1);
    QVERIFY(!r->showFrameNow(1));
    QVERIFY(!r->framePending());
    QCOMPARE(shown.size(), 0);
    QCOMPARE(r->preparedFrames(), QVector<int>{0});
    // A frame the series does not have is refused before anything changes.
    QVERIFY(!single->loadVolume(m_series, QString(), frames));
    QCOMPARE(r->lastLoadError(),
             QStringLiteral("Volume \"series\" has 5 frames; there is no frame 6"));
    QCOMPARE(r->metaData().name, QStringLiteral("frame1"));
}

QTEST_MAIN(tst_TimeSeries)
#include "tst_timeseries.moc"
