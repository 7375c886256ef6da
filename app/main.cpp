#include "app/commandline.h"
#include "app/headless.h"
#include "app/logging.h"
#include "app/quitsignals.h"
#include "app/volumeinfo.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

const char noDisplayMessage[] =
    "caldrith: there is no display to open the window or to draw with OpenGL on; run "
    "Caldrith under a display server, or headless runs under xvfb-run (for example "
    "\"xvfb-run -a caldrith FILE --snapshot IMAGE\").\n";

// Qt's usual platforms need a display server; without one, making the
// application object ends the process. A platform chosen by the user is
// tried as given.
bool displayAvailable(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Only while the application object is made: a display that is named but
// cannot be reached ends in a fatal message, which would abort. Say what to
// do and exit instead.
void platformStartHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtFatalMsg) {
        std::fputs(noDisplayMessage, stderr);
        std::_Exit(ExitSetupFailed);
    }
}

// Help, version and argument errors end a run here; other arguments go
// into options.
std::optional<int> answeredByArguments(LaunchOptions &options)
{
    const ParseOutcome parsed = parseCommandLine(QCoreApplication::arguments(), options);
    switch (parsed.kind) {
    case ParseOutcome::ShowHelp:
    case ParseOutcome::ShowVersion:
    case ParseOutcome::ListFormats:
        QTextStream(stdout) << parsed.text << (parsed.text.endsWith('\n') ? "" : "\n");
        return ExitOk;
    case ParseOutcome::Error:
        QTextStream(stderr) << "caldrith: " << parsed.text << '\n'
                            << "Try 'caldrith --help' for the options.\n";
        return ExitBadArguments;
    case ParseOutcome::Run:
        break;
    }
    return std::nullopt;
}

void identify()
{
    QCoreApplication::setApplicationName(QStringLiteral("Caldrith"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostwick"));
    qSetMessagePattern(QString::fromLatin1(consoleMessagePattern));
}

// Only reading: quiet unless --verbose (the reason goes to standard error
// on its own), and the viewer's log file stays as it is.
void infoMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// --info reads a file and prints what it holds; it needs neither a display
// nor OpenGL, so it runs without the GUI application.
int runInfo(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    identify();
    LaunchOptions options;
    if (const std::optional<int> code = answeredByArguments(options))
        return *code;
    qInstallMessageHandler(options.verbose
                               ? infoMessageHandler
                               : [](QtMsgType, const QMessageLogContext &, const QString &) {});
    quitOnTerminationSignals();
    const int code = printVolumeInfo(options.volumeFile, options.series,
                                     [] { return terminationSignal() != 0; });
    if (terminationSignal() != 0)
        return ExitSignalBase + terminationSignal();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    if (asksForInfo(argc, argv))
        return runInfo(argc, argv);

    // Help and version need no display: without one the application runs on
    // the off-screen platform and stops before any window or OpenGL.
    const bool display = displayAvailable(argc, argv);
    if (!display)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(platformStartHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    identify();

    // Help, version and argument errors end here, before they could truncate
    // the log of a running viewer.
    LaunchOptions options;
    if (const std::optional<int> code = answeredByArguments(options))
        return *code;
    QStringList viewWarnings;
    QString viewError;
    const std::optional<ViewState> view = startingView(options, viewWarnings, viewError);
    if (!view) {
        QTextStream(stderr) << "caldrith: --view: " << viewError << '\n';
        return ExitBadArguments;
    }
    if (!options.writeViewFile.isEmpty()) {
        // Written before anything else, and without a display.
        for (const QString &warning : viewWarnings)
            QTextStream(stderr) << "caldrith: " << options.viewFile << ": " << warning << '\n';
        viewWarnings.clear();
        QString error;
        if (!viewfile::write(options.writeViewFile, *view, &error)) {
            QTextStream(stderr) << "caldrith: could not write the view file "
                                << options.writeViewFile << ": " << error << '\n';
            return ExitImageNotWritten;
        }
        if (!options.headless())
            return ExitOk;
    }
    if (!display) {
        std::fputs(noDisplayMessage, stderr);
        return ExitSetupFailed;
    }

    // A script running snapshots wants their warnings, not the log.
    if (options.headless() && !options.verbose)
        qzSetConsoleMinimum(QtWarningMsg);
    qzMessageHandlerInit();
    qzMessageHandlerInstall();
    quitOnTerminationSignals();
    for (const QString &warning : viewWarnings)
        qWarning().noquote() << "View file" << options.viewFile + QLatin1Char(':') << warning;

    int exitCode = ExitOk;
    if (options.headless()) {
        exitCode = runHeadless(options, *view);
        qzMessageHandlerFinish();
        return exitCode;
    }

    auto window = std::make_unique<MainWindow>();
    window->setLogFilePath(qzLogFilePath());
    window->setGLDebugLogging(options.verbose);
    window->renderer()->setGpuMemoryBudget(options.gpuMemoryMiB * 1048576);
    window->setViewState(*view, options.view.windowValues);
    window->setStartingFunction(options.view.preset, keptSettings(options));
    window->show();
    if (!options.volumeFile.isEmpty())
        window->openVolume(options.volumeFile, options.series, options.frame);

    qDebug() << "Starting event loop";
    exitCode = app.exec();

    // From here on messages, including those of the destructors, reach the console only.
    qzMessageHandlerFinish();
    qDebug() << "Event loop ended with exit code" << exitCode;
    window.reset();
    return exitCode;
}
