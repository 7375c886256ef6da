// How long a headless run takes to end after SIGTERM in each of its slow
// stages: scanning a folder of 60,000 DICOM files, reading a .nii.gz whose
// extension claims 2 GB, smoothing a 512x512x256 volume at sigma 1.5, and
// drawing a 4000x4000 frame with depth of field. Each stage is recognised by
// a line of the program's --verbose console; the signal follows (after a
// short pause for the frame, which announces nothing), and the time until
// the process has ended is printed. Prints figures; never fails on speed.
// Needs an X display (xvfb-run).
//
//   bench_stoplatency [--files N]

#include "common/dicombuilder.h"
#include "common/testpaths.h"
#include "tools/samplevolumes.h"
#include "volume/volumewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <cstring>
#include <zlib.h>

namespace {

QTextStream out(stdout);

// Starts caldrith, waits for text on its console (plus pauseMs), sends
// SIGTERM and returns the milliseconds until it ended; -1 when the text
// never came.
qint64 stopLatency(const QStringList &arguments, const QString &text, int pauseMs, int &exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(testpaths::caldrithBinary(),
                  arguments + QStringList{QStringLiteral("--verbose")});
    if (!process.waitForStarted())
        return -1;
    QString console;
    while (!console.contains(text) && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        console += QString::fromUtf8(process.readAll());
    }
    if (!console.contains(text)) {
        out << "  (never saw \"" << text << "\"; the run ended with " << process.exitCode()
            << ")\n";
        return -1;
    }
    QThread::msleep(ulong(pauseMs));
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), SIGTERM);
    process.waitForFinished(600000);
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return timer.elapsed();
}

// Runs stopLatency and prints its figure.
void report(const char *stage, const QStringList &arguments, const QString &text, int pauseMs)
{
    int exitCode = 0;
    const qint64 ms = stopLatency(arguments, text, pauseMs, exitCode);
    out << QStringLiteral("%1: ended %2 ms after SIGTERM (exit code %3; -1: killed)\n")
               .arg(QLatin1String(stage))
               .arg(ms)
               .arg(exitCode);
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("DICOM files"),
                                         QStringLiteral("N"), QStringLiteral("60000"));
    parser.addOption(filesOption);
    parser.process(app);
    const int files = parser.value(filesOption).toInt();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("never.png"));

    // A folder of many small images, as a large export arrives.
    const QString folder = dir.filePath(QStringLiteral("export"));
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        DicomSliceOptions image;
        image.z = i;
        image.instance = i + 1;
        dicomSlice(image).write(folder + QStringLiteral("/IM%1").arg(i, 6, 10, QLatin1Char('0')));
    }
    report("DICOM folder scan", {folder, QStringLiteral("--snapshot"), image},
           QStringLiteral("Looking for DICOM images among"), 200);

    // A NIfTI whose extension claims 2 GB (a library would inflate all of it).
    {
        QByteArray header(348, '\0');
        const auto put = [&](int at, const void *v, int n) {
            std::memcpy(header.data() + at, v, size_t(n));
        };
        const qint32 size = 348, esize = 0x7ffffff0, ecode = 4;
        const qint16 dims[4] = {3, 256, 256, 256}, type = 2, bits = 8;
        const float one = 1.0f, offset = 368.0f;
        put(0, &size, 4);
        put(40, dims, 8);
        put(70, &type, 2);
        put(72, &bits, 2);
        for (int i = 0; i < 4; ++i)
            put(76 + 4 * i, &one, 4);
        put(108, &offset, 4);
        put(344, "n+1\0", 4);
        QByteArray extension(20, '\0');
        extension[0] = 1;
        std::memcpy(extension.data() + 4, &esize, 4);
        std::memcpy(extension.data() + 8, &ecode, 4);
        QFile f(dir.filePath(QStringLiteral("extension.nii.gz")));
        f.open(QIODevice::WriteOnly);
        f.write(
            volumewriter::gzipCompress(header + extension + QByteArray(256 * 256 * 256, '\x40')));
        f.close();
        QElapsedTimer timer;
        timer.start();
        QProcess info;
        info.start(testpaths::caldrithBinary(), {QStringLiteral("--info"), f.fileName()});
        info.waitForFinished(600000);
        out << QStringLiteral("NIfTI with a 2 GB extension: --info answered in %1 ms (exit code "
                              "%2)\n")
                   .arg(timer.elapsed())
                   .arg(info.exitCode());
    }

    // Smoothing a 512x512x256 volume at sigma 1.5.
    QString error;
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        VolumeMetaData m{};
        m.type = UCHAR;
        m.width = 512;
        m.height = 512;
        m.depth = 256;
        m.aspectX = m.aspectY = m.aspectZ = 1.0f;
        const QByteArray ml = samplevolumes::marschnerLobbVolume(256);
        QByteArray voxels;
        for (int z = 0; z < 256; ++z) { // four tiles of the 256^3 signal per slice
            for (int y = 0; y < 512; ++y) {
                for (int half = 0; half < 2; ++half)
                    voxels += ml.mid((z * 256 + y % 256) * 256, 256);
            }
        }
        volumewriter::writeVoxels(big + QStringLiteral(".raw"), QByteArray(), voxels, false,
                                  &error);
        volumewriter::writeMetadata(big + QStringLiteral(".qzvolume"), m, QStringLiteral("big.raw"),
                                    &error);
    }
    report("smoothing 512x512x256 at sigma 1.5",
           {big + QStringLiteral(".qzvolume"), QStringLiteral("--sigma"), QStringLiteral("1.5"),
            QStringLiteral("--snapshot"), image},
           QStringLiteral("Using gaussian kernel of size"), 300);

    // One 4000x4000 frame with depth of field.
    report("a 4000x4000 frame with depth of field",
           {big + QStringLiteral(".qzvolume"), QStringLiteral("--no-smoothing"),
            QStringLiteral("--size"), QStringLiteral("4000x4000"), QStringLiteral("--snapshot"),
            image},
           QStringLiteral("Smoothing and gradient calculation"), 1000);
    return 0;
}
