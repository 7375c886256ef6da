/*
 * Checks the log handler from two sides: the text functions formatLogLine and formatLogBanner on
 * their own, and then the installed handler with a real file behind it. The last three slots share
 * process-wide state, namely the handler, its file path and one log file under m_dataHome. Qt Test
 * runs slots in the order they are declared, and that order matters here: the first of the three
 * sets the path up, the second appends to the same file, and the last shuts the handler down. A
 * LogCapture takes the place of the earlier handler each time, so that both outputs can be
 * compared.
 */
#include "app/logging.h"
#include "common/logcapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void formatLine_data();
    void formatLine();
    void banner();
    void handlerWritesFileAndPassesOn();
    void linesFromThreadsNeverInterleave();
    void afterFinishOnlyConsole();

private:
    QStringList readLog() const;
    // Holds the log file for the whole run, so lines written by one slot are still there for the
    // next; the directory goes away with the test object.
    QTemporaryDir m_dataHome;
};

void tst_Logging::formatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    const QTime morning(9, 15, 0);
    QTest::newRow("debug with file")
        << int(QtDebugMsg) << QByteArray("mainwindow.cpp") << 42 << QTime(14, 2, 31)
        << "Setting up renderer window"
        << "14:02:31 [debug][mainwindow.cpp:42] Setting up renderer window";
    // A default QByteArray is null, which formatLine() turns into a null file pointer in the
    // context.
    QTest::newRow("warning without file")
        << int(QtWarningMsg) << QByteArray() << 0 << morning << "text"
        << "09:15:00 [warning] text";
    // Empty but not null, so the context gets a pointer to an empty string. The line number 7 has
    // to vanish together with the name.
    QTest::newRow("critical with empty file name")
        << int(QtCriticalMsg) << QByteArray("") << 7 << morning << "boom"
        << "09:15:00 [critical] boom";
    QTest::newRow("fatal with file")
        << int(QtFatalMsg) << QByteArray("glwindow.cpp") << 1 << morning << "end"
        << "09:15:00 [fatal][glwindow.cpp:1] end";
    QTest::newRow("directories are dropped")
        << int(QtDebugMsg) << QByteArray("/build/src/renderer/volumerenderer.cpp") << 310
        << QTime(0, 0, 5) << "x"
        << "00:00:05 [debug][volumerenderer.cpp:310] x";
    QTest::newRow("message keeps its spaces and quotes")
        << int(QtWarningMsg) << QByteArray("volumeloader.cpp") << 12 << QTime(23, 59, 59)
        << "Metadata file  \"a.qzvolume\"  does not exist."
        << "23:59:59 [warning][volumeloader.cpp:12] Metadata file  \"a.qzvolume\"  does not "
           "exist.";
}

void tst_Logging::formatLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QTime, time);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    // constData() of a null array still points to an empty string, so the null pointer has to be
    // chosen explicitly to cover that case.
    const QMessageLogContext context(file.isNull() ? nullptr : file.constData(), line, "func",
                                     "default");
    QCOMPARE(formatLogLine(QtMsgType(type), context, message, time), expected);
}

void tst_Logging::banner()
{
    const QDateTime start(QDate(2026, 12, 15), QTime(8, 5, 9), Qt::LocalTime);
    QCOMPARE(formatLogBanner(start),
             QStringLiteral("Caldrith logging started on 2026-12-15T08:05:09"));
}

QStringList tst_Logging::readLog() const
{
    // Once the handler is finished it reports an empty path, so the expected location is used in
    // that case.
    QFile file(qzLogFilePath().isEmpty()
                   ? m_dataHome.filePath(QStringLiteral("Ostwick/Caldrith/app.log"))
                   : qzLogFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each line ends with a newline, so "a\nb\n" splits into "a", "b" and an empty piece, which is
    // dropped to keep the count at two.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void tst_Logging::handlerWritesFileAndPassesOn()
{
    QVERIFY(m_dataHome.isValid());
    // The data directory and both names are set before qzMessageHandlerInit(), because the path
    // expected below is made up of all three.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
    QCoreApplication::setApplicationName(QStringLiteral("Caldrith"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostwick"));

    LogCapture console; // stands in for the handler that was installed before
    qzMessageHandlerInit();
    QCOMPARE(qzLogFilePath(), m_dataHome.filePath(QStringLiteral("Ostwick/Caldrith/app.log")));
    qzMessageHandlerInstall();

    qWarning() << "first" << QStringLiteral("quoted");
    qDebug("second");

    const QStringList lines = readLog();
    // The banner and the two messages; the "Using logfile" notice goes to the console alone.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(QLatin1String("Caldrith logging started on ")));
    QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("Using logfile")));
    // Streaming puts quotes around a QString but not around a char literal, hence first "quoted".
    const QRegularExpression shape(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[warning\\]\\[tst_logging\\.cpp:\\d+\\] first "
                       "\"quoted\"$"));
    QVERIFY2(shape.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith(QLatin1String("] second")), qPrintable(lines[2]));
    QVERIFY(lines[2].contains(QLatin1String(" [debug][tst_logging.cpp:")));

    // Every message also reaches the handler that was there before.
    QCOMPARE(console.matching(QStringLiteral("Using logfile: ")).size(), 1);
    // Skips the "Using logfile" notice, which came before the two messages.
    QCOMPARE(console.messages().mid(1),
             (QStringList{QStringLiteral("first \"quoted\""), QStringLiteral("second")}));
}

namespace {
class Chatter : public QThread
{
public:
    explicit Chatter(int id)
        : m_id(id)
    {
    }
    void run() override
    {
        for (int i = 0; i < 200; ++i)
            qDebug("thread %d message %d with some length to widen the race window", m_id, i);
    }

private:
    int m_id;
};
} // namespace

void tst_Logging::linesFromThreadsNeverInterleave()
{
    QVERIFY(!qzLogFilePath().isEmpty());
    const int before = readLog().size();
    {
        LogCapture quiet(LogCapture::Quiet);
        // Installed again so that the handler sits on top of the capture just made.
        qzMessageHandlerInstall();
        QVector<Chatter *> threads;
        for (int id = 0; id < 4; ++id)
            threads << new Chatter(id);
        for (Chatter *t : threads)
            t->start();
        for (Chatter *t : threads) {
            // Destroying a QThread that still runs aborts the program, so each one is waited for
            // before it is deleted.
            t->wait();
            delete t;
        }
    }
    // Skips what earlier slots logged; 4 threads with 200 messages each leave 800 lines. A torn or
    // merged line would upset the count or fail the pattern.
    const QStringList lines = readLog().mid(before);
    QCOMPARE(lines.size(), 800);
    const QRegularExpression shape(QStringLiteral(
        "^\\d\\d:\\d\\d:\\d\\d \\[debug\\]\\[tst_logging\\.cpp:\\d+\\] thread [0-3] message "
        "\\d+ with some length to widen the race window$"));
    for (const QString &line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
}

void tst_Logging::afterFinishOnlyConsole()
{
    QVERIFY(!qzLogFilePath().isEmpty());
    const int before = readLog().size();
    // Built by hand, since qzLogFilePath() is empty by the time the file is read back.
    const QString path = m_dataHome.filePath(QStringLiteral("Ostwick/Caldrith/app.log"));
    LogCapture console;
    qzMessageHandlerInstall();
    qWarning("during the loop");
    qzMessageHandlerFinish();
    QVERIFY(qzLogFilePath().isEmpty());
    qWarning("after the loop");
    QCOMPARE(console.messages(),
             (QStringList{QStringLiteral("during the loop"), QStringLiteral("after the loop")}));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // One line more than before: the second warning reached the console but not the file.
    QCOMPARE(lines.size(), before + 1);
    QVERIFY(lines.last().endsWith(QLatin1String("] during the loop")));
}

QTEST_GUILESS_MAIN(tst_Logging)
#include "tst_logging.moc"
