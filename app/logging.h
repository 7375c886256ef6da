#ifndef CALDRITH_LOGGING_H
#define CALDRITH_LOGGING_H

#include <QString>
#include <QtGlobal>

class QDateTime;
class QTime;

// The log file "app.log" in the per-user data directory, and the message
// handler that writes every Qt message into it before passing it on.

// Console pattern installed at start-up.
extern const char *const consoleMessagePattern;

// One line of the log file, without the line feed.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                      const QTime &time);

// The first line of every log file.
QString formatLogBanner(const QDateTime &start);

// Opens the log file and writes the banner; leaves logging to the console
// only when the file cannot be opened.
void qzMessageHandlerInit();

// The installed message handler.
void qzMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Installs qzMessageHandler and remembers the handler it replaces.
void qzMessageHandlerInstall();

// Closes the log stream; later messages reach only the previous handler.
void qzMessageHandlerFinish();

// Messages less severe than this reach the log file only, not the console
// (debug: everything, the default). Also covers the line naming the log file.
void qzSetConsoleMinimum(QtMsgType type);

// While held, lines for the console wait (the log file gets them at once);
// released, they are printed, or dropped when show is false (the failure
// they led to is reported in a sentence of its own).
void qzHoldConsole();
void qzReleaseConsole(bool show);

// Path of the open log file, empty when there is none.
QString qzLogFilePath();

#endif
