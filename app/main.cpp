#include "app/logging.h"
#include "app/quitsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Caldrith"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Ostwick"));
    qSetMessagePattern(QString::fromLatin1(consoleMessagePattern));

    // --help and --version end here, before they could truncate the log of a running viewer.
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Viewer for scalar voxel volumes with depth of field."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    qzMessageHandlerInit();
    qzMessageHandlerInstall();
    quitOnTerminationSignals();

    auto window = std::make_unique<MainWindow>();
    window->show();

    qDebug() << "Starting event loop";
    const int exitCode = app.exec();

    // From here on messages, including those of the destructors, reach the console only.
    qzMessageHandlerFinish();
    qDebug() << "Event loop ended with exit code" << exitCode;
    window.reset();
    return exitCode;
}
