// caldrith-samples: writes the sample volumes (metadata and voxel files).

#include "tools/samplevolumes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Writes the named samples in order and stops at the first failure with exit code 1 and a message
// on standard error; samples finished before it stay on disk.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("caldrith-samples"));
    // Has to be set before the parser runs, because --version prints it.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes sample volumes computed from analytic functions. Known names: ") +
        samplevolumes::availableSamples().join(QStringLiteral(", ")) +
        QStringLiteral(". Without names, writes: ") +
        samplevolumes::defaultSamples().join(QStringLiteral(", ")) + QStringLiteral("."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Folder to write into (default: volumes)."), QStringLiteral("folder"),
        QStringLiteral("volumes"));
    parser.addOption(outputOption);
    parser.addPositionalArgument(QStringLiteral("names"), QStringLiteral("Samples to write."),
                                 QStringLiteral("[names...]"));
    // For --help, --version or an unknown option this ends the program itself, so the code below
    // does not handle those cases.
    parser.process(app);

    // No names means the default set, not an empty run. An unknown name fails only when its turn
    // comes, after the ones before it.
    QStringList names = parser.positionalArguments();
    if (names.isEmpty())
        names = samplevolumes::defaultSamples();

    QTextStream err(stderr);
    for (const QString &name : names) {
        QString error;
        if (!samplevolumes::writeSample(name, parser.value(outputOption), &error)) {
            err << "caldrith-samples: " << error << '\n';
            return 1;
        }
    }
    return 0;
}
