#include "app/logging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

// Warnings and errors read as one sentence of the program's; the details
// (where in the code) only for the --verbose lines and the log file.
const char *const consoleMessagePattern =
    "%{if-debug}[debug][%{function}] %{endif}%{if-info}[info][%{function}] %{endif}"
    "%{if-warning}caldrith: %{endif}%{if-critical}caldrith: %{endif}%{if-fatal}caldrith: %{endif}"
    "%{message}";

namespace {

// Set before the handler is installed and reset only after the event loop has
// returned, so reading it from the handler needs no lock.
QTextStream *logStream = nullptr;
QFile *logFile = nullptr;
QtMessageHandler previousHandler = nullptr;
QMutex logMutex;
QLockFile *logLock = nullptr;          // held while this instance writes its log
QtMsgType consoleMinimum = QtDebugMsg; // set before the handler is installed
bool consoleHeld = false;              // console lines wait in heldLines (under logMutex)
QStringList heldLines;

// __FILE__ may carry the build's directories; the log shows the bare name.
QString bareFileName(const char *file)
{
    const QString path = QString::fromUtf8(file);
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Name used for a message type inside the brackets of a log line.
QString logTypeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtInfoMsg:
        return QStringLiteral("info");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("critical");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    }
    return QStringLiteral("unknown");
}

// Severity order of Qt's message types (QtInfoMsg's value is not its rank).
int messageSeverity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 4;
}

bool reachesConsole(QtMsgType type)
{
    return messageSeverity(type) >= messageSeverity(consoleMinimum);
}

} // namespace

void qzSetConsoleMinimum(QtMsgType type)
{
    consoleMinimum = type;
}

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                      const QTime &time)
{
    QString line = time.toString(Qt::TextDate);
    line += QLatin1String(" [") + logTypeName(type) + QLatin1Char(']');
    if (context.file && *context.file) {
        line += QLatin1Char('[') + bareFileName(context.file) + QLatin1Char(':') +
                QString::number(context.line) + QLatin1Char(']');
    }
    line += QLatin1Char(' ') + message;
    return line;
}

QString formatLogBanner(const QDateTime &start)
{
    return QStringLiteral("Caldrith logging started on ") + start.toString(Qt::ISODate);
}

namespace {

// The log this instance may write: "app.log", or, while other instances hold
// that, "app-2.log", "app-3.log" and so on, so that no instance truncates or
// overwrites a log that is still being written. Each is held by a lock file
// beside it, which a crashed instance leaves stale (its process is gone)
// and the next one takes over.
QString claimLogFile(const QDir &dir)
{
    for (int n = 1; n <= 99; ++n) {
        const QString name =
            n == 1 ? QStringLiteral("app.log") : QStringLiteral("app-%1.log").arg(n);
        auto *lock = new QLockFile(dir.absoluteFilePath(name + QStringLiteral(".lock")));
        lock->setStaleLockTime(0); // stale only when its process has ended
        if (lock->tryLock(0)) {
            logLock = lock;
            return dir.absoluteFilePath(name);
        }
        const bool heldByAnother = lock->error() == QLockFile::LockFailedError;
        delete lock;
        if (!heldByAnother)
            break; // the folder cannot hold lock files: one log, app.log, unlocked
    }
    return dir.absoluteFilePath(QStringLiteral("app.log"));
}

} // namespace

void qzMessageHandlerInit()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DataLocation);
    if (!QDir(dir).exists())
        QDir().mkpath(dir); // a failure shows up as the open failure below
    const QString path = claimLogFile(QDir(dir));

    // The handler is not installed yet: these lines reach the console only.
    if (reachesConsole(QtDebugMsg))
        qDebug() << "Using logfile: " << path;
    if (!path.endsWith(QLatin1String("/app.log"))) {
        qWarning().noquote() << QStringLiteral("Another Caldrith is writing app.log; this one "
                                               "writes %1")
                                    .arg(QFileInfo(path).fileName());
    }

    logFile = new QFile(path, QCoreApplication::instance());
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical().noquote() << "Could not create logging file '" + path +
                                     "'. Error: " + logFile->errorString();
        logFile->close();
        return;
    }
    logStream = new QTextStream(logFile);
    *logStream << formatLogBanner(QDateTime::currentDateTime()) << '\n';
    logStream->flush();
}

void qzMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (logStream) {
        QMutexLocker lock(&logMutex);
        *logStream << formatLogLine(type, context, message, QTime::currentTime()) << '\n';
        logStream->flush();
    }
    if (!previousHandler || !reachesConsole(type))
        return;
    {
        QMutexLocker lock(&logMutex);
        if (consoleHeld) {
            heldLines << qFormatLogMessage(type, context, message);
            return;
        }
    }
    previousHandler(type, context, message);
}

void qzHoldConsole()
{
    QMutexLocker lock(&logMutex);
    consoleHeld = true;
}

void qzReleaseConsole(bool show)
{
    QStringList lines;
    {
        QMutexLocker lock(&logMutex);
        consoleHeld = false;
        lines.swap(heldLines);
    }
    for (const QString &line : lines) {
        if (show)
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
}

void qzMessageHandlerInstall()
{
    previousHandler = qInstallMessageHandler(qzMessageHandler);
    if (!previousHandler) {
        // Nothing was installed before: reach Qt's default handler by asking
        // for it explicitly (installing null restores it) and putting ours back.
        qInstallMessageHandler(nullptr);
        previousHandler = qInstallMessageHandler(qzMessageHandler);
    }
}

void qzMessageHandlerFinish()
{
    delete logStream; // flushes
    logStream = nullptr;
    delete logLock; // the next instance may have app.log now
    logLock = nullptr;
}

QString qzLogFilePath()
{
    return logStream && logFile ? logFile->fileName() : QString();
}
