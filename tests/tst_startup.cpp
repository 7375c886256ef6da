/*
 * Runs the built program as a child process and checks its exit code, its console output and the
 * log file it leaves behind. The log tests share one helper, which points the child's data and
 * settings folders at a path the test chooses, waits for the event loop message, asks the child to
 * quit and hands back what it wrote to stderr. Each test has its own temporary folder, so no log
 * carries over between tests. The version check starts the program directly, as that run ends by
 * itself.
 */
#include "common/testpaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Starts the real program, lets it reach its event loop and ends it with
// SIGTERM, which it answers with a normal quit.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void secondStartTruncatesLog();
    void consoleOnlyMessagesStayOutOfTheFile();
    void unwritableDataLocation();
    void versionOption();

private:
    struct Run
    {
        // Stays -1 when the program did not start, crashed or had to be killed, so a comparison
        // with 0 fails for all three.
        int exitCode = -1;
        QString console;
    };
    Run runUntilEventLoop(const QString &dataHome, const QStringList &args = {});
    static QStringList readLines(const QString &path);
};

tst_Startup::Run tst_Startup::runUntilEventLoop(const QString &dataHome, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dataHome); // the settings stay out of the user's
    // A pattern set in the environment takes precedence over one set in code, and would change the
    // "[debug][" prefix looked for on the console.
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(testpaths::caldrithBinary(), args);
    Run run;
    if (!process.waitForStarted(10000))
        return run;

    QByteArray console;
    QElapsedTimer timer;
    timer.start();
    // Output is gathered across reads because the phrase can arrive split between two of them. The
    // loop also ends after 30 seconds or once the child has exited.
    while (!console.contains("Starting event loop") && timer.elapsed() < 30000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        console += process.readAllStandardError();
    }
    // The handler is in place before the loop starts: a request that comes
    // early waits in the signal pipe until the loop reads it.
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Picks up what was written after the last read, such as "Event loop ended with exit code 0",
    // which comes only after the quit request.
    console += process.readAllStandardError();
    run.console = QString::fromUtf8(console);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// A file that can't be opened gives an empty list, the same as an empty file.
QStringList tst_Startup::readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_Startup::secondStartTruncatesLog()
{
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Ostwick/Caldrith/app.log"));

    const Run first = runUntilEventLoop(home.path());
    QCOMPARE(first.exitCode, 0);
    const QStringList firstLines = readLines(log);
    QVERIFY2(!firstLines.isEmpty(), qPrintable(first.console));
    QVERIFY(firstLines.first().startsWith(QLatin1String("Caldrith logging started on ")));

    // The same home again, so this start finds the first run's log. Appending to it would give two
    // matches for each phrase below instead of one.
    const Run second = runUntilEventLoop(home.path());
    QCOMPARE(second.exitCode, 0);
    const QStringList lines = readLines(log);
    QVERIFY(lines.first().startsWith(QLatin1String("Caldrith logging started on ")));
    QCOMPARE(lines.filter(QStringLiteral("Caldrith logging started on ")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("Starting event loop")).size(), 1);
}

void tst_Startup::consoleOnlyMessagesStayOutOfTheFile()
{
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Ostwick/Caldrith/app.log"));
    const Run run = runUntilEventLoop(home.path());
    QCOMPARE(run.exitCode, 0);

    // The console uses the message pattern; the file its own line format.
    QVERIFY2(run.console.contains(QStringLiteral("[debug][")), qPrintable(run.console));
    QVERIFY(run.console.contains(QStringLiteral("Using logfile: ")));
    QVERIFY(run.console.contains(log));
    QVERIFY(run.console.contains(QStringLiteral("Event loop ended with exit code 0")));

    // Joined into one text so that contains() finds part of a line; on the list it would match
    // whole lines only.
    const QString file = readLines(log).join(QLatin1Char('\n'));
    QVERIFY(file.contains(QStringLiteral("[debug][main.cpp:")));
    QVERIFY(file.contains(QStringLiteral("] Starting event loop")));
    QVERIFY(!file.contains(QStringLiteral("Using logfile")));
    QVERIFY(!file.contains(QStringLiteral("Event loop ended")));
}

void tst_Startup::unwritableDataLocation()
{
    // Root ignores permissions, so a regular file stands where the folder should be.
    QTemporaryDir home;
    const QString blocker = home.filePath(QStringLiteral("not-a-folder"));
    QFile f(blocker);
    // Opening for writing is what creates the file.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    const Run run = runUntilEventLoop(blocker);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.console.contains(QStringLiteral("caldrith: Could not create logging file")),
             qPrintable(run.console));
    QVERIFY(run.console.contains(QStringLiteral("Could not create logging file '") + blocker +
                                 QStringLiteral("/Ostwick/Caldrith/app.log'. Error: ")));
    QVERIFY(run.console.contains(QStringLiteral("Starting event loop")));
    QVERIFY(!QFile::exists(blocker + QStringLiteral("/Ostwick/Caldrith/app.log")));
}

void tst_Startup::versionOption()
{
    QProcess process;
    process.start(testpaths::caldrithBinary(), {QStringLiteral("--version")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
             QStringLiteral("Caldrith 1.0"));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
