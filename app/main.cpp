#include "app/commandline.h"
#include "app/headless.h"
#include "app/logging.h"
#include "app/quitsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QTextStream>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Caldrith"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostwick"));
    qSetMessagePattern(QString::fromLatin1(consoleMessagePattern));

    // Help, version and argument errors end here, before they could truncate
    // the log of a running viewer.
    LaunchOptions options;
    const ParseOutcome parsed = parseCommandLine(QCoreApplication::arguments(), options);
    switch (parsed.kind) {
    case ParseOutcome::ShowHelp:
    case ParseOutcome::ShowVersion:
        QTextStream(stdout) << parsed.text << (parsed.text.endsWith('\n') ? "" : "\n");
        return ExitOk;
    case ParseOutcome::Error:
        QTextStream(stderr) << "caldrith: " << parsed.text << '\n'
                            << "Try 'caldrith --help' for the options.\n";
        return ExitBadArguments;
    case ParseOutcome::Run:
        break;
    }

    qzMessageHandlerInit();
    qzMessageHandlerInstall();
    quitOnTerminationSignals();

    int exitCode = ExitOk;
    if (options.headless()) {
        exitCode = runHeadless(options);
        qzMessageHandlerFinish();
        return exitCode;
    }

    auto window = std::make_unique<MainWindow>();
    window->setLogFilePath(qzLogFilePath());
    window->applyViewSettings(options.view);
    window->show();
    if (!options.volumeFile.isEmpty())
        window->openVolume(options.volumeFile);

    qDebug() << "Starting event loop";
    exitCode = app.exec();

    // From here on messages, including those of the destructors, reach the console only.
    qzMessageHandlerFinish();
    qDebug() << "Event loop ended with exit code" << exitCode;
    window.reset();
    return exitCode;
}
