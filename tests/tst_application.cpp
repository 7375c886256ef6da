/*
 * Starts the built program as a child process, the way a user or a script would, and judges it by
 * what it leaves behind: exit code, standard output, console text, written files, its log and, in
 * one test, the pixels of its window. A run that ends by itself goes through run(); a test that
 * must act while the program works holds its own QProcess and waits for a console line with
 * waitForConsole(). initTestCase() comes first and writes the ball volume most tests open. The
 * tests share one temporary folder, which is both the children's data and configuration folder and
 * the place of their output, so a file name used in one test is visible to the later ones. Exit
 * codes follow one scheme: 0 success, 1 failed set-up, 2 unusable command line, 3 volume not
 * loaded, 4 result not written, and 128 plus the signal's number for a headless run that was
 * stopped.
 */
#include "common/dicombuilder.h"
#include "common/gltestcontext.h"
#include "common/imagecompare.h"
#include "common/moviereader.h"
#include "common/testpaths.h"
#include "common/volumefixture.h"
#include "common/x11windows.h"
#include "renderer/transferpresets.h"
#include "renderer/viewstate.h"
#include "tools/formatwriters.h"
#include "volume/formatregistry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

// The real program, started as a user (or a script) would start it.
class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensTheVolumeNamedOnTheCommandLine();
    void setupFailureEndsWithCodeOne();
    void snapshot();
    void snapshotOptionsChangeThePicture();
    void snapshotsInPhysicalProportions();
    void windowInDataUnits();
    void loadProgressOnlyOnATerminal();
    void badInvocations_data();
    void badInvocations();
    void benchmark();
    void turntableMovies_data();
    void turntableMovies();
    void terminationLeavesNoMovie();
    void keyframeMovies();
    void timeSeriesOnTheCommandLine();
    void terminationStopsAHeadlessRun_data();
    void terminationStopsAHeadlessRun();
    void snapshotBeyondTheDriverFails();
    void softpipeDrawsWhatLlvmpipeDraws();
    void secondInstanceKeepsTheFirstLog();
    void orientedFileInfoAndFaceOnSnapshot();
    void sliceViewSnapshots();
    void withoutADisplay_data();
    void withoutADisplay();
    void headlessConsoleShowsWarningsOnly();
    void infoDescribesTheFile();
    void seriesChoosesTheVolume();
    void exportOpensHeadless();
    void viewFilesOnTheCommandLine();
    void formatsListedAsTheDialogOffersThem();
    void presetsOnTheCommandLine();

private:
    // What a finished run left behind. Standard output stays raw bytes, because the JSON tests
    // count its newlines and hand it to the parser as it is; standard error is decoded from UTF-8
    // to be searched for messages.
    struct Result
    {
        // Stays -1 when the program could not be started, ran out of time or died of a signal. A
        // process can only return 0 to 255 here, so -1 cannot be taken for a code the program
        // chose.
        int exitCode = -1;
        QByteArray out;
        QString err;
    };
    // Uses environment() and allows two minutes by default. A test that changes the environment
    // calls the other overload, which has no default time and so must be given one.
    Result run(const QStringList &arguments, int timeoutMs = 120000);
    Result run(const QStringList &arguments, const QProcessEnvironment &env, int timeoutMs);
    QProcessEnvironment environment() const;
    // Reads the process's standard error into console until it holds text,
    // the process ends or a generous timeout passes; true when text came.
    static bool waitForConsole(QProcess &process, QString &console, const QString &text,
                               int timeoutMs = 120000);

    // A folder of two DICOM series: "small" (2 slices of value 100) and
    // "large" (4 slices of value 900), 4x3 pixels.
    QString twoSeries();

    // Removed with the test object. It is also what $HOME means in the data rows; the child's own
    // HOME variable is left as inherited.
    QTemporaryDir m_home;
    VolumeFiles m_files;
    // Path of the ball volume's description file, set in initTestCase() and not changed
    // afterwards, so every test may open it but none may write to it.
    QString m_volume;
};

// Qt Test calls this before the other slots, and runs none of them if it fails or skips. The GL
// probe therefore stands ahead of everything that needs a picture.
void tst_Application::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    // A ramp with a bright ball: structure, and colours that stay below 1.
    m_volume = m_files.write(
        QStringLiteral("ball"), 24, 24, 24, voxels8(24, 24, 24, [](int x, int y, int z) {
            // Squared distance from voxel (12, 12, 12); below 36 means within a radius of 6. Voxel
            // (17, 12, 12) has 25 and gets 160, while (18, 12, 12) has 36 and gets the ramp's 30 +
            // 2 * 18 = 66. The ramp runs from 30 at x = 0 to 76 at x = 23, so the ball stands
            // clearly above it everywhere.
            const int r2 = (x - 12) * (x - 12) + (y - 12) * (y - 12) + (z - 12) * (z - 12);
            return r2 < 36 ? 160 : 30 + 2 * x;
        }));
}

// Starts from the environment of the test itself, so that DISPLAY and driver settings reach the
// child, and then redirects the two folders the program writes to. Without that a test run would
// write into the log and the recent files of whoever runs it.
QProcessEnvironment tst_Application::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path()); // recent files
    return env;
}

// Adds to console rather than replacing it, so a caller can go on with the same string and check
// the whole output at the end. The search runs over all text so far, which finds a phrase that
// arrived in two pieces, and returns at once if an earlier call already read it.
bool tst_Application::waitForConsole(QProcess &process, QString &console, const QString &text,
                                     int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The state is part of the condition so that a program that fails early ends the wait at once
    // instead of using up the whole timeout.
    while (!console.contains(text) && timer.elapsed() < timeoutMs &&
           process.state() == QProcess::Running) {
        // This waits on standard output, the default read channel, but QProcess collects standard
        // error meanwhile. The 200 ms therefore bound how long a line on standard error can lie
        // unread, and how late the loop notices the timeout.
        process.waitForReadyRead(200);
        console += QString::fromUtf8(process.readAllStandardError());
    }
    // Picks up what is buffered when the loop body did not run at all, as with a program that had
    // ended before the first check; its last lines are often the ones that explain a failure.
    console += QString::fromUtf8(process.readAllStandardError());
    return console.contains(text);
}

tst_Application::Result tst_Application::run(const QStringList &arguments, int timeoutMs)
{
    return run(arguments, environment(), timeoutMs);
}

// Runs the program to its end and returns its output. waitForFinished() keeps draining both
// channels while it waits, so a child that writes a lot does not block on a full pipe.
tst_Application::Result tst_Application::run(const QStringList &arguments,
                                             const QProcessEnvironment &env, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(testpaths::caldrithBinary(), arguments);
    Result result;
    // Also reached when the program cannot be started. The second wait lets the killed child be
    // reaped before the QProcess is destroyed, and the untouched Result, with code -1 and no
    // output, makes the caller's comparison fail.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // After a crash QProcess::exitCode() is not meaningful, so a crash is turned into -1 and
    // cannot pass for an ordinary failure code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The one test that looks at the window itself. The order matters: the first frame must be
// reported before the window is looked up, the pixels must be grabbed before the window is closed,
// and the log is read once the program has ended and its file is complete.
void tst_Application::opensTheVolumeNamedOnTheCommandLine()
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(testpaths::caldrithBinary(), {m_volume, QStringLiteral("--no-bounding-box")});
    QVERIFY(process.waitForStarted());

    QString console;
    QVERIFY2(
        waitForConsole(process, console, QStringLiteral("First frame of the new volume drawn")),
        qPrintable(console));

    // The render area (left of the control panel) of the window's own image
    // shows more than the background, once the server has the frame; the
    // title names the file.
    const WId window = x11windows::find(QStringLiteral("ball.qzvolume — Caldrith"));
    // The title is looked up a single time, without retrying, which works because the console line
    // awaited above comes after the window was opened and the file's name put in its title.
    QVERIFY(window != 0);
    int volumePixels = 0;
    QElapsedTimer timer;
    timer.start();
    // The program reports a frame as drawn before the server need have it on screen, so the window
    // is grabbed again every 100 ms, for up to a minute. Every second pixel in both directions is
    // looked at, at most 215 * 335 = 72025 of them, and more than 500 must be drawn on.
    while (volumePixels <= 500 && timer.elapsed() < 60000) {
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
        volumePixels = 0;
        for (int y = 20; y < 690 && y < image.height(); y += 2)
            for (int x = 20; x < 450 && x < image.width(); x += 2) {
                const QRgb p = image.pixel(x, y);
                // Adds 1 for a pixel that is neither the renderer's background colour nor black.
                // Black is left out because a window whose content has not arrived can be grabbed
                // as black, which must not end the wait.
                volumePixels += p != qRgb(140, 143, 203) && p != qRgb(0, 0, 0);
            }
        if (volumePixels <= 500)
            QTest::qWait(100);
    }
    // Closed as with its close button: the program ends normally.
    QCOMPARE(x11windows::requestClose(QStringLiteral("ball.qzvolume — Caldrith")), 1);
    // Leaving the event loop is part of the test, so the program gets 30 seconds to end by itself;
    // run() is no help here because it would have waited for an end that comes only after the
    // close request.
    QVERIFY(process.waitForFinished(30000));
    console += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(console.contains(QStringLiteral("Event loop ended with exit code 0")),
             qPrintable(console.right(800)));
    // Checked here although counted earlier. A failed check leaves the function at once, so
    // checking sooner would have the QProcess destructor kill a running program instead of testing
    // how it closes.
    QVERIFY2(volumePixels > 500, qPrintable(QString::number(volumePixels)));

    // This path lies below the XDG_DATA_HOME set in environment(), and the file has this name as
    // long as no other instance is using the same folder.
    QFile log(m_home.filePath(QStringLiteral("Ostwick/Caldrith/app.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Each line is looked for on its own, so the test depends on these stages being logged but not
    // on their order. The line's text is also the failure message, which tells which one was not
    // found.
    for (const char *line :
         {"Setting up renderer window", "VolumeRenderer initialize",
          "Metadata loaded: ", "Smoothing and gradient calculation", "Volume successfully loaded"})
        QVERIFY2(text.contains(QLatin1String(line)), line);
}

// Checks that a failed requirement is told in full on the console and that the program still ends
// in order, with its own exit code, after the error box is gone.
void tst_Application::setupFailureEndsWithCodeOne()
{
    // Mesa can hide an extension: the renderer's requirement check then fails.
    QProcess process;
    QProcessEnvironment env = environment();
    // Compute shaders are part of OpenGL itself from 4.3 on. Claiming 3.3 makes the program depend
    // on the extension, and the second variable then takes the extension away, so both are needed
    // to reach the failure.
    env.insert(QStringLiteral("MESA_GL_VERSION_OVERRIDE"), QStringLiteral("3.3COMPAT"));
    env.insert(QStringLiteral("MESA_EXTENSION_OVERRIDE"), QStringLiteral("-GL_ARB_compute_shader"));
    process.setProcessEnvironment(env);
    process.start(testpaths::caldrithBinary(), {m_volume});
    QVERIFY(process.waitForStarted());
    QString console;
    // The result is not looked at, because the next check compares the full message and prints the
    // console if it differs.
    waitForConsole(process, console, QStringLiteral("Error during setup"));
    QVERIFY2(console.contains(QLatin1String(
                 "Error during setup: Error during renderer initialization. Message: Required "
                 "OpenGL extension GL_ARB_compute_shader not available, sorry :/")),
             qPrintable(console));
    // The error box waits for the user; closing it (here by a terminate
    // request, which ends the box's loop too) ends the program with code 1.
    process.terminate();
    // The 1 comes from the failed set-up, not from the terminate request: a viewer that works and
    // is sent the same request ends with 0, as secondInstanceKeepsTheFirstLog() checks.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
}

// Checks size, background and content of a picture without comparing it with a stored one.
// Standard output must stay empty, so that a script can tell a snapshot from the runs that print
// results there.
void tst_Application::snapshot()
{
    const QString out = m_home.filePath(QStringLiteral("shot.png"));
    const Result r = run({m_volume, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                          QStringLiteral("96x72")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    const QImage image(out);
    QCOMPARE(image.size(), QSize(96, 72));
    // The renderer's background colour. All four outermost pixels must have it exactly, which
    // shows that the picture fills the size asked for and that nothing blurs or blends into its
    // corners.
    const QRgb background = qRgb(140, 143, 203);
    for (const QPoint corner : {QPoint(0, 0), QPoint(95, 0), QPoint(0, 71), QPoint(95, 71)})
        QCOMPARE(image.pixel(corner), background);
    // The middle of a 96 x 72 picture, where the ball lies; a run that wrote nothing but
    // background would fail here.
    QVERIFY(image.pixel(48, 36) != background);

    // Any format Qt writes, by suffix.
    const QString jpeg = m_home.filePath(QStringLiteral("shot.jpg"));
    // A second size as well as a second format, so the size check cannot be met by settings left
    // over from the first run.
    QCOMPARE(run({m_volume, QStringLiteral("--snapshot"), jpeg, QStringLiteral("--size"),
                  QStringLiteral("40x30")})
                 .exitCode,
             0);
    QCOMPARE(QImage(jpeg).size(), QSize(40, 30));
}

// The progress line depends on whether standard error is a terminal. Both cases run the same
// arguments, so the kind of output is the one difference between them.
void tst_Application::loadProgressOnlyOnATerminal()
{
    const QString out = m_home.filePath(QStringLiteral("progress.png"));
    const QStringList arguments{m_volume, QStringLiteral("--snapshot"), out,
                                QStringLiteral("--size"), QStringLiteral("32x32")};
    // Standard error read by a program (a log, CI): no progress line.
    const Result piped = run(arguments);
    QCOMPARE(piped.exitCode, 0);
    QVERIFY2(!piped.err.contains(QLatin1String("caldrith: Reading")), qPrintable(piped.err));

    // On a terminal (script(1) gives the program one): the stages, then the
    // line is cleared.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    // The half of the test that needs no terminal has already run by this point, so a skip loses
    // only the second half.
    if (script.isEmpty())
        QSKIP("script(1) is not installed: no terminal to run the program on");
    // script passes the command to a shell as one string. The arguments are put in single quotes
    // so that the shell hands each on as one word, whatever characters the temporary folder's path
    // has.
    QString command = testpaths::caldrithBinary();
    for (const QString &argument : arguments)
        command += QStringLiteral(" '") + argument + QLatin1Char('\'');
    QProcess terminal;
    terminal.setProcessEnvironment(environment());
    // The -q leaves out script's own start and end messages, -e makes it return the command's exit
    // code, without which the exit check below would test script itself, and -c names the command.
    // The recording it would keep goes to /dev/null.
    terminal.start(script, {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(120000));
    // On a terminal the child's two output channels are the same device, which script copies to
    // its standard output, so the progress text is read from there and not from standard error.
    const QString console = QString::fromUtf8(terminal.readAllStandardOutput());
    QCOMPARE(terminal.exitCode(), 0);
    for (const char *stage : {"caldrith: Reading 100%", "caldrith: Uploading",
                              "caldrith: Smoothing", "caldrith: Gradients"})
        QVERIFY2(console.contains(QLatin1String(stage)), qPrintable(console.right(600)));
    // Carriage return followed by the escape sequence that erases to the end of the line: the sign
    // that the progress line was taken away and does not stay in front of later output.
    QVERIFY(console.contains(QLatin1String("\r\x1b[K")));
}

// Compares three runs that differ in their depth-of-field options alone, so a difference between
// pictures can only come from these.
void tst_Application::snapshotOptionsChangeThePicture()
{
    // The extra arguments come last. The blur0 run thus names --blur twice, first 2 and then 0,
    // and relies on the last value being the one that counts.
    auto shot = [&](const QString &name, const QStringList &extra) {
        const QString out = m_home.filePath(name + QStringLiteral(".png"));
        // The whole range as the window and fine slices: the ramp's soft
        // picture shows the blur.
        const Result r =
            run(QStringList{m_volume, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                            QStringLiteral("96x72"), QStringLiteral("--rotation"),
                            QStringLiteral("20,30"), QStringLiteral("--blur"), QStringLiteral("2"),
                            QStringLiteral("--window"), QStringLiteral("0,1"),
                            QStringLiteral("--slice-spacing"), QStringLiteral("0.01")} +
                extra);
        // A failed run does not end the test here, since a lambda that returns an image cannot use
        // QVERIFY. The program's message is logged and the null image of the unwritten file fails
        // the check that follows the runs.
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.err));
        return QImage(out);
    };
    const QImage blurred = shot(QStringLiteral("dof"), {});
    const QImage plain = shot(QStringLiteral("plain"), {QStringLiteral("--no-dof")});
    const QImage unblurred =
        shot(QStringLiteral("blur0"), {QStringLiteral("--blur"), QStringLiteral("0")});
    QVERIFY(!blurred.isNull() && !plain.isNull() && !unblurred.isNull());
    // The two limits work together. Blur 2 must move the picture by more than one level on
    // average, so the effect is visible, while blur 0 must stay within one level of no depth of
    // field. That second limit is not zero because the two pictures are drawn in different ways.
    const double dofToPlain = meanDifference(blurred, plain);
    const double unblurredToPlain = meanDifference(unblurred, plain);
    QVERIFY2(dofToPlain > 1.0, qPrintable(QString::number(dofToPlain)));
    QVERIFY2(unblurredToPlain < 1.0, qPrintable(QString::number(unblurredToPlain)));
}

// Gives one window in two notations, as values and as fractions, and expects one picture.
void tst_Application::windowInDataUnits()
{
    // 8-bit voxels stand for 0 to 255: 51 to 204 is the window 0.2 to 0.8.
    auto shot = [&](const QString &name, const QStringList &window) {
        const QString out = m_home.filePath(name + QStringLiteral(".png"));
        const Result r =
            run(QStringList{m_volume, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                            QStringLiteral("64x48"), QStringLiteral("--no-dof")} +
                window);
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.err));
        return QImage(out);
    };
    const QImage values = shot(QStringLiteral("values"),
                               {QStringLiteral("--window-values"), QStringLiteral("51,204")});
    const QImage fractions =
        shot(QStringLiteral("fractions"), {QStringLiteral("--window"), QStringLiteral("0.2,0.8")});
    const QImage full = shot(QStringLiteral("full"), {});
    QVERIFY(!values.isNull() && !fractions.isNull() && !full.isNull());
    // Exactly equal, not merely close: 51 / 255 and 204 / 255 must end up as the same limits that
    // 0.2 and 0.8 give.
    QCOMPARE(meanDifference(values, fractions), 0.0);
    // Guards the comparison above, which would also hold if both window options were ignored.
    QVERIFY(meanDifference(values, full) > 1.0);
}

// Measures the drawn box in pixels, with and without the volume's proportions, on a volume of 16 x
// 8 x 8 voxels.
void tst_Application::snapshotsInPhysicalProportions()
{
    // Twice as wide as high and deep, opaque: from the front its picture is
    // twice as wide as high, and square as a cube.
    const QString wide = m_files.write(QStringLiteral("wide"), 16, 8, 8,
                                       voxels8(16, 8, 8, [](int, int, int) { return 255; }));
    // The number of extra arguments goes into the file name, so the two runs write wide0.png and
    // wide1.png and neither can be judged by the other's picture. The bounding box is switched off
    // so that the voxels alone are measured.
    auto extent = [&](const QStringList &extra) {
        const QString out = m_home.filePath(QStringLiteral("wide%1.png").arg(extra.size()));
        const Result r =
            run(QStringList{wide, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                            QStringLiteral("96x96"), QStringLiteral("--no-bounding-box"),
                            QStringLiteral("--no-dof")} +
                extra);
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.err));
        const QImage image(out);
        // The top left pixel supplies the background colour, which requires that the volume does
        // not reach into that corner.
        return drawnExtent(image, image.pixel(0, 0));
    };
    const QRect physical = extent({});
    // The tolerance of 2 pixels covers rounding at the edges. A box of 60 x 31 passes, since 60
    // and 62 differ by 2; one of 60 x 28 fails, since 60 and 56 differ by 4.
    QVERIFY2(std::abs(physical.width() - 2 * physical.height()) <= 2,
             qPrintable(QStringLiteral("%1 x %2").arg(physical.width()).arg(physical.height())));
    const QRect cube = extent({QStringLiteral("--no-aspect")});
    QVERIFY2(std::abs(cube.width() - cube.height()) <= 2,
             qPrintable(QStringLiteral("%1 x %2").arg(cube.width()).arg(cube.height())));
}

// Each row is a command line that must fail, its exit code and a part of the message. Paths are
// written as $VOLUME, $HOME, $CORRUPT and $CORRUPT_DATA, which badInvocations() replaces in
// arguments and message alike, because the messages quote them.
void tst_Application::badInvocations_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString v = QStringLiteral("$VOLUME");
    QTest::newRow("unknown option") << QStringList{"--shiny"} << 2 << "Unknown option 'shiny'";
    struct Value
    {
        const char *option, *bad, *message;
    };
    // A value outside the range and one that cannot be parsed lead to different messages, so
    // options have rows for both. For a pair, the message names the wrong half and not the whole
    // value: 0,-91 for --light gives -91, and 0x5 for --size gives 0.
    const Value values[] = {
        {"--distance", "11", "--distance: 11 is out of range; allowed: 0.5 to 10"},
        {"--distance", "near", "--distance: \"near\" is not a number"},
        {"--rotation", "1,x", "--rotation: \"x\" is not a number"},
        {"--rotation", "5", "--rotation: \"5\" is not two numbers separated by a comma"},
        {"--light", "0,-91", "--light: -91 is out of range; allowed: -90 to 90"},
        {"--light", "south,0", "--light: \"south\" is not a number"},
        {"--slice-spacing", "0.2", "--slice-spacing: 0.2 is out of range; allowed: 0.001 to 0.1"},
        {"--slice-spacing", "thin", "--slice-spacing: \"thin\" is not a number"},
        {"--window", "0.9,0.1", "--window: the lower limit 0.9 is above the upper limit 0.1"},
        {"--window", "0,2", "--window: 2 is out of range; allowed: 0 to 1"},
        {"--window", "low,1", "--window: \"low\" is not a number"},
        {"--focal-plane", "1.1", "--focal-plane: 1.1 is out of range; allowed: 0 to 1"},
        {"--focal-plane", "mid", "--focal-plane: \"mid\" is not a number"},
        {"--blur", "-1", "--blur: -1 is out of range; allowed: 0 to 4"},
        {"--blur", "lots", "--blur: \"lots\" is not a number"},
        {"--sigma", "3", "--sigma: 3 is out of range; allowed: 0.01 to 2"},
        {"--sigma", "wide", "--sigma: \"wide\" is not a number"},
        {"--size", "0x5", "--size: 0 is out of range; allowed: 1 to 16384"},
        {"--size", "big", "--size: \"big\" is not WIDTHxHEIGHT"},
        {"--benchmark", "-3", "--benchmark: -3 is out of range; allowed: 1 to 100000"},
        {"--benchmark", "many", "--benchmark: \"many\" is not a whole number"},
    };
    // Every one of these values is given with a volume that exists and a snapshot path that can be
    // written, so the value is the only thing the program can object to.
    for (const Value &value : values) {
        QTest::addRow("%s %s", value.option, value.bad)
            << QStringList{v, "--snapshot", "$HOME/x.png", value.option, value.bad} << 2
            << value.message;
    }
    QTest::newRow("missing volume file")
        << QStringList{"$HOME/none.qzvolume", "--snapshot", "$HOME/x.png"} << 3
        << "could not load the volume $HOME/none.qzvolume: Metadata file \"$HOME/none.qzvolume\" "
           "does not exist.";
    QTest::newRow("corrupt voxel data")
        << QStringList{"$CORRUPT", "--snapshot", "$HOME/x.png"} << 3
        << "could not load the volume $CORRUPT: Volume data file \"$CORRUPT_DATA\" is not in "
           "valid .gz format or is corrupted";
    // A single space, not an empty argument: a name of nothing but blanks must be refused as no
    // name, before the volume is opened.
    QTest::newRow("--series naming nothing")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--series", " "} << 2
        << "--series: no series is named.";
    QTest::newRow("--info with --snapshot")
        << QStringList{"--info", v, "--snapshot", "$HOME/x.png"} << 2
        << "--info cannot be combined with --snapshot or --benchmark.";
    QTest::newRow("--info without a file")
        << QStringList{"--info"} << 2 << "--info needs a volume file to describe.";
    // The expected text stops in the middle of the sentence, so the rest of the wording may change
    // without this row failing.
    QTest::newRow("--series of a file that is no DICOM series")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--series", "2"} << 3
        << "A DICOM series (2) was asked for, but";
    QTest::newRow("--view of a file that is not there")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--view", "$HOME/none.json"} << 2
        << "caldrith: --view: ";
    // The file exists and can be read but is not a view file, which tells this case from the one
    // before, where there is nothing to read.
    QTest::newRow("--view of a volume") << QStringList{v, "--snapshot", "$HOME/x.png", "--view", v}
                                        << 2 << "is not a view file Caldrith reads";
    // Data units become a window only through the value range of a volume, and this command line
    // names none.
    QTest::newRow("--write-view of a window in data units")
        << QStringList{"--write-view", "$HOME/v.json", "--window-values", "0,100"} << 2
        << "--window-values needs a volume";
    // The program is expected to report a folder that does not exist, not to create it. The same
    // holds for the snapshot row that follows.
    QTest::newRow("--write-view where it cannot be written")
        << QStringList{"--write-view", "$HOME/no/such/folder/v.json"} << 4
        << "could not write the view file";
    QTest::newRow("folder that does not exist")
        << QStringList{v, "--snapshot", "$HOME/no/such/folder/x.png"} << 4
        << "could not write the image";
    QTest::newRow("format Qt cannot write")
        << QStringList{v, "--snapshot", "$HOME/x.unknownformat"} << 4 << "unknown image format";
    QTest::newRow("--movie of an unknown format")
        << QStringList{v, "--movie", "$HOME/x.avi"} << 2
        << "--movie: unknown movie format \"avi\" (use .mp4, .webm, .gif or .png)";
    QTest::newRow("--frames without --movie")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--frames", "3"} << 2
        << "--frames applies only to --movie.";
    QTest::newRow("--movie with --snapshot")
        << QStringList{v, "--movie", "$HOME/x.mp4", "--snapshot", "$HOME/x.png"} << 2
        << "--movie cannot be combined with --snapshot or --benchmark.";
    QTest::newRow("--fps of 0") << QStringList{v, "--movie", "$HOME/x.mp4", "--fps", "0"} << 2
                                << "--fps: \"0\" is not a frame rate above 0 and at most 1000";
    QTest::newRow("--turntable not a number")
        << QStringList{v, "--movie", "$HOME/x.mp4", "--turntable", "a lot"} << 2
        << "--turntable: \"a lot\" is not a number of degrees from -36000 to 36000";
    // Neither view file exists. The expected message is about the combination, so the options must
    // be checked against each other before any file is read.
    QTest::newRow("--keyframes with --turntable")
        << QStringList{v,
                       "--movie",
                       "$HOME/x.mp4",
                       "--keyframes",
                       "$HOME/a.json,$HOME/b.json",
                       "--turntable",
                       "90"}
        << 2 << "--keyframes and --turntable cannot both be given.";
    QTest::newRow("--quality of 0")
        << QStringList{v, "--movie", "$HOME/x.mp4", "--quality", "0"} << 2 << "--quality";
    // One file is named and it does not exist; the count must be refused before the file is looked
    // for.
    QTest::newRow("--keyframes of one view")
        << QStringList{v, "--movie", "$HOME/x.mp4", "--keyframes", "$HOME/a.json"} << 2
        << "--keyframes needs at least two view files.";
    // Code 4 and not 2: the size is well formed and within the allowed range, and the failure
    // comes from writing this format.
    QTest::newRow("an MP4 of an odd width")
        << QStringList{v, "--movie", "$HOME/x.mp4", "--size", "33x32"} << 4
        << "cannot write the movie";
    QTest::newRow("--play-series without --movie")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--play-series"} << 2
        << "--play-series applies only to --movie.";
    // Whether a file is a time series is known only from its content, yet the code is 2, because
    // it is the option that does not suit the file. The message gives the file's name without its
    // folder.
    QTest::newRow("--play-series of a volume")
        << QStringList{v, "--movie", "$HOME/x.png", "--play-series"} << 2
        << "--play-series: ball.qzvolume is not a time series";
    // The two --frame rows lie on either side of a line. Frame 0 is outside what the option
    // accepts for any volume, so it ends with 2; frame 2 is a valid value that this volume cannot
    // supply, so loading fails with 3.
    QTest::newRow("--frame 0") << QStringList{v, "--snapshot", "$HOME/x.png", "--frame", "0"} << 2
                               << "--frame: 0 is out of range";
    QTest::newRow("--frame beyond a volume's one")
        << QStringList{v, "--snapshot", "$HOME/x.png", "--frame", "2"} << 3
        << "could not load the volume $VOLUME: Volume \"ball\" is not a time series; there is no "
           "frame 2";
}

// Runs one row. The damaged volume is written anew for each row, as the test function is called
// once per row, though only one of them opens it.
void tst_Application::badInvocations()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // A gzip-compressed volume of 8 x 8 x 8 equal voxels. The options are built by a lambda called
    // on the spot, which lets one field be set and the others keep their defaults.
    const QString corrupt =
        m_files.write(QStringLiteral("corrupt"), 8, 8, 8, QByteArray(8 * 8 * 8, '\x20'), [] {
            VolumeFiles::Options o;
            o.gzip = true;
            return o;
        }());
    {
        // Opened for reading and writing, which does not truncate, so one byte is replaced and the
        // rest stays as compressed. Offset 3 is the flags byte, after two identifying bytes and
        // the method. The enclosing block closes the file, and thus writes it out, before the
        // program starts.
        QFile f(m_files.path(QStringLiteral("corrupt.raw.gz")));
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(3);
        f.write("\xe0", 1); // reserved flags: not a valid gzip member
    }
    // The order of the replacements matters. $CORRUPT is the beginning of $CORRUPT_DATA, so
    // replacing it first would turn the longer name into the description's path followed by _DATA.
    const auto expand = [&](QString text) {
        return text.replace(QLatin1String("$VOLUME"), m_volume)
            .replace(QLatin1String("$CORRUPT_DATA"), m_files.path(QStringLiteral("corrupt.raw.gz")))
            .replace(QLatin1String("$CORRUPT"), corrupt)
            .replace(QLatin1String("$HOME"), m_home.path());
    };
    for (QString &a : arguments)
        a = expand(a);
    message = expand(message);
    const Result r = run(arguments);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err.right(600)));
    // Holds for every row: a failed run prints nothing where a script would look for results.
    QVERIFY(r.out.isEmpty());
    // One sentence per failure, without the code's names: the reader's own
    // warnings say what the failure line says.
    if (exitCode == 3) {
        // The filter keeps lines that contain the program's prefix, and exactly one may. The
        // double colon is searched for because a class and method name from the log would contain
        // it.
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        QCOMPARE(lines.filter(QStringLiteral("caldrith: ")).size(), 1);
        QVERIFY2(!r.err.contains(QStringLiteral("[warning]")) &&
                     !r.err.contains(QStringLiteral("::")),
                 qPrintable(r.err));
    }
}

// Reads the figures of a short benchmark and checks how they relate to each other, not how fast
// the machine is: times must be above zero, and no upper limit is set.
void tst_Application::benchmark()
{
    // Slices finer than a preview's (the ball's own are 0.021 apart).
    const Result r =
        run({m_volume, QStringLiteral("--benchmark"), QStringLiteral("3"), QStringLiteral("--size"),
             QStringLiteral("80x60"), QStringLiteral("--slice-spacing"), QStringLiteral("0.01")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QJsonParseError error;
    // The newline that ends the output is trimmed for the parser; the count of 1 afterwards makes
    // sure that the object was printed on a single line, so that scripts can read it line by line.
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.trimmed(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, r.out.constData());
    QCOMPARE(r.out.count('\n'), 1);
    const QJsonObject o = doc.object();
    for (const char *key : {"median", "p90", "min"}) {
        QVERIFY(o.value("frame_ms").toObject().value(QLatin1String(key)).isDouble());
        QVERIFY(o.value("frame_ms").toObject().value(QLatin1String(key)).toDouble() > 0);
    }
    for (const char *key : {"metadata", "read", "upload", "compute"})
        QVERIFY(o.value("load_ms").toObject().value(QLatin1String(key)).toDouble() >= 0);
    QVERIFY(o.value("slices").toObject().value("planned").toInt() > 0);
    // A full frame in the window's steps: each step's time, the longest.
    QVERIFY(o.value("longest_step_ms").toDouble() > 0);
    // At least two steps, since a frame done in one go would not have been divided at all. The
    // slices drawn must still add up to the number planned, so that dividing the work loses none.
    QVERIFY(o.value("stepped_frame").toObject().value("steps").toInt() >= 2);
    QCOMPARE(o.value("slices").toObject().value("drawn").toInt(),
             o.value("slices").toObject().value("planned").toInt());
    QCOMPARE(o.value("viewport").toArray().at(0).toInt(), 80);
    QCOMPARE(o.value("viewport").toArray().at(1).toInt(), 60);
    // No option asks for depth of field, so this also pins down that it is on by default.
    QCOMPARE(o.value("dof").toBool(), true);
    QCOMPARE(o.value("frames").toInt(), 3);
    // As many previews, with fewer slices.
    for (const char *key : {"median", "p90", "min"})
        QVERIFY(o.value("preview_ms").toObject().value(QLatin1String(key)).toDouble() > 0);
    const QJsonObject previewSlices = o.value("preview_slices").toObject();
    QVERIFY(previewSlices.value("planned").toInt() > 0);
    // True because of the spacing of 0.01 asked for above. A preview is drawn with coarser slices
    // than that, so it needs fewer of them to cross the same volume.
    QVERIFY(previewSlices.value("planned").toInt() <
            o.value("slices").toObject().value("planned").toInt());
    QVERIFY(!o.value("renderer").toString().isEmpty());
    // A moved control point shows in a frame of its own.
    QVERIFY(o.value("tf_change_ms").toDouble() > 0);
    // The volume texture: 16-bit gradient and intensity.
    QCOMPARE(o.value("gpu_bytes_per_voxel").toDouble(), 8.0);
    QVERIFY(o.value("peak_rss_mb").toDouble() > 1.0);
}

// The rows must supply the columns name, a file name whose suffix picks the format, and meanLoss,
// the difference allowed for that format.
void tst_Application::turntableMovies_data()
{
    addMovieFormatRows();
}

// Makes the same short movie in each format and holds its first frame against a snapshot.
void tst_Application::turntableMovies()
{
    // A turntable with depth of field has the frames and size asked for,
    // and its first frame is the snapshot of the same view.
    QFETCH(QString, name);
    QFETCH(double, meanLoss);
    const QString movie = m_home.filePath(name);
    const QString shot = m_home.filePath(QStringLiteral("first.png"));
    // Used for both the movie and the snapshot. Size and rotation have to agree exactly, or the
    // first frame and the snapshot would not show the same view.
    const QStringList common{m_volume, QStringLiteral("--size"), QStringLiteral("96x72"),
                             QStringLiteral("--rotation"), QStringLiteral("20,30")};
    const Result made = run(
        common + QStringList{QStringLiteral("--movie"), movie, QStringLiteral("--frames"),
                             QStringLiteral("5"), QStringLiteral("--turntable"),
                             QStringLiteral("90"), QStringLiteral("--fps"), QStringLiteral("10")});
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    QCOMPARE(run(common + QStringList{QStringLiteral("--snapshot"), shot}).exitCode, 0);
    const QImage snapshot(shot);
    QImage first;
    // For .png the movie is a row of numbered pictures, counted from 0001, which stand next to the
    // name given: turn.png becomes turn_0001.png and so on. They are looked at one by one and need
    // no decoder.
    if (name.endsWith(QLatin1String(".png"))) {
        for (int i = 0; i < 5; ++i)
            QVERIFY(
                QFileInfo::exists(m_home.filePath(QStringLiteral("turn_000%1.png").arg(i + 1))));
        // Makes sure that five frames means five. It can be relied on because no other test writes
        // files of this name to the shared folder.
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("turn_0006.png"))));
        first = QImage(m_home.filePath(QStringLiteral("turn_0001.png")));
        // The last frame is turned by the whole 90 degrees: another picture.
        QVERIFY(meanDifference(QImage(m_home.filePath(QStringLiteral("turn_0005.png"))), first) >
                1.0);
    } else {
        const DecodedMovie decoded = readMovie(movie);
        QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
        QCOMPARE(decoded.frames, 5);
        QCOMPARE(decoded.size, QSize(96, 72));
        first = decoded.first;
    }
    QCOMPARE(first.size(), snapshot.size());
    // Most movie formats lose detail, so the frame cannot be expected to equal the snapshot pixel
    // by pixel; each row brings the limit that suits its format.
    const double loss = blockLoss(first, snapshot);
    QVERIFY2(loss <= meanLoss, qPrintable(QString::number(loss)));
}

// Writes two view files with the program itself, makes a movie through them and compares its ends
// with snapshots taken from the same files.
void tst_Application::keyframeMovies()
{
    // Through two saved views: the first frame is the first view's
    // snapshot, the last the second's.
    const QString a = m_home.filePath(QStringLiteral("key-a.json"));
    const QString b = m_home.filePath(QStringLiteral("key-b.json"));
    // No volume is named: a view file can be written from options alone. The two views differ in
    // rotation, focal plane and distance, so all three have to change on the way from one to the
    // other.
    QCOMPARE(run({QStringLiteral("--write-view"), a, QStringLiteral("--rotation"),
                  QStringLiteral("10,0"), QStringLiteral("--focal-plane"), QStringLiteral("0.3")})
                 .exitCode,
             0);
    QCOMPARE(run({QStringLiteral("--write-view"), b, QStringLiteral("--rotation"),
                  QStringLiteral("10,80"), QStringLiteral("--distance"), QStringLiteral("2.6")})
                 .exitCode,
             0);
    const QStringList size{QStringLiteral("--size"), QStringLiteral("96x72")};
    const QString movie = m_home.filePath(QStringLiteral("keys.png"));
    const Result made =
        run(QStringList{m_volume, QStringLiteral("--movie"), movie, QStringLiteral("--keyframes"),
                        a + QLatin1Char(',') + b, QStringLiteral("--frames"), QStringLiteral("4")} +
            size);
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // Pairs each view with the frame that must show it: the first view with frame 1, the second
    // with frame 4, the last of the four asked for.
    for (const auto &[view, frame] : {std::pair(a, 1), std::pair(b, 4)}) {
        const QString shot = m_home.filePath(QStringLiteral("key-shot.png"));
        QCOMPARE(run(QStringList{m_volume, QStringLiteral("--view"), view,
                                 QStringLiteral("--snapshot"), shot} +
                     size)
                     .exitCode,
                 0);
        const QImage got(m_home.filePath(QStringLiteral("keys_000%1.png").arg(frame)));
        QCOMPARE(got.size(), QSize(96, 72));
        // One level of difference is allowed, for rounding: a view that went through the movie's
        // interpolation may land a hair beside the one read directly from the file.
        QVERIFY2(maxDifference(got, QImage(shot)) <= 1,
                 qPrintable(QString::number(maxDifference(got, QImage(shot)))));
    }
    // In between, another picture than either end.
    QVERIFY(meanDifference(QImage(m_home.filePath(QStringLiteral("keys_0002.png"))),
                           QImage(m_home.filePath(QStringLiteral("keys_0001.png")))) > 1.0);
}

// Uses a series of five frames together with five files that hold one frame each, so that every
// picture drawn from the series has an independent one to be compared with.
void tst_Application::timeSeriesOnTheCommandLine()
{
    const QString folder = m_home.filePath(QStringLiteral("series"));
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QVERIFY2(writeMovingBallSeries(folder, 5, &error), qPrintable(error));
    const QString series = folder + QStringLiteral("/series.nii");
    // The ball's window (the background below it): the series' default one
    // covers all its frames, a frame's file only its own.
    const QStringList common{QStringLiteral("--size"), QStringLiteral("96x72"),
                             QStringLiteral("--window"), QStringLiteral("0.03,0.07")};
    // The old picture is removed first because every call uses the same name; otherwise a failed
    // run would hand back the picture of the call before it.
    const auto snapshot = [&](const QString &file, const QStringList &more) {
        const QString shot = m_home.filePath(QStringLiteral("series-shot.png"));
        QFile::remove(shot);
        const Result r = run(QStringList{file, QStringLiteral("--snapshot"), shot} + common + more);
        if (r.exitCode != 0)
            qWarning().noquote() << r.err;
        return QImage(shot);
    };

    // --frame N draws what the frame's own file draws.
    for (const int frame : {1, 3, 5}) {
        const QImage own = snapshot(folder + QStringLiteral("/frame%1.nii").arg(frame), {});
        // The reference is checked for being there; the comparison of sizes that follows then also
        // catches a run on the series that gave no picture.
        QVERIFY(!own.isNull());
        const QImage got = snapshot(series, {QStringLiteral("--frame"), QString::number(frame)});
        QCOMPARE(got.size(), own.size());
        QVERIFY2(
            maxDifference(got, own) == 0,
            qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(maxDifference(got, own))));
    }
    const QImage first = snapshot(series, {QStringLiteral("--frame"), QStringLiteral("1")});
    const QImage last = snapshot(series, {QStringLiteral("--frame"), QStringLiteral("5")});
    // Shows that the ball really moves between the frames. Were they all alike, the comparisons
    // above would pass even if --frame had no effect.
    QVERIFY(meanDifference(first, last) > 1.0);

    // --info lists the frames with their times and values.
    const Result info = run({QStringLiteral("--info"), series});
    QCOMPARE(info.exitCode, 0);
    const QJsonObject frames =
        QJsonDocument::fromJson(info.out).object().value(QStringLiteral("frames")).toObject();
    // The list counts frames from 1 and time from 0. Its third entry is therefore frame 3, at 2 *
    // 0.5 = 1.0 seconds. The range that follows belongs to that frame alone.
    QCOMPARE(frames.value(QStringLiteral("count")).toInt(), 5);
    QCOMPARE(frames.value(QStringLiteral("interval")).toDouble(), 0.5);
    QCOMPARE(frames.value(QStringLiteral("unit")).toString(), QStringLiteral("s"));
    const QJsonArray list = frames.value(QStringLiteral("list")).toArray();
    QCOMPARE(list.size(), 5);
    QCOMPARE(list.at(2).toObject().value(QStringLiteral("frame")).toInt(), 3);
    QCOMPARE(list.at(2).toObject().value(QStringLiteral("time")).toDouble(), 1.0);
    QCOMPARE(list.at(2).toObject().value(QStringLiteral("data_range")).toArray(),
             (QJsonArray{100.0, 3400.0}));

    // A movie plays the frames, one each; from --frame on, round the end.
    const QString movie = m_home.filePath(QStringLiteral("play.png"));
    const Result made =
        run(QStringList{series, QStringLiteral("--movie"), movie, QStringLiteral("--play-series"),
                        QStringLiteral("--frame"), QStringLiteral("2")} +
            common);
    QVERIFY2(made.exitCode == 0, qPrintable(made.err));
    // No --frames is given, so the movie must have as many pictures as the series has frames, and
    // a sixth must not be there.
    QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("play_0006.png"))));
    // Starting at frame 2 the order is 2, 3, 4, 5, 1. The pairs test the start, the last frame
    // before the end of the series and the step round to frame 1.
    for (const auto &[movieFrame, frame] : {std::pair(1, 2), std::pair(4, 5), std::pair(5, 1)}) {
        const QImage got(m_home.filePath(QStringLiteral("play_000%1.png").arg(movieFrame)));
        const QImage own = snapshot(series, {QStringLiteral("--frame"), QString::number(frame)});
        QVERIFY2(maxDifference(got, own) == 0, qPrintable(QString::number(movieFrame)));
    }
}

// A movie is written over the length of the run, so a stop in the middle could leave a part of it
// behind. The test looks for any trace of the file once the program has ended.
void tst_Application::terminationLeavesNoMovie()
{
    // Stopped between frames: no movie, nor its temporary file.
    const QString movie = m_home.filePath(QStringLiteral("stoppedmovie.mp4"));
    QProcess process;
    process.setProcessEnvironment(environment());
    // With 100000 frames the run is certain to be still at work when the signal comes. The
    // --verbose is needed for the awaited line, as a headless console otherwise shows warnings
    // only.
    process.start(testpaths::caldrithBinary(),
                  {m_volume, QStringLiteral("--movie"), movie, QStringLiteral("--frames"),
                   QStringLiteral("100000"), QStringLiteral("--size"), QStringLiteral("64x48"),
                   QStringLiteral("--verbose")});
    QVERIFY(process.waitForStarted());
    QString console;
    QVERIFY2(waitForConsole(process, console, QStringLiteral("Smoothing and gradient calculation")),
             qPrintable(console.right(2000)));
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(60000));
    console += QString::fromUtf8(process.readAllStandardError());
    // 128 + 15 = 143, the number a shell reports for a process ended by SIGTERM. Here the program
    // handles the signal and returns the number itself.
    QCOMPARE(process.exitCode(), 128 + SIGTERM);
    QVERIFY2(console.contains(QLatin1String("caldrith: stopped by SIGTERM; nothing was written")),
             qPrintable(console.right(400)));
    // The pattern has a star on both sides and hidden files are included, so a temporary file is
    // found whether its name puts something before, after or in front as a dot.
    QCOMPARE(QDir(m_home.path())
                 .entryList({QStringLiteral("*stoppedmovie*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

// Each row names a signal and the stage of the run it should hit. The stages differ in what the
// program is busy with: drawing, making framebuffers or reading a folder of many files.
void tst_Application::terminationStopsAHeadlessRun_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stage");  // the console line after which the signal comes
    QTest::addColumn<QString>("volume"); // "": the ball; else under the home folder
    QTest::addColumn<QString>("size");
    const QString frames = QStringLiteral("Smoothing and gradient calculation");
    QTest::newRow("SIGTERM while drawing frames") << int(SIGTERM) << "SIGTERM" << frames << ""
                                                  << "64x48";
    QTest::newRow("SIGINT while drawing frames") << int(SIGINT) << "SIGINT" << frames << ""
                                                 << "64x48";
    // The large size belongs to the stage: framebuffers of 3000 x 3000 have about 2900 times the
    // pixels of the 64 x 48 used elsewhere, so there is far more work for the signal to interrupt.
    QTest::newRow("SIGTERM while the framebuffers are made") << int(SIGTERM) << "SIGTERM"
                                                             << "Renderer init in"
                                                             << ""
                                                             << "3000x3000";
    QTest::newRow("SIGTERM while a DICOM folder is scanned") << int(SIGTERM) << "SIGTERM"
                                                             << "Looking for DICOM images among"
                                                             << "many"
                                                             << "64x48";
}

// Starts a long run, waits for the row's stage, sends the signal and checks that the program ended
// in order with nothing written or printed.
void tst_Application::terminationStopsAHeadlessRun()
{
    QFETCH(int, signal);
    QFETCH(QString, name);
    QFETCH(QString, stage);
    QFETCH(QString, volume);
    QFETCH(QString, size);
    QString file = m_volume;
    if (!volume.isEmpty()) {
        file = m_home.filePath(volume);
        // Made on first use and kept in the shared folder, since writing it takes time. The 2000
        // files are single slices at positions 0 to 1999, enough for the search through them to be
        // interrupted.
        if (!QFileInfo::exists(file)) {
            QDir().mkpath(file);
            for (int i = 0; i < 2000; ++i) {
                DicomSliceOptions slice;
                slice.z = i;
                QVERIFY(dicomSlice(slice).write(file + QStringLiteral("/IM%1").arg(i)));
            }
        }
    }
    const QString image = m_home.filePath(QStringLiteral("stopped.png"));
    QProcess process;
    process.setProcessEnvironment(environment());
    // Both a benchmark and a snapshot are asked for, so that there are figures and a picture that
    // must not appear. 100000 is the most frames --benchmark accepts.
    process.start(testpaths::caldrithBinary(),
                  {file, QStringLiteral("--benchmark"), QStringLiteral("100000"),
                   QStringLiteral("--size"), size, QStringLiteral("--snapshot"), image,
                   QStringLiteral("--verbose")});
    QVERIFY(process.waitForStarted());
    QString console;
    QVERIFY2(waitForConsole(process, console, stage), qPrintable(console.right(2000)));

    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    // The time is reported for the reader of the test's output and not judged; the one limit on it
    // is the 60 seconds of the wait before.
    qInfo("stopped %lld ms after %s", stopping.elapsed(), qPrintable(name));
    console += QString::fromUtf8(process.readAllStandardError());
    // A normal end shows that the program caught the signal. Had the signal killed it, QProcess
    // would report a crash instead. The code is then 143 for SIGTERM and 130 for SIGINT.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 128 + signal);
    QVERIFY2(
        console.contains(QStringLiteral("caldrith: stopped by %1; nothing was written").arg(name)),
        qPrintable(console.right(400)));
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no figures of a run cut short
    QVERIFY(!QFile::exists(image));
    QCOMPARE(QDir(m_home.path()).entryList({QStringLiteral("stopped*")}, QDir::Files),
             QStringList()); // nor a temporary file
}

// Asks for more than the driver can give and checks that this is told as a set-up failure, with no
// file left.
void tst_Application::snapshotBeyondTheDriverFails()
{
    // The largest size the options allow; llvmpipe cannot give the
    // depth-of-field buffers of it. A driver that can gets a real picture.
    const QString out = m_home.filePath(QStringLiteral("huge.png"));
    const Result r = run({m_volume, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                          QStringLiteral("16384x16384")});
    // 16384 * 16384 is about 268 million pixels, or 1 GiB for a single buffer at 4 bytes a pixel.
    // A driver that manages it leaves no failure to test, hence a skip and not an error.
    if (r.exitCode == 0)
        QSKIP("this driver renders 16384x16384 with depth of field");
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("caldrith: OpenGL set-up failed: Could not create")),
             qPrintable(r.err.right(600)));
    QVERIFY(!QFile::exists(out));
}

// Draws one view with each of Mesa's two software drivers. The driver is chosen by an environment
// variable, so each picture needs a process of its own.
void tst_Application::softpipeDrawsWhatLlvmpipeDraws()
{
    // softpipe offers GL 3.3 with GL_ARB_compute_shader: compute shaders are
    // then built through GL functions, and the picture must not change.
    QImage images[2];
    const char *drivers[] = {"llvmpipe", "softpipe"};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("GALLIUM_DRIVER"), QLatin1String(drivers[i]));
        const QString out = m_home.filePath(QStringLiteral("%1.png").arg(drivers[i]));
        // The set-up's log line names the driver that drew.
        const Result r = run({m_volume, QStringLiteral("--snapshot"), out, QStringLiteral("--size"),
                              QStringLiteral("96x72"), QStringLiteral("--rotation"),
                              QStringLiteral("20,30"), QStringLiteral("--verbose")},
                             env, 300000);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err.right(800)));
        // The dot does not match a line break, so the capture ends with the log line. If there is
        // no such line the capture is empty, starts with neither driver's name, and the test is
        // skipped.
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("GL renderer: (.*)")).match(r.err);
        const QString renderer = line.captured(1).trimmed();
        // The driver asked for may not be built into this Mesa, and another then draws. Without
        // this check the test could compare a driver with itself and pass without having tested
        // anything.
        if (!renderer.startsWith(QLatin1String(drivers[i])))
            QSKIP(qPrintable(QStringLiteral("%1 is not available here (the renderer was \"%2\")")
                                 .arg(QLatin1String(drivers[i]), renderer)));
        images[i] = QImage(out);
    }
    const double mean = meanDifference(images[0], images[1]);
    qInfo("softpipe differs from llvmpipe by %.3f levels on average, at most %d", mean,
          maxDifference(images[0], images[1]));
    // The drivers may round differently, so the pictures are close and not equal; the average over
    // all pixels keeps single pixels at edges from deciding the result.
    QVERIFY2(mean < 1.5, qPrintable(QString::number(mean)));
}

// Runs a headless instance while a viewer is open on the same data folder, then another after the
// viewer has gone, and reads the logs to see who wrote where.
void tst_Application::secondInstanceKeepsTheFirstLog()
{
    // A folder of its own instead of the shared one, where earlier tests have already left a log;
    // the counts below need a file that starts with this viewer.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    const QString folder = home.filePath(QStringLiteral("Ostwick/Caldrith/"));

    QProcess viewer;
    viewer.setProcessEnvironment(env);
    viewer.start(testpaths::caldrithBinary(), {m_volume});
    QVERIFY(viewer.waitForStarted());
    QString console;
    // The viewer is now past loading and goes on running, so it still holds its log while the
    // second instance starts.
    QVERIFY2(waitForConsole(viewer, console, QStringLiteral("Volume successfully loaded")),
             qPrintable(console));

    const QString image = home.filePath(QStringLiteral("second.png"));
    const Result second = run({m_volume, QStringLiteral("--snapshot"), image,
                               QStringLiteral("--size"), QStringLiteral("32x24")},
                              env, 120000);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("Another Caldrith is writing app.log; this one "
                                                "writes app-2.log")),
             qPrintable(second.err.left(800)));

    viewer.terminate();
    QVERIFY(viewer.waitForFinished(30000));
    // A viewer takes the request to terminate as a wish to quit and returns 0, unlike a headless
    // run, which returns 128 plus the signal because its work was cut short.
    QCOMPARE(viewer.exitCode(), 0);

    QFile first(folder + QStringLiteral("app.log"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray text = first.readAll();
    // Zero bytes would mean that another process emptied the file while the viewer went on writing
    // at its old position, which leaves a gap that reads as zeros.
    QVERIFY(!text.contains('\0'));
    QVERIFY(text.startsWith("Caldrith logging started on "));
    // One start line in the file, at its very beginning: no second instance began the log anew or
    // added to it.
    QCOMPARE(text.count("Caldrith logging started on "), 1);
    for (const char *line : {"Setting up renderer window", "Volume successfully loaded",
                             "Termination signal received, quitting"})
        QVERIFY2(text.contains(line), line);
    // The name of the second run's picture stands for everything that run logged; it may be in its
    // own file but not in this one.
    QVERIFY(!text.contains("second.png"));

    QFile other(folder + QStringLiteral("app-2.log"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QVERIFY(other.readAll().startsWith("Caldrith logging started on "));

    // With the first gone, the next instance has app.log again.
    const Result third = run({m_volume, QStringLiteral("--snapshot"), image,
                              QStringLiteral("--size"), QStringLiteral("32x24")},
                             env, 120000);
    // The viewer must have ended before this run starts, which is why it is terminated and waited
    // for further up. The run then finds app.log free and has nothing to announce.
    QCOMPARE(third.exitCode, 0);
    QVERIFY(!third.err.contains(QStringLiteral("Another Caldrith")));
}

// Writes a NIfTI file with a known matrix, reads the matrix back through --info, and then checks
// that the starting view of a flat volume shows its face.
void tst_Application::orientedFileInfoAndFaceOnSnapshot()
{
    // A single LAS slice, as a 2D NIfTI from a scanner: --info tells its
    // matrix and orientation, and a snapshot shows it face on, not as a line.
    formatwriters::Volume slice;
    slice.width = 64;
    slice.height = 48;
    slice.depth = 1;
    slice.spacing[0] = 0.5;
    slice.spacing[1] = 0.75;
    slice.spacing[2] = 3.0;
    slice.voxels = QByteArray(64 * 48, char(180));
    // The columns are the steps along i, j and k and the position of the first voxel. NIfTI's x, y
    // and z point right, anterior and superior, so a step of -0.5 in x runs to the left and the
    // axes read L, A, S. The length of each step equals the spacing set above: 0.5, 0.75 and 3.
    slice.world = WorldMatrix::fromColumns({-0.5, 0, 0}, {0, 0.75, 0}, {0, 0, 3}, {16, -18, 40});
    const QString file = m_home.filePath(QStringLiteral("slice.nii"));
    QString error;
    QVERIFY2(formatwriters::writeNifti(slice, file, false, &error), qPrintable(error));

    const Result info = run({QStringLiteral("--info"), file});
    QVERIFY2(info.exitCode == 0, qPrintable(info.err));
    const QJsonObject o = QJsonDocument::fromJson(info.out).object();
    QCOMPARE(o.value(QStringLiteral("orientation")).toString(), QStringLiteral("LAS"));
    const QJsonArray rows = o.value(QStringLiteral("world_matrix")).toArray();
    QCOMPARE(rows.size(), 4);
    // The first three rows are compared within 1e-4, because NIfTI stores these numbers as 32-bit
    // floats. The last row holds no measured values and must be exact.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            QVERIFY(std::abs(rows.at(r).toArray().at(c).toDouble() -
                             slice.world->m[size_t(r)][size_t(c)]) < 1e-4);
    }
    QCOMPARE(rows.at(3).toArray(), (QJsonArray{0, 0, 0, 1}));

    const QString image = m_home.filePath(QStringLiteral("slice.png"));
    // Labels, orientation marker and bounding box are all switched off, since the extent measured
    // below counts everything that differs from the background.
    const Result shot =
        run({file, QStringLiteral("--snapshot"), image, QStringLiteral("--size"),
             QStringLiteral("400x400"), QStringLiteral("--no-bounding-box"),
             QStringLiteral("--no-orientation-labels"), QStringLiteral("--no-orientation-marker")});
    QVERIFY2(shot.exitCode == 0, qPrintable(shot.err));
    const QImage picture(image);
    // Face on, the slice covers a good part of the picture (edge-on it
    // would be a line a few pixels high).
    const QRect drawn = drawnExtent(picture, picture.pixel(0, 0));
    QVERIFY2(drawn.width() > 100 && drawn.height() > 100,
             qPrintable(QStringLiteral("%1x%2").arg(drawn.width()).arg(drawn.height())));
}

// Predicts the grey of single pixels from the formula the volume was made with, which tests
// position, direction and proportions of a slice view at once.
void tst_Application::sliceViewSnapshots()
{
    // An LAS volume whose values rise along i, j and k: the axial view at a
    // slice is that slice through the window, i to the right (patient's
    // left), j up (anterior), in its 20 x 24 mm proportions.
    const auto value = [](double i, double j, double k) { return 8 * i + 4 * j + 3 * k; };
    // Along its 20, 16 and 12 voxels the values reach at most 8 * 19 + 4 * 15 + 3 * 11 = 245, so
    // they fit into 8 bits and a window of 0 to 1 shows each as the grey level of the same number.
    const formatwriters::Volume v =
        lasVolume([&](int i, int j, int k) { return int(value(i, j, k)); });
    const QString file = m_home.filePath(QStringLiteral("ramps.nii"));
    QString error;
    QVERIFY2(formatwriters::writeNifti(v, file, false, &error), qPrintable(error));
    const QString image = m_home.filePath(QStringLiteral("axial.png"));
    const Result shot = run({file, QStringLiteral("--snapshot"), image, QStringLiteral("--size"),
                             QStringLiteral("400x400"), QStringLiteral("--slice-view"),
                             QStringLiteral("axial:5"), QStringLiteral("--window"),
                             QStringLiteral("0,1"), QStringLiteral("--no-orientation-labels")});
    QVERIFY2(shot.exitCode == 0, qPrintable(shot.err));
    const QImage picture(image);
    QCOMPARE(picture.size(), QSize(400, 400));
    // The slice is 20 mm wide and 24 mm high, so the height decides: 400 / 24 is about 16.67
    // pixels per mm. The width then takes 333.3 pixels, which leaves a margin of 33.3 on each
    // side.
    const double scale = 400.0 / 24.0; // the height fills it
    const double left = (400.0 - 20 * scale) / 2;
    QCOMPARE(qRed(picture.pixel(int(left) - 2, 200)), 0); // beside the picture: black
    for (const QPoint &p : {QPoint(100, 200), QPoint(200, 100), QPoint(300, 300), QPoint(200, 380),
                            QPoint(60, 350), QPoint(340, 60)}) {
        // Pixels and voxels are both measured at their centres, hence the added and the subtracted
        // half. Voxels are 1 mm wide and 1.5 mm high, and j counts upwards while rows count down.
        // Pixel (200, 100) gives i = 9.53 and j = 15 - 3.52 = 11.48, so the value is 76.2 + 45.9 +
        // 15, rounded to 137.
        const double i = (p.x() + 0.5 - left) / scale - 0.5;
        const double j = (v.height - 1) - ((p.y() + 0.5) / (scale * 1.5) - 0.5);
        const int expected = int(std::lround(value(i, j, 5)));
        // Two levels of tolerance for interpolation and rounding. Neighbouring voxels differ by 8
        // along i and 4 along j, so a picture shifted by a whole voxel would not pass.
        QVERIFY2(std::abs(qRed(picture.pixel(p)) - expected) <= 2,
                 qPrintable(QStringLiteral("%1,%2: %3, not %4")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(qRed(picture.pixel(p)))
                                .arg(expected)));
    }
    // A slice beyond the volume is refused, saying where its slices are.
    const Result beyond = run({file, QStringLiteral("--snapshot"), image,
                               QStringLiteral("--slice-view"), QStringLiteral("axial:12")});
    // The volume has 12 axial slices counted from 0, so 12 is the first number beyond them. The
    // option is at fault and not the file, therefore code 2.
    QCOMPARE(beyond.exitCode, 2);
    QVERIFY2(beyond.err.contains(QStringLiteral(
                 "--slice-view: slice 12 is beyond the volume, whose axial slices are 0 to 11")),
             qPrintable(beyond.err));
}

// Sorts command lines by whether they need a display. Help, version, --info and the refusal of a
// bad option must work without one; pictures, benchmarks and the window must end with code 1 and
// advice.
void tst_Application::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // empty: none named
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // on standard output, else standard error

    const QString v = QStringLiteral("$VOLUME");
    const QString advice = QStringLiteral("run Caldrith under a display server, or headless runs "
                                          "under xvfb-run");
    QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "Usage: ";
    QTest::newRow("version") << QStringList{"--version"} << "" << 0 << "Caldrith 1.0";
    QTest::newRow("bad option") << QStringList{"--shiny"} << "" << 2 << "Unknown option 'shiny'";
    QTest::newRow("snapshot") << QStringList{v, "--snapshot", "$HOME/x.png"} << "" << 1 << advice;
    QTest::newRow("benchmark") << QStringList{v, "--benchmark", "2"} << "" << 1 << advice;
    QTest::newRow("window") << QStringList{v} << "" << 1 << advice;
    // A display that is named but does not answer has to lead to the same advice as none at all.
    // The --info row with the same display shows that it does not even try to connect.
    QTest::newRow("a display that is not there")
        << QStringList{v, "--snapshot", "$HOME/x.png"} << ":97" << 1 << advice;
    QTest::newRow("info") << QStringList{"--info", v} << "" << 0
                          << "\"format\":\"Caldrith volume\"";
    QTest::newRow("info with a display that is not there")
        << QStringList{"--info", v} << ":97" << 0 << "\"size\":[24,24,24]";
    QTest::newRow("info of a file that cannot be read")
        << QStringList{"--info", "$HOME/none.nii"} << "" << 3 << "none.nii\" does not exist";
}

// Runs one row with every hint of a display taken out of the environment.
void tst_Application::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    for (QString &a : arguments)
        a.replace(QLatin1String("$VOLUME"), m_volume)
            .replace(QLatin1String("$HOME"), m_home.path());
    QProcessEnvironment env = environment();
    // QT_QPA_PLATFORM goes as well, since a value such as offscreen would let Qt start without a
    // display and the failure would not occur.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    const Result r = run(arguments, env, 120000);
    QCOMPARE(r.exitCode, exitCode); // -1 would be an abort
    // A successful run answers on standard output and a failed one explains itself on standard
    // error, so the exit code tells where the expected text must be.
    const QString text = exitCode == 0 ? QString::fromUtf8(r.out) : r.err;
    QVERIFY2(text.contains(output), qPrintable(r.err.right(800)));
    // Relies on no other test leaving an x.png in the shared folder. badInvocations() uses the
    // same name, but every one of its rows must fail before a picture is written.
    QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("x.png"))));
}

// Runs the same snapshot twice, plain and with --verbose, and compares what reaches the console.
// The log file must be complete in both cases, so the option is about the console alone.
void tst_Application::headlessConsoleShowsWarningsOnly()
{
    QTemporaryDir home;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    const QString image = home.filePath(QStringLiteral("quiet.png"));
    const QStringList arguments{m_volume, QStringLiteral("--snapshot"), image,
                                QStringLiteral("--size"), QStringLiteral("32x24")};
    const Result quiet = run(arguments, env, 120000);
    QVERIFY2(quiet.exitCode == 0, qPrintable(quiet.err));
    QVERIFY2(!quiet.err.contains(QLatin1String("[debug]")), qPrintable(quiet.err.left(800)));
    QVERIFY(!quiet.err.contains(QLatin1String("GL_ARB")));
    QVERIFY(!quiet.err.contains(QLatin1String("Using logfile")));
    // The log file keeps everything.
    QFile log(home.filePath(QStringLiteral("Ostwick/Caldrith/app.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Read before the verbose run starts, so these lines can only come from the quiet one.
    QVERIFY(log.readAll().contains("Volume loaded from file in"));

    const Result verbose = run(arguments + QStringList{QStringLiteral("--verbose")}, env, 120000);
    QVERIFY2(verbose.exitCode == 0, qPrintable(verbose.err));
    QVERIFY(verbose.err.contains(QLatin1String("[debug]")));
    QVERIFY(verbose.err.contains(QLatin1String("Using logfile")));
}

// Builds the folder on the first call and returns the same path afterwards, so several tests can
// use it and none may change it.
QString tst_Application::twoSeries()
{
    const QString folder = m_home.filePath(QStringLiteral("two-series"));
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    // The prefix keeps the files of the two series apart in one folder: a0 and a1, then b0 to b3.
    // The smaller series comes first, so taking the largest and taking the first give different
    // results.
    const struct
    {
        const char *prefix, *uid, *description;
        int slices;
        qint16 value;
    } series[] = {{"a", "1.1.1", "small", 2, 100}, {"b", "2.2.2", "large", 4, 900}};
    for (const auto &s : series) {
        for (int z = 0; z < s.slices; ++z) {
            DicomSliceOptions image;
            image.seriesUid = QLatin1String(s.uid);
            image.description = QLatin1String(s.description);
            // Position and instance number rise together, the one from 0 and the other from 1.
            // Steps of 1 in z are what --info reports as the third spacing.
            image.z = z;
            image.instance = z + 1;
            image.value = s.value;
            dicomSlice(image).write(folder +
                                    QStringLiteral("/%1%2").arg(QLatin1String(s.prefix)).arg(z));
        }
    }
    return folder;
}

// Compares the printed object with the numbers twoSeries() was built from.
void tst_Application::infoDescribesTheFile()
{
    // Needs no display, prints one JSON object, leaves the viewer's log alone.
    QTemporaryDir home;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    env.remove(QStringLiteral("DISPLAY"));
    const Result r = run({QStringLiteral("--info"), twoSeries()}, env, 120000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.count('\n'), 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, r.out.constData());
    QCOMPARE(o.value("format").toString(), QStringLiteral("DICOM series"));
    QCOMPARE(o.value("name").toString(), QStringLiteral("large"));
    // 4 x 3 pixels and the 4 slices of the larger series. Every voxel in it is 900, which is why
    // both ends of the data range are the same.
    QCOMPARE(o.value("size").toArray(), (QJsonArray{4, 3, 4}));
    QCOMPARE(o.value("voxel_type").toString(), QStringLiteral("signed 16-bit"));
    QCOMPARE(o.value("spacing").toArray(), (QJsonArray{0.5, 0.5, 1}));
    QCOMPARE(o.value("spacing_unit").toString(), QStringLiteral("mm"));
    QCOMPARE(o.value("data_range").toArray(), (QJsonArray{900, 900}));
    QCOMPARE(o.value("notes").toArray(),
             QJsonArray{QStringLiteral("1 other series in the folder (see the log)")});
    const QJsonObject dicom = o.value("dicom").toObject();
    // Volumes are counted from 1 here, so 2 is the larger series, which stands at index 1 of the
    // array.
    QCOMPARE(dicom.value("chosen").toInt(), 2);
    const QJsonArray volumes = dicom.value("volumes").toArray();
    QCOMPARE(volumes.size(), 2);
    QCOMPARE(volumes.at(0).toObject().value("series_uid").toString(), QStringLiteral("1.1.1"));
    QCOMPARE(volumes.at(0).toObject().value("size").toArray(), (QJsonArray{4, 3, 2}));
    QCOMPARE(volumes.at(1).toObject().value("description").toString(), QStringLiteral("large"));
    // The data folder is new and was given to this run alone, so a log found in it would have been
    // written by --info.
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Ostwick/Caldrith/app.log"))));

    // The series asked for, by number and by UID.
    for (const QString &choice : {QStringLiteral("1"), QStringLiteral("1.1.1")}) {
        const Result one =
            run({QStringLiteral("--info"), twoSeries(), QStringLiteral("--series"), choice});
        QVERIFY2(one.exitCode == 0, qPrintable(one.err));
        const QJsonObject chosen = QJsonDocument::fromJson(one.out).object();
        QCOMPARE(chosen.value("name").toString(), QStringLiteral("small"));
        QCOMPARE(chosen.value("dicom").toObject().value("chosen").toInt(), 1);
    }
    const Result none = run(
        {QStringLiteral("--info"), twoSeries(), QStringLiteral("--series"), QStringLiteral("3")});
    // The choice is well formed, but the folder has no third volume, so it counts as a volume that
    // cannot be loaded and nothing is printed.
    QCOMPARE(none.exitCode, 3);
    QVERIFY2(none.err.contains(QLatin1String("holds 2 DICOM volumes; there is no volume 3")),
             qPrintable(none.err));
    QVERIFY(none.out.isEmpty());
}

// Draws the folder three times: without a choice, with the larger series named, and with the
// smaller one.
void tst_Application::seriesChoosesTheVolume()
{
    // Headless runs take the largest series, or the one --series names.
    QImage pictures[3];
    // The empty first entry stands for leaving the option out, which the loop below tests for.
    const QStringList choices{QString(), QStringLiteral("2"), QStringLiteral("1")};
    for (int i = 0; i < 3; ++i) {
        const QString image = m_home.filePath(QStringLiteral("series%1.png").arg(i));
        QStringList arguments{twoSeries(),
                              QStringLiteral("--snapshot"),
                              image,
                              QStringLiteral("--size"),
                              QStringLiteral("64x48"),
                              QStringLiteral("--no-dof"),
                              QStringLiteral("--rotation"),
                              QStringLiteral("20,30")};
        if (!choices[i].isEmpty())
            arguments << QStringLiteral("--series") << choices[i];
        const Result r = run(arguments);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(pictures[i].load(image));
    }
    // Compared exactly, because the same volume drawn with the same options in the same way must
    // give the same pixels.
    QCOMPARE(pictures[1], pictures[0]);  // the largest is the second
    QVERIFY(pictures[2] != pictures[0]); // two slices, not four: another box
}

// A series may hold more than one volume. The test checks that these are listed as separate
// choices, and that the folder and its DICOMDIR lead to the same result.
void tst_Application::exportOpensHeadless()
{
    // A CD export with a DICOMDIR and a series of two echoes, opened by its
    // folder and by its DICOMDIR: --info lists both echoes, snapshots draw
    // the first or the one --series names.
    const QString root = m_home.filePath(QStringLiteral("cd-export"));
    QVERIFY(writeDicomExport(root, 2, 3));
    // Both ways of opening go through the same checks, so a difference between reading the index
    // and searching the folder would show.
    for (const QString &open : {root, root + QStringLiteral("/DICOMDIR")}) {
        const Result r = run({QStringLiteral("--info"), open});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("name").toString(), QStringLiteral("T2 (echo 1)"));
        QCOMPARE(o.value("size").toArray(), (QJsonArray{4, 3, 3}));
        const QJsonArray volumes = o.value("dicom").toObject().value("volumes").toArray();
        QCOMPARE(volumes.size(), 2);
        // The second echo is told apart by its part, not by the series, as both echoes belong to
        // one.
        QCOMPARE(volumes.at(1).toObject().value("part").toString(), QStringLiteral("echo 2"));
        QCOMPARE(o.value("notes").toArray().first().toString(),
                 QStringLiteral("the series holds 2 volumes; shown: echo 1; not shown: echo 2"));
    }
    const QString image = m_home.filePath(QStringLiteral("echo2.png"));
    const Result shot =
        run({root, QStringLiteral("--series"), QStringLiteral("2"), QStringLiteral("--snapshot"),
             image, QStringLiteral("--size"), QStringLiteral("32x24")});
    QVERIFY2(shot.exitCode == 0, qPrintable(shot.err));
    QVERIFY(QImage(image).size() == QSize(32, 24));
}

// Follows a view file through its life: written from options, read with one field overridden, used
// for a snapshot, and read with faulty content.
void tst_Application::viewFilesOnTheCommandLine()
{
    // Written without a display or a volume, the options applied.
    QProcessEnvironment noDisplay = environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QLatin1String(name));
    const QString written = m_home.filePath(QStringLiteral("written.json"));
    Result r = run({"--write-view", written, "--distance", "3", "--no-dof", "--rotation", "10,20",
                    "--blur", "1.5"},
                   noDisplay, 120000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Built with the same settings as the options above, on top of the defaults. Equality then
    // shows two things: the options were written, and no other field changed.
    ViewState expected;
    expected.setDistance(3);
    expected.setDepthOfField(false);
    expected.setRotation(10, 20);
    expected.setBlur(1.5f);
    QString error;
    QStringList warnings;
    std::optional<ViewState> read = viewfile::read(written, ViewState(), &warnings, &error);
    // The first half of the condition guards the second, as a failed read leaves nothing to
    // compare; the error then says why.
    QVERIFY2(read && *read == expected, qPrintable(error));

    // Options given with --view override its fields; the others stay.
    const QString again = m_home.filePath(QStringLiteral("again.json"));
    r = run({"--view", written, "--distance", "4", "--write-view", again}, noDisplay, 120000);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // The expected view is carried on from the first file with the distance changed to 4, so
    // rotation, blur and depth of field must have come through from there.
    expected.setDistance(4);
    read = viewfile::read(again, ViewState(), &warnings, &error);
    QVERIFY2(read && *read == expected, qPrintable(error));

    // A snapshot from the view file is the snapshot of its options (window
    // and spacing included: a view file holds them, so the volume's own are
    // not used).
    auto shot = [&](const QString &name, const QStringList &view) {
        const QString out = m_home.filePath(name);
        const Result result =
            run(QStringList{m_volume, "--snapshot", out, "--size", "64x48"} + view);
        if (result.exitCode != 0)
            qWarning("%s", qPrintable(result.err));
        return QImage(out);
    };
    const QImage fromFile = shot(QStringLiteral("view-file.png"), {"--view", again});
    // Spells out everything the file holds. Window and slice spacing have to be named here, since
    // without a view file the program would take the ones that suit the volume, about 0.021 in the
    // ball's case.
    const QImage fromOptions = shot(QStringLiteral("view-options.png"),
                                    {"--distance", "4", "--no-dof", "--rotation", "10,20", "--blur",
                                     "1.5", "--window", "0,1", "--slice-spacing", "0.01"});
    QVERIFY(!fromFile.isNull() && !fromOptions.isNull());
    QCOMPARE(maxDifference(fromFile, fromOptions), 0);

    // What the file holds wrongly is said, and the rest is used.
    const QString odd = m_home.filePath(QStringLiteral("odd.json"));
    QFile file(odd);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One field is out of range and one is unknown. The first is moved to the nearest allowed
    // value, from 40 to 10, the second is passed over, and the run still succeeds.
    file.write(R"({"version": 1, "distance": 40, "zoom": 1})");
    file.close();
    const QString oddShot = m_home.filePath(QStringLiteral("odd.png"));
    r = run({m_volume, "--snapshot", oddShot, "--size", "32x24", "--view", odd});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QLatin1String("\"distance\" 40 is outside 0.5 to 10; 10 is used")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("\"zoom\" is not a view setting")), qPrintable(r.err));
}

// Runs the program for its list and asks the dialog's function in this process for its filters,
// then compares them entry by entry.
void tst_Application::formatsListedAsTheDialogOffersThem()
{
    // One table behind both: each listed format is a filter of the open
    // dialog with the same suffixes, and the dialog offers no other.
    const Result r = run({"--list-formats"});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QStringList filters = volumeFileFilters();
    QVERIFY(filters.first().startsWith(QLatin1String("All volumes (")));
    QCOMPARE(filters.last(), QStringLiteral("All files (*)"));
    // Takes off the first and the last filter, which are not formats but collections, so that what
    // is left lines up with the printed list index by index.
    filters = filters.mid(1, filters.size() - 2);
    // Equal lengths are required before the loop, which uses one index for both lists.
    QCOMPARE(lines.size(), filters.size());
    QStringList every;
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = lines.at(i).section(QStringLiteral(": "), 0, 0);
        QStringList patterns;
        // A printed line has the form name, colon, suffixes. A suffix such as .nrrd becomes the
        // pattern *.nrrd, while an entry without a leading dot is a whole file name and stays as
        // it is.
        for (const QString &suffix : lines.at(i).section(QStringLiteral(": "), 1).split(' '))
            patterns << (suffix.startsWith('.') ? QLatin1Char('*') + suffix : suffix);
        QCOMPARE(filters.at(i), QStringLiteral("%1 (%2)").arg(name, patterns.join(' ')));
        every << patterns;
        // Every suffix names its format.
        for (const QString &pattern : qAsConst(patterns)) {
            // Makes a name that the pattern would match, such as a.nrrd from *.nrrd, and looks it
            // up. The entry found must be the one the pattern was listed under, so two formats
            // cannot claim the same suffix unnoticed.
            const QString file =
                pattern.startsWith('*') ? QStringLiteral("a") + pattern.mid(1) : pattern;
            const VolumeFormatEntry *entry = volumeFormatOfName(file);
            QVERIFY2(entry && QLatin1String(entry->name) == name, qPrintable(file));
        }
    }
    // The first filter must be made of all the patterns in the order of the list, so a format
    // cannot be offered singly and be left out of the collection.
    QCOMPARE(volumeFileFilters().first(), QStringLiteral("All volumes (%1)").arg(every.join(' ')));
}

// Brings one transfer function to the program in four ways and expects the same picture each time,
// then checks what overrides it and where it is refused.
void tst_Application::presetsOnTheCommandLine()
{
    // A user's preset sits beside the shipped ones, with its file named.
    const QString userFolder = m_home.filePath(QStringLiteral("Ostwick/Caldrith/presets"));
    QVERIFY(QDir().mkpath(userFolder));
    const transferpresets::Preset bone =
        *transferpresets::find(transferpresets::shipped(), QStringLiteral("ct-bone"));
    // A copy with another name and label but the same function, which is why its picture can be
    // required to equal the shipped preset's.
    transferpresets::Preset mine = bone;
    mine.name = QStringLiteral("my-bone");
    mine.label = QStringLiteral("My bone");
    const QString mineFile = userFolder + QStringLiteral("/my-bone.json");
    QVERIFY(transferpresets::write(mineFile, mine, nullptr));
    Result r = run({"--list-presets"});
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The fields are separated by tabs: name, label, kind of image and unit. A user's preset has
    // its file as a fifth field, and a shipped one ends after the fourth.
    QVERIFY(lines.contains(QStringLiteral("ct-bone\tCT bone\tCT\tHU")));
    QVERIFY(lines.contains(QStringLiteral("ramp\tRamp\tany\twindow")));
    QVERIFY2(lines.contains(QStringLiteral("my-bone\tMy bone\tCT\tHU\t") + mineFile),
             r.out.constData());

    const QString series = m_home.filePath(QStringLiteral("ct-phantom"));
    QString error;
    QVERIFY2(writeCtPhantomSeries(series, 32, 32, 8, QStringLiteral("1.2.3.57"), &error),
             qPrintable(error));
    // Written outside the presets folder, so it can be reached by its path with --tf but does not
    // appear under a name.
    const QString file = m_home.filePath(QStringLiteral("bone.json"));
    QVERIFY(transferpresets::write(file, bone, nullptr));
    // The series and the view are fixed and only the transfer function options vary, so the
    // pictures can differ by these alone.
    const auto shot = [&](const QString &name, const QStringList &function) {
        const QString out = m_home.filePath(name + QStringLiteral(".png"));
        const Result r = run(QStringList{series, "--snapshot", out, "--size", "64x64", "--no-dof",
                                         "--standard-view", "superior"} +
                             function);
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.err));
        return QImage(out);
    };
    // A CT starts with the bone preset; named, from a file or the user's, the same.
    const QImage byDefault = shot(QStringLiteral("default"), {});
    const QImage named = shot(QStringLiteral("named"), {"--preset", "ct-bone"});
    const QImage fromFile = shot(QStringLiteral("file"), {"--tf", file});
    const QImage users = shot(QStringLiteral("users"), {"--preset", "my-bone"});
    const QImage soft = shot(QStringLiteral("soft"), {"--preset", "ct-soft-tissue"});
    QVERIFY(!named.isNull() && !soft.isNull());
    QCOMPARE(meanDifference(named, byDefault), 0.0);
    QCOMPARE(meanDifference(named, fromFile), 0.0);
    QCOMPARE(meanDifference(named, users), 0.0);
    // Without this the equalities above would prove little, as they would also hold if the options
    // were ignored and the default drawn each time.
    QVERIFY(meanDifference(named, soft) > 1.0);
    // A window given in HU still wins over the preset's.
    const QImage windowed =
        shot(QStringLiteral("windowed"), {"--preset", "ct-bone", "--window-values", "-500,700"});
    // The same preset with another window must give another picture, which shows that the window
    // given on the command line is used and not the preset's.
    QVERIFY(meanDifference(named, windowed) > 1.0);

    // A preset in HU on a volume without units: refused, with why.
    r = run(
        {m_volume, "--snapshot", m_home.filePath(QStringLiteral("x.png")), "--preset", "ct-bone"});
    // The ball has plain 8-bit values without a unit, so a curve placed in HU has no meaning on
    // it. It is refused as an option that does not suit the volume and not stretched over the
    // range.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("the transfer function \"CT bone\" is in HU; this "
                                           "volume's values are without a unit")),
             qPrintable(r.err));
    // The folder lies in the data folder that the other tests' programs also use, so the preset is
    // taken away again.
    QDir(userFolder).removeRecursively();
}

// Creates the application object before the tests run; the GL probe and the grabbing of the window
// through QGuiApplication need one in this process too.
QTEST_MAIN(tst_Application)
#include "tst_application.moc"
