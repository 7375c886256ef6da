/*
 * Drives a real MainWindow with synthetic mouse and key events, named widgets and actions, and
 * checks the pictures, files and settings that result. A ball volume is written once; a test makes
 * its own window, most often through openBall, and starts from cleared settings. Pictures from the
 * window are compared with ones from the program run as a separate process, or with other pictures
 * of the same window. Modal dialogs block their caller, so whatever looks at one has to be queued
 * or polling before it opens. The tests need a display and OpenGL.
 */
#include "app/commandline.h"
#include "common/gltestcontext.h"
#include "common/imagecompare.h"
#include "common/logcapture.h"
#include "common/modalwatcher.h"
#include "common/moviereader.h"
#include "common/orientationtext.h"
#include "common/testpaths.h"
#include "common/volumefixture.h"
#include "common/x11windows.h"
#include "renderer/rendermath.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "ui/exportmoviedialog.h"
#include "ui/mainwindow.h"
#include "ui/saveimagedialog.h"
#include "ui/timeseriescontrols.h"
#include "window/volumerenderwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

// What a user of the window reaches for beyond the controls: saving the
// picture, the view as a command line, keys and shortcuts, dropped and recent
// files, and a layout that keeps the picture in view.
class tst_ViewerWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before all tests, and init before each test function and
    // each row of its data.
    void initTestCase();
    void init();
    void saveImageMatchesSnapshot();
    void saveImageRefusesWhatItCannotWrite();
    void saveImageDialog();
    void saveImageCancelled();
    void exportMovieTurnsTheView();
    void exportMovieCancelled();
    void exportMovieDialog();
    void exportMovieThroughKeyframes();
    void timeSeriesPlaysInTheWindow();
    void copiedCommandLineReproducesTheView();
    void viewSettingThreeWays_data();
    void viewSettingThreeWays();
    void savedViewReproducesThePicture();
    void openViewShowsItInTheControls();
    void cropHandlesDragInThePicture();
    void viewKeys_data();
    void viewKeys();
    void shortcuts_data();
    void shortcuts();
    void keysWorkAfterDialogsAndFullScreen_data();
    void keysWorkAfterDialogsAndFullScreen();
    void keysWorkUnderAWindowManager();
    void helpListsTheShortcuts();
    void dropOpensTheFile();
    void recentFiles();
    void recentFilesOrderAndLimit_data();
    void recentFilesOrderAndLimit();
    void openDialogFolder_data();
    void openDialogFolder();
    void initialSizeFramesTheCube();
    void smallestWindowKeepsThePicture();
    void firstVolumeMovesNothing();

private:
    // A shown window with the ball volume on screen.
    void openBall(MainWindow &window);
    // Runs the program with these arguments; its exit code and standard error.
    int runCaldrith(const QStringList &arguments, QString *err);

    // Takes the pictures, movies and view files of all tests, and is the data folder of the
    // programs that runCaldrith starts. Names have to differ between tests, as it is not emptied
    // in between.
    QTemporaryDir m_home;
    VolumeFiles m_files;
    // The path of the ball volume, set by initTestCase; the volumes themselves belong to m_files.
    QString m_volume;
};

using Check = std::function<void(MainWindow &)>;
// Lets a function travel through a column of test data: QVariant, which the columns are built on,
// has to know the type.
Q_DECLARE_METATYPE(Check)

namespace {

// Looks up a descendant at any depth by object name and type. A wrong name or type gives null, and
// most callers use the result unchecked, so renaming a widget in the window ends in a crash here.
template <typename T>
T *find(const QObject &parent, const char *name)
{
    return parent.findChild<T *>(QLatin1String(name));
}

// The keys and value types have to match the map in viewKeys_data, as the two are compared whole.
// The panel is asked with isHidden, which tells of the panel itself and not of whether its window
// is on screen.
QVariantMap viewState(MainWindow &w)
{
    const VolumeRenderer *r = w.renderer();
    return {{"orientation", orientationText(r->orientation())},
            {"pan", r->pan()},
            {"distance", r->distance()},
            {"lightAzimuth", r->lightAzimuth()},
            {"lightAngle", r->lightAngle()},
            {"panelShown", !find<QScrollArea>(w, "controlPanel")->isHidden()}};
}

// Delivered straight to the window and handled before this returns, without the window system. The
// argument buttons is what is held after the event: it includes the button for a press and no
// longer does for a release.
void send(QWindow *window, QEvent::Type type, QPoint position, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, window->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// Presses the button at from, moves to to in steps and lets go.
void drag(QWindow *window, Qt::MouseButton button, QPoint from, QPoint to)
{
    send(window, QEvent::MouseButtonPress, from, button, button);
    // A drag from (40, 40) to (83, 61) has its first move at (51, 45), a quarter of (43, 21)
    // rounded. The fourth step is the full difference, so the last move lands exactly on the
    // target before the release. Moves name no button as their cause, only as held.
    for (int step = 1; step <= 4; ++step)
        send(window, QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, button);
    send(window, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// Waits for a dialog of type T to open, hands it to inspect and closes it.
template <typename T>
void whileDialogOpens(const std::function<void(T *)> &inspect)
{
    // Whatever opens the dialog has to be queued before this is called, since this call is what
    // runs the event loop. Rejecting ends the dialog's own loop; if none opens within 20 seconds
    // the check fails.
    QVERIFY(whenModalOpens<T>(
        [&](T *dialog) {
            inspect(dialog);
            dialog->reject();
        },
        20000));
}

} // namespace

void tst_ViewerWindow::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    QStandardPaths::setTestModeEnabled(true); // settings of their own
    // A ball of radius 6 and value 160 in a background that rises from 30 to 76 along x. Its
    // centre is at y = 8 and not 12, so it is off the middle of the volume, and with the slope
    // along x a turned or mirrored view gives a different picture.
    m_volume = m_files.write(
        QStringLiteral("ball"), 24, 24, 24, voxels8(24, 24, 24, [](int x, int y, int z) {
            const int r2 = (x - 12) * (x - 12) + (y - 8) * (y - 8) + (z - 12) * (z - 12);
            return r2 < 36 ? 160 : 30 + 2 * x;
        }));
}

void tst_ViewerWindow::init()
{
    // Recent files, last folders, the playing rate and the loop are kept in the settings, so
    // without this a test would depend on those that ran before it.
    QSettings().clear();
}

void tst_ViewerWindow::openBall(MainWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(m_volume);
    // Loading goes on after openVolume has returned; the title takes the file's name once the
    // volume is there. The long limit is for machines that draw and prepare volumes in software.
    QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().startsWith(QLatin1String("ball.qzvolume")),
                             60000);
}

int tst_ViewerWindow::runCaldrith(const QStringList &arguments, QString *err)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is passed on, since the program needs the display and library
    // paths in it. Only its data folder is moved into the test's own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
    process.setProcessEnvironment(env);
    process.start(testpaths::caldrithBinary(), arguments);
    if (!process.waitForFinished(180000)) {
        // Killing does not wait, so the end of the process is waited for before the QProcess goes
        // out of scope.
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void tst_ViewerWindow::saveImageMatchesSnapshot()
{
    MainWindow window;
    openBall(window);
    VolumeRenderer *r = window.renderer();
    // These four settings have to agree with the options given to the program below: rotation 20
    // and 35, distance 1.8, light 150 and 30, focal plane 0.3.
    r->setRotation(20.0f, 35.0f);
    r->setDistance(1.8f);
    r->setLightParameters(150.0f, 30.0f);
    r->setFocalPlane(0.3f);

    const QString saved = m_home.filePath(QStringLiteral("saved.png"));
    QString error;
    // The size is not the window's, so the picture has to be drawn anew for the file; copying what
    // is on screen would not do.
    QVERIFY2(window.saveImage(saved, QSize(96, 80), &error), qPrintable(error));
    const QString shot = m_home.filePath(QStringLiteral("shot.png"));
    QString err;
    QCOMPARE(runCaldrith({m_volume, QStringLiteral("--snapshot"), shot, QStringLiteral("--size"),
                          QStringLiteral("96x80"), QStringLiteral("--rotation=20,35"),
                          QStringLiteral("--distance=1.8"), QStringLiteral("--light=150,30"),
                          QStringLiteral("--focal-plane=0.3")},
                         &err),
             0);
    const QImage a(saved), b(shot);
    QCOMPARE(a.size(), QSize(96, 80));
    QCOMPARE(b.size(), a.size());
    // One level of difference is allowed, as the pictures come from two processes that set up
    // their drawing separately.
    QVERIFY2(maxDifference(a, b) <= 1, qPrintable(QString::number(maxDifference(a, b))));
    // The window goes on drawing at its own size.
    QCOMPARE(QSize(r->viewportWidth(), r->viewportHeight()), window.renderWindow()->pixelSize());
    // Drawing into a file's image uses another framebuffer. If it were left set, the window's next
    // frames would go there and the screen would stand still.
    QCOMPARE(r->outputFramebuffer(),
             window.renderWindow()->glContext()->defaultFramebufferObject());
}

void tst_ViewerWindow::saveImageRefusesWhatItCannotWrite()
{
    MainWindow window;
    openBall(window);
    QString error;
    // The first call fails by the suffix, the second by the folder, which does not exist. The
    // folder's message comes from elsewhere, so there it is only checked that there is one.
    QVERIFY(
        !window.saveImage(m_home.filePath(QStringLiteral("view.nothing")), QSize(8, 8), &error));
    QVERIFY2(error.contains(QLatin1String("unknown image format")), qPrintable(error));
    QVERIFY(!window.saveImage(m_home.filePath(QStringLiteral("no/such/folder/view.png")),
                              QSize(8, 8), &error));
    QVERIFY(!error.isEmpty());
    // The refusal has to come before the file is opened, or an empty one would be left behind.
    QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("view.nothing"))));
}

void tst_ViewerWindow::saveImageDialog()
{
    MainWindow window;
    QVERIFY(!find<QAction>(window, "saveImageAction")->isEnabled()); // nothing to save yet
    openBall(window);
    // Ctrl+S is a shortcut of the window, and Qt only triggers those in the active window.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Set after the window was made and before the dialog opens, so the dialog has to read the
    // setting at the time it is opened.
    QSettings().setValue(QStringLiteral("lastImageFolder"), m_home.path());
    const QString target = m_home.filePath(QStringLiteral("from-dialog"));
    QString offered;
    QSize offeredSize;
    // The dialog runs an event loop of its own in which this timer keeps firing, so the first tick
    // after it opens finds it. Until then no modal widget is active and the tick does nothing.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<SaveImageDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before anything else, or another tick could fill in a dialog a second time. What
        // the dialog offers is read before it is overwritten.
        poll.stop();
        offered = dialog->fileName();
        offeredSize = dialog->imageSize();
        // A name without a suffix is saved as PNG, at the size typed in.
        find<QLineEdit>(*dialog, "imageFileEdit")->setText(target);
        find<QSpinBox>(*dialog, "imageWidthBox")->setValue(40);
        find<QSpinBox>(*dialog, "imageHeightBox")->setValue(30);
        dialog->accept();
    });
    poll.start();
    // Sent from the event loop because the key click does not return until the dialog has closed;
    // called directly, it would keep the test from reaching the wait below.
    QTimer::singleShot(0, &window,
                       [&] { QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier); });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target + QStringLiteral(".png")), 60000);
    // The offered name is the volume's with the suffix of a picture, in the folder used last, and
    // the offered size is the one on screen.
    QCOMPARE(offered, m_home.filePath(QStringLiteral("ball.png")));
    QCOMPARE(offeredSize, window.renderWindow()->pixelSize());
    QCOMPARE(QImage(target + QStringLiteral(".png")).size(), QSize(40, 30));
}

void tst_ViewerWindow::saveImageCancelled()
{
    MainWindow window;
    openBall(window);
    VolumeRenderWindow *picture = window.renderWindow();
    const QSize shown = picture->pixelSize();
    // Cancelled at the first step's report: the frame goes on in steps
    // after its beginning, so it is not complete yet however fast it draws.
    bool cancelled = false;
    // saveImage is still running when this is called: it reports its progress while it draws. The
    // dialog is its own and may not exist yet at a report, so it is looked up each time. The
    // receiver is this, so that the connection can be cut by it later.
    connect(picture, &VolumeRenderWindow::imageProgress, this, [&] {
        auto *progress = window.findChild<QProgressDialog *>(QStringLiteral("saveImageProgress"));
        if (auto *button = progress ? progress->findChild<QPushButton *>() : nullptr) {
            cancelled = true;
            button->click(); // as the user does: the dialog's Cancel
        }
    });
    const QString target = m_home.filePath(QStringLiteral("cancelled.png"));
    // Filled beforehand, so that the empty text below proves that it was cleared. Cancelling is
    // told from failing in this way: both return false, but only a failure has a message.
    QString error = QStringLiteral("unset");
    QVERIFY(!window.saveImage(target, QSize(640, 480), &error));
    QVERIFY(cancelled);
    QCOMPARE(error, QString());
    QVERIFY(!QFileInfo::exists(target));
    // The window's own frames again, at its size; another image works.
    QVERIFY(!picture->isDrawingImage());
    QCOMPARE(window.renderer()->viewportWidth(), shown.width());
    // A frame drawn after the cancelling shows that the window has not stayed in the middle of the
    // image. The spy is set up before the focal plane changes, as the frame could otherwise be
    // missed.
    QSignalSpy frames(window.renderer(), &VolumeRenderer::frameDrawn);
    window.renderer()->setFocalPlane(0.2f);
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 30000);
    // Without this the next image would be cancelled at its first report too.
    disconnect(picture, &VolumeRenderWindow::imageProgress, this, nullptr);
    QVERIFY2(window.saveImage(target, QSize(64, 48), &error), qPrintable(error));
    QCOMPARE(QImage(target).size(), QSize(64, 48));
}

void tst_ViewerWindow::exportMovieTurnsTheView()
{
    // A quarter turn in five frames: the first is the picture the window
    // saves, the last the view turned by 90 degrees; the view is put back.
    MainWindow window;
    openBall(window);
    VolumeRenderer *r = window.renderer();
    r->setRotation(20.0f, 35.0f);
    const QQuaternion start = r->orientation();
    QString error;
    const QString first = m_home.filePath(QStringLiteral("first.png"));
    const QString last = m_home.filePath(QStringLiteral("last.png"));
    QVERIFY2(window.saveImage(first, QSize(96, 80), &error), qPrintable(error));
    // The last frame made by hand for comparison: a quarter turn about the vertical axis of the
    // view, from the same start. The start is put back before the export, which turns from
    // wherever the view is.
    r->setOrientation(rendermath::turnAboutView(start, QVector3D(0, 1, 0), 90.0f));
    QVERIFY2(window.saveImage(last, QSize(96, 80), &error), qPrintable(error));
    r->setOrientation(start);

    MovieRequest request;
    request.fileName = m_home.filePath(QStringLiteral("quarter.png"));
    request.size = QSize(96, 80);
    request.degrees = 90.0;
    // The turn includes both its ends, so five frames are four steps of 90 / 4 = 22.5 degrees: 0,
    // 22.5, 45, 67.5 and 90.
    request.frames = 5;
    QVERIFY2(window.exportMovie(request, &error), qPrintable(error));
    QCOMPARE(r->orientation(), start);
    // No difference at all is allowed, unlike between two processes: both pictures are drawn by
    // this window from the same view. With the suffix of a picture the frames become numbered
    // files from 0001 on.
    QCOMPARE(
        maxDifference(QImage(m_home.filePath(QStringLiteral("quarter_0001.png"))), QImage(first)),
        0);
    QCOMPARE(
        maxDifference(QImage(m_home.filePath(QStringLiteral("quarter_0005.png"))), QImage(last)),
        0);
    QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("quarter_0006.png"))));

    // The same request, but the suffix now makes it one movie file. Its pixels have been through a
    // lossy codec, so only the number and size of the frames are compared.
    request.fileName = m_home.filePath(QStringLiteral("quarter.mp4"));
    QVERIFY2(window.exportMovie(request, &error), qPrintable(error));
    const DecodedMovie movie = readMovie(request.fileName);
    QVERIFY2(movie.error.isEmpty(), qPrintable(movie.error));
    QCOMPARE(movie.frames, 5);
    QCOMPARE(movie.size, QSize(96, 80));
}

void tst_ViewerWindow::timeSeriesPlaysInTheWindow()
{
    const QString folder = m_home.filePath(QStringLiteral("series"));
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QVERIFY2(writeMovingBallSeries(folder, 5, &error), qPrintable(error));
    MainWindow window;
    openBall(window);
    auto *controls = find<TimeSeriesControls>(window, "timeSeriesControls");
    QVERIFY(controls);
    QVERIFY(controls->isHidden()); // a volume has no time

    // Opened at its second frame (--frame 2).
    window.openVolume(folder + QStringLiteral("/series.nii"), QString(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().startsWith(QLatin1String("series.nii")), 60000);
    VolumeRenderer *r = window.renderer();
    QVERIFY(controls->isVisible());
    QCOMPARE(r->frameCount(), 5);
    QCOMPARE(r->currentFrame(), 1);
    auto *slider = find<QSlider>(*controls, "frameSlider");
    QCOMPARE(slider->value(), 1);
    // The frames of this series are half a second apart: index 1 is at 0.5 s, and index 3 below at
    // 1.5 s.
    QCOMPARE(find<QLabel>(*controls, "frameLabel")->text(),
             QStringLiteral("Frame 2 of 5 (t = 0.5 s)"));

    // The slider shows the frame it is moved to.
    slider->setValue(3);
    // A frame has to be loaded before it is shown, so the renderer follows the slider with a
    // delay.
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 3, 60000);
    QCOMPARE(find<QLabel>(*controls, "frameLabel")->text(),
             QStringLiteral("Frame 4 of 5 (t = 1.5 s)"));

    // Playing, looped, at 8 frames a second: it goes round, no faster than
    // the rate, while the view turns under the mouse.
    controls->setRate(8.0);
    controls->setLoop(true);
    QVector<int> shown;
    QElapsedTimer clock;
    connect(r, &VolumeRenderer::frameShown, controls, [&](int frame) { shown << frame; });
    // Started before the button is clicked, so that the time measured is never shorter than the
    // time played and the limit on the rate below holds.
    clock.start();
    find<QToolButton>(*controls, "playButton")->click();
    QVERIFY(controls->isPlaying());
    const QQuaternion before = r->orientation();
    QWindow *picture = window.renderWindow();
    const QPoint centre(picture->width() / 2, picture->height() / 2);
    drag(picture, Qt::LeftButton, centre, centre + QPoint(40, 10));
    // From frame 3 the next seven are 4, 0, 1, 2, 3, 4 and 0, so the wait takes in the way round
    // the end twice.
    QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 7, 60000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(r->orientation() != before);
    // At 8 frames a second one takes 125 ms. After 875 ms that allows 1 + 875 * 8 / 1000 = 8
    // frames; the 1 is for a first frame shown at once. Fewer are fine, as a slow machine may not
    // keep up.
    QVERIFY2(shown.size() <= 1 + elapsed * 8 / 1000,
             qPrintable(QStringLiteral("%1 frames in %2 ms").arg(shown.size()).arg(elapsed)));
    // None may be skipped or shown twice, however late it comes; the remainder by 5 takes frame 4
    // on to frame 0.
    for (int i = 1; i < shown.size(); ++i)
        QCOMPARE(shown[i], (shown[i - 1] + 1) % 5);
    QCOMPARE(slider->value(), r->currentFrame());

    // Paused, and played once more without the loop: it stops at the end.
    find<QToolButton>(*controls, "playButton")->click();
    QVERIFY(!controls->isPlaying());
    controls->setLoop(false);
    controls->setPlaying(true);
    // Nobody pauses it this time: without the loop it has to stop by itself, and on the last frame
    // rather than back at the first.
    QTRY_VERIFY_WITH_TIMEOUT(!controls->isPlaying(), 60000);
    QCOMPARE(r->currentFrame(), 4);
    // Keys step the frames as a video player's do, round the ends; Space plays.
    QTest::keyClick(&window, Qt::Key_Comma);
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 3, 60000);
    // Two steps on from frame 3: to 4 and then round the end to 0. The second key is pressed
    // without waiting for the first frame, so steps have to add up while one is still loading.
    QTest::keyClick(&window, Qt::Key_Period);
    QTest::keyClick(&window, Qt::Key_Period);
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 0, 60000);
    QTest::keyClick(&window, Qt::Key_Space);
    QVERIFY(controls->isPlaying());
    QVERIFY(find<QAction>(window, "playAction")->isChecked());
    QTest::keyClick(&window, Qt::Key_Space);
    QVERIFY(!controls->isPlaying());
    // The command line that draws the view names the frame shown.
    const int shownNow = r->currentFrame();
    // The option counts from 1, so the index shown is raised by one.
    QVERIFY2(window.viewCommandLine().contains(QStringLiteral("--frame=%1").arg(shownNow + 1)),
             qPrintable(window.viewCommandLine()));
    // The rate and the loop are kept for the next session.
    TimeSeriesControls later;
    QCOMPARE(later.rate(), 8.0);
    QVERIFY(!later.loops());

    // A movie plays the frames from the shown one; the window shows it after.
    r->showFrame(0);
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 0, 60000);
    const QString firstFrame = m_home.filePath(QStringLiteral("series-first.png"));
    QVERIFY2(window.saveImage(firstFrame, QSize(96, 80), &error), qPrintable(error));
    MovieRequest request;
    request.fileName = m_home.filePath(QStringLiteral("played.png"));
    request.size = QSize(96, 80);
    // With no turn, what changes in the movie comes from the series alone. Six frames over a
    // series of five play 0, 1, 2, 3, 4 and 0 again.
    request.degrees = 0.0;
    request.frames = 6;
    request.seriesFrames = 5;
    QVERIFY2(window.exportMovie(request, &error), qPrintable(error));
    // The window's own frame has to be loaded again after the movie, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(r->currentFrame(), 0, 60000);
    const QImage first(m_home.filePath(QStringLiteral("played_0001.png")));
    QVERIFY(maxDifference(first, QImage(firstFrame)) <= 1);
    // The sixth picture is the first series frame once more and has to be the same to the pixel.
    // The third shows the ball elsewhere; a mean difference above 0.5 rules out six copies of one
    // frame.
    QCOMPARE(maxDifference(QImage(m_home.filePath(QStringLiteral("played_0006.png"))), first), 0);
    QVERIFY(meanDifference(QImage(m_home.filePath(QStringLiteral("played_0003.png"))), first) >
            0.5);
}

void tst_ViewerWindow::exportMovieCancelled()
{
    MainWindow window;
    openBall(window);
    VolumeRenderWindow *picture = window.renderWindow();
    const QQuaternion start = window.renderer()->orientation();
    // Cancelled during the second frame, as the user does with the
    // dialog's Cancel.
    bool cancelled = false;
    connect(picture, &VolumeRenderWindow::imageProgress, this, [&] {
        auto *progress = window.findChild<QProgressDialog *>(QStringLiteral("exportMovieProgress"));
        QPushButton *button = progress ? progress->findChild<QPushButton *>() : nullptr;
        // The space after the 1 matters: without it the text for frames 10 to 19 would match as
        // well. Waiting for the second frame means that the movie file has been started, so there
        // is something to clean up. The flag keeps it to one click.
        if (button && !progress->labelText().contains(QLatin1String("frame 1 ")) && !cancelled) {
            cancelled = true;
            button->click();
        }
    });
    MovieRequest request;
    request.fileName = m_home.filePath(QStringLiteral("cancelled.mp4"));
    request.size = QSize(320, 240);
    // Many frames, so that the export is far from done when it is cancelled.
    request.frames = 50;
    QString error = QStringLiteral("unset");
    QVERIFY(!window.exportMovie(request, &error));
    QVERIFY(cancelled);
    QCOMPARE(error, QString());
    QCOMPARE(window.renderer()->orientation(), start);
    // The stars and the hidden files take in a partial file under a changed name, such as one with
    // a dot in front or an ending added.
    QCOMPARE(QDir(m_home.path())
                 .entryList({QStringLiteral("*cancelled.mp4*")}, QDir::Files | QDir::Hidden),
             QStringList());
    QVERIFY(!picture->isDrawingImage());
    disconnect(picture, &VolumeRenderWindow::imageProgress, this, nullptr);
}

void tst_ViewerWindow::exportMovieDialog()
{
    MainWindow window;
    QVERIFY(!find<QAction>(window, "exportMovieAction")->isEnabled()); // nothing to film yet
    openBall(window);
    // The movie dialog starts in the folder where pictures were saved last, as it shares this
    // setting.
    QSettings().setValue(QStringLiteral("lastImageFolder"), m_home.path());
    const QString target = m_home.filePath(QStringLiteral("from-movie-dialog"));
    QString offered;
    QTimer poll;
    poll.setInterval(20);
    // Works as in saveImageDialog: the ticks go on inside the dialog's own event loop, and the
    // timer stops at the first one that finds it.
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ExportMovieDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        offered = dialog->request().fileName;
        // A name without a suffix is an MP4.
        find<QLineEdit>(*dialog, "movieFileEdit")->setText(target);
        find<QSpinBox>(*dialog, "movieWidthBox")->setValue(64);
        find<QSpinBox>(*dialog, "movieHeightBox")->setValue(48);
        find<QSpinBox>(*dialog, "movieFramesBox")->setValue(3);
        dialog->accept();
    });
    poll.start();
    // Queued, as triggering the action does not return until the dialog is closed and the movie is
    // written.
    QTimer::singleShot(0, &window, [&] { find<QAction>(window, "exportMovieAction")->trigger(); });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target + QStringLiteral(".mp4")), 60000);
    QCOMPARE(offered, m_home.filePath(QStringLiteral("ball.mp4")));
    const DecodedMovie movie = readMovie(target + QStringLiteral(".mp4"));
    QCOMPARE(movie.frames, 3);
    QCOMPARE(movie.size, QSize(64, 48));
}

void tst_ViewerWindow::exportMovieThroughKeyframes()
{
    // Two views recorded with View > Add keyframe: the dialog offers the
    // path through them, whose first and last frames are those views.
    MainWindow window;
    openBall(window);
    VolumeRenderer *r = window.renderer();
    QString error;
    // The picture is saved before the keyframe is recorded, from the same view, to compare the
    // path's ends with. The second view differs in rotation and distance and keeps the focal plane
    // of the first.
    r->setRotation(10.0f, 0.0f);
    r->setFocalPlane(0.3f);
    QVERIFY(window.saveImage(m_home.filePath(QStringLiteral("key-a.png")), QSize(64, 48), &error));
    find<QAction>(window, "addKeyframeAction")->trigger();
    r->setRotation(10.0f, 80.0f);
    r->setDistance(2.6f);
    QVERIFY(window.saveImage(m_home.filePath(QStringLiteral("key-b.png")), QSize(64, 48), &error));
    find<QAction>(window, "addKeyframeAction")->trigger();
    QVERIFY(find<QAction>(window, "clearKeyframesAction")->isEnabled());

    const QString target = m_home.filePath(QStringLiteral("keys.png"));
    QString path;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<ExportMovieDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        path = find<QComboBox>(*dialog, "moviePathBox")->currentText();
        find<QLineEdit>(*dialog, "movieFileEdit")->setText(target);
        find<QSpinBox>(*dialog, "movieWidthBox")->setValue(64);
        find<QSpinBox>(*dialog, "movieHeightBox")->setValue(48);
        // Three frames are the two keyframes and one in between, so files 0001 and 0003 have to be
        // the recorded views.
        find<QSpinBox>(*dialog, "movieFramesBox")->setValue(3);
        dialog->accept();
    });
    poll.start();
    QTimer::singleShot(0, &window, [&] { find<QAction>(window, "exportMovieAction")->trigger(); });
    // Waits for the last of the numbered files, since the ones before it are written first.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_home.filePath(QStringLiteral("keys_0003.png"))),
                             60000);
    QCOMPARE(path, QStringLiteral("Through the 2 keyframes"));
    QCOMPARE(maxDifference(QImage(m_home.filePath(QStringLiteral("keys_0001.png"))),
                           QImage(m_home.filePath(QStringLiteral("key-a.png")))),
             0);
    QCOMPARE(maxDifference(QImage(m_home.filePath(QStringLiteral("keys_0003.png"))),
                           QImage(m_home.filePath(QStringLiteral("key-b.png")))),
             0);
    // The view as it was before the movie: the second keyframe's.
    QCOMPARE(r->distance(), 2.6f);
    find<QAction>(window, "clearKeyframesAction")->trigger();
    QVERIFY(!find<QAction>(window, "clearKeyframesAction")->isEnabled());
}

void tst_ViewerWindow::copiedCommandLineReproducesTheView()
{
    MainWindow window;
    window.resize(window.minimumSizeHint().width(), 420); // a small picture to draw twice
    openBall(window);
    // Turned, lit and zoomed as a user does it.
    QWindow *picture = window.renderWindow();
    drag(picture, Qt::LeftButton, QPoint(40, 40), QPoint(83, 61));
    drag(picture, Qt::RightButton, QPoint(60, 60), QPoint(35, 49));
    // An angle of 60 is half a notch of a usual wheel, which gives 120. The position near the
    // corner is what makes the zoom move the picture as well.
    QWheelEvent wheel(QPointF(20, 20), QPointF(picture->mapToGlobal(QPoint(20, 20))), QPoint(),
                      QPoint(0, 60), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(picture, &wheel);
    QTest::keyClick(picture, Qt::Key_Right);
    QTest::keyClick(picture, Qt::Key_Up);
    // These three make sure that the gestures had an effect. Without them a window that ignored
    // the mouse would still match a command line with nothing but defaults.
    QVERIFY(window.renderer()->orientation() != QQuaternion());
    QVERIFY(!window.renderer()->pan().isNull()); // the wheel zoomed towards a corner
    QVERIFY(window.renderer()->lightAzimuth() != viewsetting::lightAzimuth);

    const QString saved = m_home.filePath(QStringLiteral("window.png"));
    QString error;
    const QSize size = window.renderWindow()->pixelSize();
    QVERIFY2(window.saveImage(saved, size, &error), qPrintable(error));

    // Splitting the text undoes the quoting, as a shell would, so paths with spaces stay one word.
    // The first word is the running program, here the test itself, and is dropped because
    // runCaldrith starts the real one.
    QStringList words = QProcess::splitCommand(window.viewCommandLine());
    QVERIFY2(words.size() > 3, qPrintable(window.viewCommandLine()));
    QCOMPARE(words.takeFirst(), QCoreApplication::applicationFilePath());
    const QString shot = m_home.filePath(QStringLiteral("copied.png"));
    // The number removed is checked to be 1: the command has to name a picture, once. It is then
    // replaced by a path in the test's folder; nothing else is added, so the picture's size has to
    // come from the copied command.
    QCOMPARE(words.removeAll(QStringLiteral("--snapshot=view.png")), 1);
    words << QStringLiteral("--snapshot=") + shot;
    QString err;
    QVERIFY2(runCaldrith(words, &err) == 0, qPrintable(err));
    const QImage a(saved), b(shot);
    QCOMPARE(b.size(), a.size());
    QVERIFY2(maxDifference(a, b) <= 1, qPrintable(window.viewCommandLine()));
}

void tst_ViewerWindow::viewSettingThreeWays_data()
{
    // A row gives one setting in three forms: a field of a view file, command line options and
    // what a user does in the window. A new setting needs a row here with all three leading to the
    // same value.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Check>("control");

    // The name and value are captured by copy, since the function runs later, in the test, when
    // this call is long over.
    auto spin = [](const char *name, double value) {
        return Check([=](MainWindow &w) { find<QDoubleSpinBox>(w, name)->setValue(value); });
    };
    auto check = [](const char *name, bool on) {
        return Check([=](MainWindow &w) {
            auto *box = find<QAbstractButton>(w, name);
            // The box has to start in the other state, or the click would set the wrong one and
            // the row would not test a change. The click goes near the left edge, where the box
            // is; the middle of a wide widget may be empty space beyond the label.
            QCOMPARE(box->isChecked(), !on);
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        });
    };
    auto row = [](const char *tag, const char *field, QStringList arguments, Check control) {
        QTest::newRow(tag) << QString::fromLatin1(field) << arguments << control;
    };
    // The slider counts in tenths: 33 stands for 3.3.
    row("distance", "\"distance\": 3.3", {"--distance=3.3"},
        [](MainWindow &w) { find<QSlider>(w, "zoomSlider")->setValue(33); });
    row("rotation", "\"rotation\": [90, 180]", {"--rotation=90,180"},
        [](MainWindow &w) { QTest::keyClick(w.renderWindow(), Qt::Key_5); });
    // The light starts at 180 and 15 degrees. The drag is 20 pixels right and 10 up, at half a
    // degree a pixel, so it ends at 190 and 20.
    row("light", "\"light\": [190, 20]", {"--light=190,20"}, [](MainWindow &w) {
        drag(w.renderWindow(), Qt::RightButton, QPoint(60, 60), QPoint(80, 50));
    });
    row("projection", "\"projection\": \"orthographic\"", {"--orthographic"},
        check("orthoCheckbox", true));
    row("light direction", "\"showLight\": true", {"--show-light"},
        check("lightDirectionCheckbox", true));
    row("window", "\"window\": [0.25, 0.75]", {"--window=0.25,0.75"}, [=](MainWindow &w) {
        spin("windowMinSpinBox", 0.25)(w);
        spin("windowMaxSpinBox", 0.75)(w);
    });
    row("slice spacing", "\"sliceSpacing\": 0.02", {"--slice-spacing=0.02"},
        spin("sliceSpinBox", 0.02));
    row("depth of field", "\"depthOfField\": false", {"--no-dof"}, check("dofCheckBox", false));
    row("focal plane", "\"focalPlane\": 0.25", {"--focal-plane=0.25"},
        [](MainWindow &w) { find<QSlider>(w, "focalPlaneSlider")->setValue(250); });
    row("blur", "\"blur\": 2", {"--blur=2"}, spin("blurAmountSpinBox", 2.0));
    row("smoothing", "\"smoothing\": false", {"--no-smoothing"}, check("smoothCheckBox", false));
    row("sigma", "\"sigma\": 1.2", {"--sigma=1.2"}, spin("sigmaSpinBox", 1.2));
    row("bounding box", "\"boundingBox\": false", {"--no-bounding-box"},
        check("bbCheckbox", false));
    row("proportions", "\"physicalProportions\": false", {"--no-aspect"},
        check("aspectCheckbox", false));
    row("previews", "\"fastPreview\": false", {"--no-preview"}, check("previewCheckbox", false));
    row("orientation letters", "\"orientationLabels\": false", {"--no-orientation-labels"},
        check("orientationLabelsCheckbox", false));
    row("orientation marker", "\"orientationMarker\": false", {"--no-orientation-marker"},
        check("orientationMarkerCheckbox", false));
    // Looked up by the data of the entry, which is the name used in files and options, and not by
    // the text on display or its place in the list.
    row("colour map", "\"colormap\": \"hot\"", {"--colormap=hot"}, [](MainWindow &w) {
        auto *box = find<QComboBox>(w, "colourMapComboBox");
        box->setCurrentIndex(box->findData(QStringLiteral("hot")));
    });
    // The six numbers are pairs of from and to for width, height and depth, so the start of the
    // height is the third.
    row("crop", "\"crop\": [0, 1, 0.25, 1, 0, 1]", {"--crop=0,1,0.25,1,0,1"}, spin("cropY0", 0.25));
    row("clip plane", "\"clipPlane\": true", {"--clip-plane"}, check("clipPlaneCheckbox", true));
}

void tst_ViewerWindow::viewSettingThreeWays()
{
    QFETCH(QString, field);
    QFETCH(QStringList, arguments);
    QFETCH(Check, control);
    auto text = [](const ViewState &state) {
        return QString::fromUtf8(QJsonDocument(viewfile::toJson(state)).toJson());
    };

    const QString path = m_home.filePath(QStringLiteral("setting.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Only the version and the one field are written, so everything else has to come from the
    // defaults, as it does with the options and in a new window.
    file.write(QStringLiteral("{\"version\": 1, %1}").arg(field).toUtf8());
    file.close();
    QStringList warnings;
    QString error;
    const std::optional<ViewState> fromFile = viewfile::read(path, ViewState(), &warnings, &error);
    QVERIFY2(fromFile, qPrintable(error));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

    LaunchOptions options;
    // The first entry is the program's name, as in argv, and not an option.
    QCOMPARE(int(parseCommandLine(QStringList{"caldrith"} + arguments, options).kind),
             int(ParseOutcome::Run));
    const std::optional<ViewState> fromArguments = startingView(options, warnings, error);
    QVERIFY(fromArguments);

    // No volume is needed: the controls work on the view state, which the renderer has from the
    // start.
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    control(window);
    const ViewState fromControl = window.renderer()->viewState();

    // Without this check a row would pass if all three ways did nothing, as three default states
    // are equal too.
    QVERIFY2(fromControl != ViewState(), "the control changed nothing");
    QVERIFY2(*fromFile == fromControl, qPrintable(text(*fromFile) + text(fromControl)));
    QVERIFY2(*fromArguments == fromControl, qPrintable(text(*fromArguments) + text(fromControl)));
}

void tst_ViewerWindow::savedViewReproducesThePicture()
{
    MainWindow window;
    openBall(window);
    VolumeRenderer *r = window.renderer();
    r->setRotation(30.0f, 300.0f);
    r->setLightParameters(120.0f, -20.0f);
    // Some settings are made on the renderer and some through the controls, so the saved view has
    // to gather both.
    find<QDoubleSpinBox>(window, "windowMinSpinBox")->setValue(0.1);
    find<QSlider>(window, "focalPlaneSlider")->setValue(700);
    find<QDoubleSpinBox>(window, "blurAmountSpinBox")->setValue(1.5);
    find<QCheckBox>(window, "orthoCheckbox")->setChecked(true);

    const QString view = m_home.filePath(QStringLiteral("window.view.json"));
    QString error;
    QVERIFY2(window.saveView(view, &error), qPrintable(error));
    const QString saved = m_home.filePath(QStringLiteral("viewed-window.png"));
    QVERIFY2(window.saveImage(saved, QSize(96, 80), &error), qPrintable(error));

    const QString shot = m_home.filePath(QStringLiteral("viewed-shot.png"));
    QString err;
    // The view file alone carries the settings; apart from the picture's path and size no option
    // is given. The rotation of 300 degrees checks that angles beyond 180 survive the way through
    // the file.
    QVERIFY2(runCaldrith({m_volume, QStringLiteral("--view"), view, QStringLiteral("--snapshot"),
                          shot, QStringLiteral("--size=96x80")},
                         &err) == 0,
             qPrintable(err));
    const QImage a(saved), b(shot);
    QCOMPARE(b.size(), a.size());
    QVERIFY2(maxDifference(a, b) <= 1, qPrintable(QString::number(maxDifference(a, b))));
}

void tst_ViewerWindow::openViewShowsItInTheControls()
{
    MainWindow window;
    openBall(window);
    const QString path = m_home.filePath(QStringLiteral("opened.view.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The numbers are finer than the controls can show, and the field zoom is not one that view
    // files have, which gives the one warning counted in the status bar below.
    file.write(R"({"version": 1, "distance": 3.14159, "window": [0.123, 0.9], "sigma": 1.23456,
                  "depthOfField": false, "zoom": 2})");
    file.close();

    QString error;
    QVERIFY2(window.openView(path, &error), qPrintable(error));
    const VolumeRenderer *r = window.renderer();
    // The picture takes the values as written; the controls show them to their steps.
    QCOMPARE(r->distance(), 3.14159f);
    // 3.14159 is 31.4 tenths, shown as 31. The slider must not write its rounded 3.1 back to the
    // renderer, which is why the exact distance is checked above.
    QCOMPARE(find<QSlider>(window, "zoomSlider")->value(), 31);
    QCOMPARE(r->lowerWindowLimit(), 0.123f);
    QCOMPARE(find<QDoubleSpinBox>(window, "windowMinSpinBox")->value(), 0.123);
    QVERIFY(!r->applyDOF());
    QVERIFY(!find<QCheckBox>(window, "dofCheckBox")->isChecked());
    // Other smoothing prepares the volume again, in the background, once.
    QTRY_VERIFY_WITH_TIMEOUT(!r->isLoading() && r->gaussianSigma() == 1.23456f, 60000);
    const QDoubleSpinBox *sigma = find<QDoubleSpinBox>(window, "sigmaSpinBox");
    QVERIFY(sigma->decimals() < 5);
    // The expected value is rounded to as many decimals as the field has, so the check holds if
    // that number changes. The line before makes sure that there is rounding to see at all.
    QCOMPARE(sigma->value(), QString::number(1.23456, 'f', sigma->decimals()).toDouble());
    QVERIFY2(
        window.statusBar()->currentMessage().endsWith(QLatin1String("written: 1 (see the log)")),
        qPrintable(window.statusBar()->currentMessage()));

    // A file that is not a view changes nothing.
    const ViewState before = r->viewState();
    // The volume file serves as one that is no view. It has to be refused as a whole, before any
    // field is applied.
    QVERIFY(!window.openView(m_volume, &error));
    QVERIFY2(error.contains(QLatin1String("is not a view file")), qPrintable(error));
    QVERIFY(r->viewState() == before);
}

void tst_ViewerWindow::cropHandlesDragInThePicture()
{
    MainWindow window;
    openBall(window);
    VolumeRenderer *r = window.renderer();
    QWindow *picture = window.renderWindow();
    const double ratio = picture->devicePixelRatio();
    // The renderer gives positions in device pixels, mouse events take logical ones: at a ratio of
    // 2 a handle at 400 is clicked at 200.
    const auto handle = [&](int face) { return (r->cropHandlePosition(face) / ratio).toPoint(); };
    // Hidden handles: a drag turns the view and crops nothing.
    const QPoint right = handle(1);
    drag(picture, Qt::LeftButton, right, right - QPoint(30, 0));
    QVERIFY(r->viewState().crop().isFull());
    QVERIFY(r->orientation() != QQuaternion());
    // Turned back, because the handles move with the view: the next drag counts on face 1 being at
    // the right.
    r->setRotation(0.0f, 0.0f);

    find<QCheckBox>(window, "cropHandlesCheckbox")->setChecked(true);
    QVERIFY(r->cropHandlesShown());
    // The width's far face, seen from the front at the picture's right,
    // dragged left: the volume is cut there, the view stays, the field follows.
    const QPoint start = handle(1);
    drag(picture, Qt::LeftButton, start, start - QPoint(40, 0));
    const float to = r->viewState().crop().to[0];
    // Only a range is asked for, as how far 40 pixels reach depends on the size of the window. It
    // rules out a face that did not move and one that jumped to the other side.
    QVERIFY2(to < 0.9f && to > 0.1f, qPrintable(QString::number(double(to))));
    QCOMPARE(r->orientation(), QQuaternion());
    // (to the field's three decimals)
    QVERIFY(std::abs(find<QDoubleSpinBox>(window, "cropX1")->value() - double(to)) < 0.0005);
    // Reset brings the whole volume back.
    find<QPushButton>(window, "cropResetButton")->click();
    QVERIFY(r->viewState().crop().isFull());
    QCOMPARE(find<QDoubleSpinBox>(window, "cropX1")->value(), 1.0);
    // A field typed in crops as well.
    find<QDoubleSpinBox>(window, "cropZ0")->setValue(0.25);
    QCOMPARE(r->viewState().crop().from[2], 0.25f);
}

void tst_ViewerWindow::viewKeys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QVariantMap>("expected");
    // The view of a new window, with the names that viewState() gives. Rows state only what
    // differs from it, so a changed default has to be entered here.
    const QVariantMap start{{"orientation", orientationText(QQuaternion())},
                            {"pan", QVector2D()},
                            {"distance", 2.0f},
                            {"lightAzimuth", 180.0f},
                            {"lightAngle", 15.0f},
                            {"panelShown", true}};
    auto with = [&start](QVariantMap changes) {
        QVariantMap m = start;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            m[it.key()] = it.value();
        return m;
    };
    // Turns about the screen's axes (x right, y up), after what was there.
    auto turned = [](const QVector3D &axis, float degrees, const QQuaternion &before = {}) {
        return QVariantMap{
            {"orientation",
             orientationText(QQuaternion::fromAxisAndAngle(axis, degrees) * before)}};
    };
    const QVector3D vertical(0, 1, 0), horizontal(1, 0, 0);
    const auto side = [](StandardView v) { return standardViewRow(v).orientation(); };
    QTest::newRow("left") << QList<int>{Qt::Key_Left} << with(turned(vertical, -5));
    QTest::newRow("right") << QList<int>{Qt::Key_Right} << with(turned(vertical, 5));
    QTest::newRow("up") << QList<int>{Qt::Key_Up} << with(turned(horizontal, -5));
    QTest::newRow("down") << QList<int>{Qt::Key_Down} << with(turned(horizontal, 5));
    QTest::newRow("right from the top: about the screen's vertical")
        << QList<int>{Qt::Key_5, Qt::Key_Right}
        << with(turned(vertical, 5, side(StandardView::Superior)));
    QTest::newRow("down from the left: about the screen's horizontal")
        << QList<int>{Qt::Key_3, Qt::Key_Down}
        << with(turned(horizontal, 5, side(StandardView::Left)));
    // One press moves the distance by 0.25 from 2.0, nearer for plus and farther for minus.
    QTest::newRow("plus") << QList<int>{Qt::Key_Plus} << with({{"distance", 1.75f}});
    QTest::newRow("equals, + without shift")
        << QList<int>{Qt::Key_Equal} << with({{"distance", 1.75f}});
    QTest::newRow("minus") << QList<int>{Qt::Key_Minus} << with({{"distance", 2.25f}});
    QTest::newRow("posterior") << QList<int>{Qt::Key_2} << with(turned(vertical, 180));
    QTest::newRow("left") << QList<int>{Qt::Key_3} << with(turned(vertical, -90));
    QTest::newRow("superior") << QList<int>{Qt::Key_5}
                              << with({{"orientation",
                                        orientationText(side(StandardView::Superior))}});
    QTest::newRow("inferior") << QList<int>{Qt::Key_6} << with(turned(horizontal, -90));
    // Standard views are set and not added to the present turn, so the front after the top is
    // exactly the start again.
    QTest::newRow("anterior after superior") << QList<int>{Qt::Key_5, Qt::Key_1} << start;
    QTest::newRow("standard views keep the zoom")
        << QList<int>{Qt::Key_Minus, Qt::Key_2}
        << with({{"distance", 2.25f}, {"orientation", turned(vertical, 180)["orientation"]}});
    // A key with Ctrl is written as one number with the modifier's bits; the test takes them apart
    // again. The keys before R change orientation, zoom and position, so all of them have to be
    // reset.
    QTest::newRow("reset after turning, moving and zooming")
        << QList<int>{Qt::Key_Left, Qt::Key_Down, Qt::Key_Plus, Qt::CTRL | Qt::Key_Left, Qt::Key_R}
        << start;
    QTest::newRow("tab hides the controls")
        << QList<int>{Qt::Key_Tab} << with({{"panelShown", false}});
    QTest::newRow("tab twice shows them") << QList<int>{Qt::Key_Tab, Qt::Key_Tab} << start;
    QTest::newRow("other keys do nothing") << QList<int>{Qt::Key_X, Qt::Key_9} << start;
    QTest::newRow("alt+arrow is not the picture's") << QList<int>{Qt::ALT | Qt::Key_Left} << start;
}

void tst_ViewerWindow::viewKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(QVariantMap, expected);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Set to values that are not the defaults, so that a key which resets the light by accident is
    // noticed. The expected map is adjusted to match: 180 and 15 after R, 200 and -10 otherwise.
    window.renderer()->setLightParameters(200.0f, -10.0f); // only reset restores it
    expected["lightAzimuth"] = keys.contains(Qt::Key_R) ? 180.0f : 200.0f;
    expected["lightAngle"] = keys.contains(Qt::Key_R) ? 15.0f : -10.0f;
    for (const int key : keys) {
        // A key and its modifiers share one int: the mask splits off the modifier bits, and the
        // rest is the key itself.
        QTest::keyClick(window.renderWindow(), Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    }
    QCOMPARE(viewState(window), expected);
    // The zoom control follows the keys.
    QCOMPARE(find<QSlider>(window, "zoomSlider")->value(),
             viewsetting::distance.toSlider(window.renderer()->distance()));
}

void tst_ViewerWindow::shortcuts_data()
{
    QTest::addColumn<bool>("onPicture"); // else on the main window
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Check>("check");

    // The change to full screen takes place in the window system and comes later than the key, so
    // it is waited for.
    const Check fullScreen = [](MainWindow &w) {
        QTRY_VERIFY(w.isFullScreen());
        QVERIFY(find<QAction>(w, "fullScreenAction")->isChecked());
    };
    const Check closed = [](MainWindow &w) { QTRY_VERIFY(!w.isVisible()); };
    // The picture is a window of its own inside the main one and gets keys itself, so the
    // shortcuts have to work from there too.
    for (const bool picture : {false, true}) {
        const char *where = picture ? "picture" : "window";
        QTest::addRow("%s: F11 full screen", where)
            << picture << int(Qt::Key_F11) << 0 << fullScreen;
        QTest::addRow("%s: Ctrl+F full screen", where)
            << picture << int(Qt::Key_F) << int(Qt::ControlModifier) << fullScreen;
        QTest::addRow("%s: Ctrl+Q quits", where)
            << picture << int(Qt::Key_Q) << int(Qt::ControlModifier) << closed;
    }
    QTest::newRow("Ctrl+O asks for a volume in the last folder, no name typed")
        << false << int(Qt::Key_O) << int(Qt::ControlModifier) << Check([](MainWindow &w) {
               QString folder;
               // A value that the field cannot hold by itself, so that a dialog without the field
               // is not taken for one with an empty name.
               QString typed = QStringLiteral("unset");
               whileDialogOpens<QFileDialog>([&](QFileDialog *dialog) {
                   folder = dialog->directory().absolutePath();
                   if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                       typed = name->text();
               });
               QCOMPARE(folder, w.openDialogFolder());
               QCOMPARE(typed, QString());
           });
}

void tst_ViewerWindow::shortcuts()
{
    QFETCH(bool, onPicture);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(Check, check);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Sent from the event loop, so that a dialog the key opens can be looked
    // at (and closed) by the check while it is open.
    bool sent = false;
    QTimer::singleShot(0, &window, [&] {
        if (onPicture)
            QTest::keyClick(window.renderWindow(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        else
            QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        sent = true;
    });
    // The check runs the event loop, which is when the queued key is sent. It has to come first:
    // after a wait for the key there would be nobody to close the dialog.
    check(window);
    // The queued function writes to a variable of this function, so it must have run before the
    // test returns.
    QTRY_VERIFY(sent);
}

namespace {

// What gives the keyboard away for a moment: a dialog of the window, or
// full screen (on, or on and off). With whether the window ends in full
// screen.
struct FocusCase
{
    const char *name;
    Check action;
    // What checkKeysAfter waits for after the action, before it looks at the keyboard.
    bool fullScreen;
};

// Built anew at each call and always in the same order, so an index into one list is good for the
// next.
QVector<FocusCase> focusCases()
{
    // Makes an action that opens a dialog from the menu and closes it. The second argument is a
    // null pointer that is never used: its type tells which dialog class to wait for.
    const auto closing = [](const char *actionName, auto type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return Check([actionName](MainWindow &w) {
            // Queued first, as the action blocks while its dialog is open and the wait on the next
            // line is what closes it.
            QTimer::singleShot(0, find<QAction>(w, actionName), &QAction::trigger);
            whileDialogOpens<T>([](T *) {});
        });
    };
    const auto key = [](MainWindow &w, int key) {
        // The key goes where the window system would send it. Right after a change to full screen
        // no window may have the focus, and then it goes to the main window.
        QTest::keyClick(QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()
                                                       : w.windowHandle(),
                        Qt::Key(key));
    };
    return {
        {"the shortcut list", closing("shortcutsAction", static_cast<QMessageBox *>(nullptr)),
         false},
        {"the about box", closing("aboutAction", static_cast<QMessageBox *>(nullptr)), false},
        {"the open dialog", closing("openAction", static_cast<QFileDialog *>(nullptr)), false},
        {"an error box",
         [](MainWindow &w) {
             // A path that does not exist, so that loading fails and the error box opens.
             QTimer::singleShot(0, &w,
                                [&w] { w.openVolume(QStringLiteral("/no/such/volume.nii")); });
             whileDialogOpens<QMessageBox>([](QMessageBox *) {});
         },
         false},
        {"full screen on", [key](MainWindow &w) { key(w, Qt::Key_F11); }, true},
        {"full screen on and off",
         [key](MainWindow &w) {
             key(w, Qt::Key_F11);
             // Each change is waited for, as a second F11 sent while the first is under way could
             // be lost or undo nothing.
             QTRY_VERIFY(w.isFullScreen());
             key(w, Qt::Key_F11);
             QTRY_VERIFY(!w.isFullScreen());
         },
         false},
    };
}

// After the action the picture has the keys: an arrow turns the view, Tab
// hides and shows the controls (in full screen too), sent where the window
// system sends keys, to the focus window.
void checkKeysAfter(const FocusCase &c)
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
    c.action(window);
    QTRY_COMPARE(window.isFullScreen(), c.fullScreen);
    // Waits for the focus itself rather than for some time. Keys sent earlier would test where the
    // focus was and not where it ends up.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(),
                              static_cast<QWindow *>(window.renderWindow()), 20000);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Right);
    // No key was pressed on the picture before, so the orientation is the identity until the arrow
    // turns it.
    QVERIFY(window.renderer()->orientation() != QQuaternion());
    // Under a window manager the focus can still move for a moment after the
    // action (to the frame and back): each key waits for it on the picture.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(),
                              static_cast<QWindow *>(window.renderWindow()), 20000);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
    QVERIFY(find<QScrollArea>(window, "controlPanel")->isHidden());
    // The window system may move the focus while the controls go (a window
    // manager hands it to the frame): the picture takes it back.
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(),
                              static_cast<QWindow *>(window.renderWindow()), 20000);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
    QVERIFY(!find<QScrollArea>(window, "controlPanel")->isHidden());
}

} // namespace

void tst_ViewerWindow::keysWorkAfterDialogsAndFullScreen_data()
{
    // The rows carry an index, as a FocusCase is not a type that test data can hold without being
    // declared for it.
    QTest::addColumn<int>("index"); // of focusCases()
    const QVector<FocusCase> cases = focusCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << i;
}

void tst_ViewerWindow::keysWorkAfterDialogsAndFullScreen()
{
    QFETCH(int, index);
    checkKeysAfter(focusCases()[index]);
}

void tst_ViewerWindow::keysWorkUnderAWindowManager()
{
    // The same with a window manager, which hands the keys to the window's
    // frame on its own: one for this test only.
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    // Without the window manager, or with another one running already, the situation cannot be set
    // up, so the test is skipped and does not fail.
    if (openbox.isEmpty())
        QSKIP("openbox is not installed (scripts/install-deps.sh installs it)");
    if (x11windows::windowManagerRunning())
        QSKIP("the display has a window manager already");
    QProcess manager;
    manager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(manager.waitForStarted());
    // Runs however the test is left, also by a failed check. A window manager that stayed on the
    // display would change the conditions for the tests after this one.
    const auto stop = qScopeGuard([&] {
        manager.terminate();
        manager.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(x11windows::windowManagerRunning(), 30000);
    // The manager names itself before it is through its start: a window
    // mapped meanwhile can stay unmanaged, never shown. A probe window is
    // shown again until the manager has framed it (then it handles maps).
    {
        QWidget probe;
        probe.resize(40, 30);
        QElapsedTimer waited;
        waited.start();
        bool framed = false;
        while (!framed && waited.elapsed() < 60000) {
            probe.show();
            // A framed window is larger outside than inside, so the two geometries differ. Exposed
            // alone is not enough, since a window also appears when no manager takes care of it.
            framed = QTest::qWaitForWindowExposed(&probe, 2000) &&
                     probe.frameGeometry() != probe.geometry();
            // Hidden so that the next round maps it again, which is what gives the manager another
            // chance to take it. A round waits up to 2 seconds, and all of them together about a
            // minute.
            if (!framed)
                probe.hide();
        }
        QVERIFY2(framed, "the window manager never framed a window");
    }
    // A loop here in place of data rows, so that one window manager serves all the cases.
    for (const FocusCase &c : focusCases()) {
        qDebug() << "After" << c.name;
        checkKeysAfter(c);
        // A failed check in checkKeysAfter returns from that function only. Asking for the failure
        // here stops the loop at the case that failed.
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_ViewerWindow::helpListsTheShortcuts()
{
    MainWindow window;
    // Has to exist before the actions are triggered: they block while their boxes are open, and
    // the watcher is what deals with the boxes meanwhile. It keeps their titles and texts in the
    // order they came.
    ModalWatcher boxes;
    find<QAction>(window, "shortcutsAction")->trigger();
    find<QAction>(window, "aboutAction")->trigger();
    QCOMPARE(boxes.titles(), (QStringList{"Keyboard shortcuts", "About Caldrith"}));
    const QString list = boxes.texts().value(0);
    // The tags around R and Tab make sure that the key is listed as a key; a bare R would be found
    // in almost any text.
    for (const char *entry :
         {"Ctrl+O", "Ctrl+S", "Ctrl+Q", "F11", "Ctrl+F", "Reset view", "<b>R</b>", "<b>Tab</b>",
          "Zoom in, out", "Copy view as command line"})
        QVERIFY2(list.contains(QLatin1String(entry)), entry);
    QVERIFY(boxes.texts().value(1).contains(QCoreApplication::applicationVersion()));
}

void tst_ViewerWindow::dropOpensTheFile()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Sends the event that begins a drag over the window and tells whether it was accepted. The
    // data has to live only as long as the event, which is handled before this returns.
    auto dragEnter = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent event(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
        return event.isAccepted();
    };
    const QUrl file = QUrl::fromLocalFile(m_volume);
    // Only the address is looked at: a file on the network is turned away while it is still being
    // dragged.
    QVERIFY(!dragEnter({QUrl(QStringLiteral("https://example.org/ball.qzvolume"))}));
    QVERIFY(dragEnter({file}));

    // Two files: taken, and the drop says why nothing opens.
    const QList<QUrl> two = {file, QUrl::fromLocalFile(m_files.path(QStringLiteral("other")))};
    QVERIFY(dragEnter(two));
    {
        QMimeData data;
        data.setUrls(two);
        QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Set up before the drop, to catch the one warning that goes to the log along with the
        // text in the status bar.
        LogCapture log;
        QCoreApplication::sendEvent(&window, &drop);
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("2 files were dropped; one volume file or folder can be opened "
                                "at a time."));
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
        // Neither of the two may be opened; guessing the first would load something the user did
        // not clearly ask for.
        QVERIFY(!window.renderer()->isLoading());
    }

    // A drop follows an enter here as it does in a real drag.
    QVERIFY(dragEnter({file}));
    QMimeData data;
    data.setUrls({file});
    QDropEvent drop(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    QVERIFY(drop.isAccepted());
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), QStringLiteral("ball.qzvolume — Caldrith"),
                              60000);
    QVERIFY(window.renderer()->volumeLoaded());
}

void tst_ViewerWindow::recentFiles()
{
    // As small as a volume gets in these tests, since only its name matters and it has to load
    // quickly.
    const QString other = m_files.write(QStringLiteral("cube"), 4, 4, 4,
                                        voxels8(4, 4, 4, [](int, int, int) { return 90; }));
    MainWindow window;
    openBall(window);
    QCOMPARE(window.recentFiles(), QStringList{m_volume});
    window.openVolume(other);
    QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().startsWith(QLatin1String("cube")), 60000);
    QCOMPARE(window.recentFiles(), (QStringList{other, m_volume}));
    // A file that cannot be read is not remembered.
    ModalWatcher boxes;
    // The file was never written. Loading fails in the background, so the error box is what shows
    // that the attempt is over and that the list can be looked at.
    window.openVolume(m_files.path(QStringLiteral("missing.qzvolume")));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles().size(), 1, 60000);
    QCOMPARE(window.recentFiles(), (QStringList{other, m_volume}));

    // The menu lists them, most recent first, and opens them.
    auto *menu = find<QMenu>(window, "recentFilesMenu");
    // The sign before the digit makes it the entry's key in the menu.
    QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("&1 cube.qzvolume"));
    QCOMPARE(menu->actions().value(1)->text(), QStringLiteral("&2 ball.qzvolume"));
    menu->actions().value(1)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().startsWith(QLatin1String("ball")), 60000);
    QCOMPARE(window.recentFiles(), (QStringList{m_volume, other}));

    // A recent file that has gone since leaves the list when it is picked.
    const QString gone = m_files.write(QStringLiteral("gone"), 4, 4, 4,
                                       voxels8(4, 4, 4, [](int, int, int) { return 9; }));
    window.openVolume(gone);
    QTRY_VERIFY_WITH_TIMEOUT(window.windowTitle().startsWith(QLatin1String("gone")), 60000);
    // Removed after it was loaded, so that it is in the list while its file is not there any more.
    QVERIFY(QFile::remove(gone));
    QCOMPARE(window.recentFiles(), (QStringList{gone, m_volume, other}));
    // The first entry is the file just removed. Picking it gives a second error box, and unlike
    // the missing file before, which was never in the list, it has to be taken out.
    menu->actions().value(0)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.titles().size(), 2, 60000);
    QCOMPARE(window.recentFiles(), (QStringList{m_volume, other}));
    QCOMPARE(menu->actions().value(0)->text(), QStringLiteral("&1 ball.qzvolume"));

    // Kept for the next window; the list can be cleared.
    MainWindow next;
    QCOMPARE(next.recentFiles(), (QStringList{m_volume, other}));
    // The folder to open from is that of the file used last.
    QCOMPARE(next.openDialogFolder(), QFileInfo(m_volume).absolutePath());
    find<QAction>(next, "clearRecentFilesAction")->trigger();
    QVERIFY(next.recentFiles().isEmpty());
}

void tst_ViewerWindow::recentFilesOrderAndLimit_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("after");
    // As many as the limit that the test passes in, MainWindow::maxRecentFiles. If that changes,
    // the two rows built on this list have to change with it.
    const QStringList ten{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    QTest::newRow("first") << QStringList() << "a" << QStringList{"a"};
    QTest::newRow("new goes first") << QStringList{"a", "b"} << "c" << QStringList{"c", "a", "b"};
    QTest::newRow("again moves to the front, once")
        << QStringList{"a", "b", "c"} << "c" << QStringList{"c", "a", "b"};
    // With k in front there would be eleven, so j at the end goes. Opening j itself moves it to
    // the front, and the number stays at ten.
    QTest::newRow("the oldest of ten goes")
        << ten << "k" << QStringList{"k", "a", "b", "c", "d", "e", "f", "g", "h", "i"};
    QTest::newRow("one of ten moves up, none goes")
        << ten << "j" << QStringList{"j", "a", "b", "c", "d", "e", "f", "g", "h", "i"};
}

void tst_ViewerWindow::recentFilesOrderAndLimit()
{
    QFETCH(QStringList, before);
    QFETCH(QString, opened);
    QFETCH(QStringList, after);
    QCOMPARE(withRecentFile(before, opened, MainWindow::maxRecentFiles), after);
}

void tst_ViewerWindow::openDialogFolder_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected");
    const QString here = QDir::currentPath();
    const QString missing = m_home.filePath(QStringLiteral("gone"));
    QTest::newRow("the last folder") << QStringList{m_home.path(), here} << m_home.path();
    // The folders are tried in their order, and the first that exists is taken; the home folder is
    // the answer when none does.
    QTest::newRow("a gone last folder: the next")
        << QStringList{missing, m_home.path()} << m_home.path();
    QTest::newRow("none: home") << QStringList{QString(), missing} << QDir::homePath();
    // The path exists but is a file, so existence alone must not be enough.
    QTest::newRow("a file is no folder") << QStringList{m_volume} << QDir::homePath();
    QTest::newRow("relative: made absolute") << QStringList{QStringLiteral(".")} << here;
}

void tst_ViewerWindow::openDialogFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QCOMPARE(firstExistingFolder(folders), expected);
}

void tst_ViewerWindow::initialSizeFramesTheCube()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize size = window.renderWindow()->pixelSize();
    // Built from the size the picture really has in a new window, so a change to the layout or to
    // the initial size is covered too.
    const QMatrix4x4 projection = rendermath::projectionMatrix(false, size.width(), size.height());
    // However it is turned, at the start distance.
    for (int x = 0; x < 360; x += 15) {
        for (int y = 0; y < 360; y += 15) {
            const QMatrix4x4 m =
                projection *
                rendermath::cameraModelView(viewsetting::distance.defaultValue,
                                            rendermath::orientationOfAngles(float(x), float(y)));
            // The three bits of the number choose the signs: corner 5 is binary 101 and so (0.5,
            // -0.5, 0.5). The volume's cube has sides of length 1 about the origin.
            for (int corner = 0; corner < 8; ++corner) {
                const QVector3D p =
                    m.map(QVector3D(corner & 1 ? 0.5f : -0.5f, corner & 2 ? 0.5f : -0.5f,
                                    corner & 4 ? 0.5f : -0.5f));
                // Mapping a point also divides by its w, so the picture is the range from -1 to 1
                // in x and y. The corners are enough: a box that has all of them inside has
                // everything inside.
                QVERIFY2(qAbs(p.x()) <= 1.0f && qAbs(p.y()) <= 1.0f,
                         qPrintable(QStringLiteral("%1x%2 cuts the cube turned %3,%4")
                                        .arg(size.width())
                                        .arg(size.height())
                                        .arg(x)
                                        .arg(y)));
            }
        }
    }
}

void tst_ViewerWindow::smallestWindowKeepsThePicture()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *panel = find<QScrollArea>(window, "controlPanel");
    auto *picture = find<QWidget>(window, "renderWidget");
    window.resize(300, 200);
    // The asked size is too small, so the window stops at its minimum. Taking the larger of the
    // two in width and height keeps this right if the minimum is ever below 300 or 200.
    QTRY_COMPARE(window.size(), window.minimumSizeHint().expandedTo(QSize(300, 200)));
    // At its smallest the window still gives the picture at least as much width as the controls
    // can be squeezed to.
    QVERIFY2(
        picture->width() >= panel->minimumWidth(),
        qPrintable(QStringLiteral("%1 < %2").arg(picture->width()).arg(panel->minimumWidth())));
    QVERIFY(picture->height() >= picture->minimumHeight());
    QVERIFY(picture->minimumHeight() > 50);
    // Without the controls the picture has the whole window.
    QTest::keyClick(window.renderWindow(), Qt::Key_Tab);
    // The picture had at least the panel's least width before. Once the controls are gone it has
    // to pass one and a half times that, which it can do only by taking over their space.
    QTRY_VERIFY(picture->width() > panel->minimumWidth() * 3 / 2);
}

void tst_ViewerWindow::firstVolumeMovesNothing()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Measured with no volume open and compared after one is loaded: the volume's details have to
    // fit in space that was kept for them, so that nothing jumps under the user's mouse.
    const QSize size = window.size();
    const int panelWidth = find<QScrollArea>(window, "controlPanel")->width();
    const int infoTop = find<QWidget>(window, "volumeInfoContainer")->y();
    // Shows the window a second time, which does nothing to one that is shown already.
    openBall(window);
    QCOMPARE(window.size(), size);
    QCOMPARE(find<QScrollArea>(window, "controlPanel")->width(), panelWidth);
    QCOMPARE(find<QWidget>(window, "volumeInfoContainer")->y(), infoTop);
}

// The application object has to be there before any widget is made, and the macro's main() sees to
// that. The moc output follows because the class is declared in this source file.
QTEST_MAIN(tst_ViewerWindow)
#include "tst_viewerwindow.moc"
