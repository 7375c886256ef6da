// Reading speed of VolumeLoader::readVolume against plain references, and the
// peak memory of each read. Prints figures; never fails on speed.
//
//   bench_volumereader [--size-mib N] [--runs N] [--dir FOLDER]
//
// Each measurement runs in a child process of its own, so that its peak
// resident memory is its own. Files are read from the page cache (each one
// is read once before timing).

#include "volume/volumeloader.h"
#include "volume/volumewriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The kernel's figure is a high-water mark that never falls while a process lives, given in KiB on
// Linux. It still counts buffers already freed, and it includes start-up, which the idle run in
// main measures so that it can be subtracted.
long peakRssKiB()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Smooth structure with a little noise: compresses about like a CT scan.
QByteArray makeContent(qint64 bytes)
{
    // The byte count has to fit an int.
    QByteArray data(int(bytes), Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so compressed sizes and speeds can be
    // compared. It must not be zero: shifts and xors would then yield zero for ever.
    quint32 state = 2463534242u;
    for (qint64 i = 0; i < bytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // A ramp of 0 to 127 repeats every 4096 bytes, and an offset of 0 to 63 steps up every 64
        // KiB. At i = 70000 that is 368 / 32 + 1 = 12, so with the noise the byte lies between 12
        // and 19; the highest possible is 127 + 63 + 7 = 197.
        const int smooth = int((i % 4096) / 32 + (i / 65536) % 64);
        data[int(i)] = char(smooth + (state & 7));
    }
    return data;
}

// The uncompressed reference: one buffer, filled by reads of at most 1 MiB. Once total reaches
// size the request is for zero bytes, read returns 0 and the loop ends. A short file ends it
// sooner, and a failed open gives a total of 0.
qint64 readPlain(const QString &path, qint64 size)
{
    std::unique_ptr<char[]> buffer(new char[size_t(size)]);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    qint64 total = 0;
    for (;;) {
        const ssize_t got =
            ::read(fd, buffer.get() + total, size_t(std::min<qint64>(size - total, 1 << 20)));
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    return total;
}

// The gzip reference. The whole output buffer is offered to zlib at the start, so one inflate call
// per 64 KiB of input is enough and nothing is copied afterwards. The size must fit zlib's uInt.
qint64 inflatePlain(const QString &path, qint64 size)
{
    std::unique_ptr<char[]> out(new char[size_t(size)]);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    z_stream s = {};
    // 31 is the largest window, 15 bits, plus 16, which makes zlib expect a gzip header and
    // trailer.
    inflateInit2(&s, 31);
    s.next_out = reinterpret_cast<Bytef *>(out.get());
    s.avail_out = uInt(size);
    static char in[1 << 16];
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        const ssize_t got = ::read(fd, in, sizeof in);
        if (got <= 0)
            break;
        s.next_in = reinterpret_cast<Bytef *>(in);
        s.avail_in = uInt(got);
        ret = inflate(&s, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END)
            break;
    }
    const qint64 total = qint64(s.total_out);
    inflateEnd(&s);
    ::close(fd);
    return total;
}

// Child: one measurement; prints "<bytes> <milliseconds> <peak KiB>".
int measureOne(const QString &mode, const QString &path, qint64 size)
{
    // Started before the mode is chosen, so that allocating and freeing the result buffer counts
    // for the references as it does for the loader.
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    // Does no work; its peak is what a child needs merely to start.
    if (mode == QLatin1String("idle")) {
        bytes = 0;
    } else if (mode == QLatin1String("read2")) {
        bytes = readPlain(path, size);
    } else if (mode == QLatin1String("inflate")) {
        bytes = inflatePlain(path, size);
    } else {
        // The description promises every byte after the skipped ones.
        VolumeMetaData m{};
        m.type = UCHAR;
        m.dataFile = path;
        m.skipBytes = mode == QLatin1String("loader-skip") ? 4096 : 0;
        // One voxel is one byte, so the whole file becomes a single row: 268435456 voxels for 256
        // MiB, or 268431360 with 4096 bytes skipped.
        m.width = quint32(size - m.skipBytes);
        m.height = m.depth = 1;
        // With a cancel check and progress reports, as a background load reads.
        std::atomic<bool> cancelled{false};
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        bytes = VolumeLoader()
                    .readVolume(
                        m, [&] { return cancelled.load(); }, nullptr,
                        [&](qint64 now, qint64 all) {
                            done = now;
                            total = all;
                        })
                    .size();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    // The parent splits this line at its spaces and expects exactly three fields, so nothing else
    // may go to standard output in a child.
    std::printf("%lld %.3f %ld\n", static_cast<long long>(bytes), ms, peakRssKiB());
    return 0;
}

// The outcome of several runs of one mode. All zero when no run gave a usable line.
struct Figure
{
    double mibPerSecond = 0;
    double peakMiB = 0;
    qint64 bytes = 0;
};

// Starts this same program once per run, one after another, and keeps the highest speed, since
// other work on the machine can only slow a run down, together with the largest peak.
Figure measure(const QString &mode, const QString &path, qint64 size, int runs)
{
    Figure best;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice()); // the loader's progress lines
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), mode, path, QString::number(size)});
        child.waitForFinished(-1);
        const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
        // A child that crashed or never started leaves no three fields; its run is left out rather
        // than counted as a slow one.
        if (parts.size() != 3)
            continue;
        const qint64 bytes = parts[0].toLongLong();
        const double ms = parts[1].toDouble();
        // 268435456 bytes in 128 ms are 256 MiB / 0.128 s = 2000 MiB/s. A time of zero gives 0
        // instead of a division by zero.
        const double mibps = ms > 0 ? bytes / 1048576.0 / (ms / 1000.0) : 0;
        best.bytes = bytes;
        best.mibPerSecond = std::max(best.mibPerSecond, mibps);
        best.peakMiB = std::max(best.peakMiB, parts[2].toLongLong() / 1024.0);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Has to come before the option parser, which does not know --child and would end the process
    // with an error. The five arguments are the program's name and the four that measure passes.
    if (args.size() == 5 && args[1] == QLatin1String("--child"))
        return measureOne(args[2], args[3], args[4].toLongLong());

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size."),
                                        QStringLiteral("MiB"), QStringLiteral("256"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure."),
                                        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Scratch folder."),
                                       QStringLiteral("folder"));
    parser.addOptions({sizeOption, runsOption, dirOption});
    parser.process(app);

    const qint64 size = parser.value(sizeOption).toLongLong() * 1048576;
    // Text that is no number converts to 0 and so means one run.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    // The X's are replaced to make a unique folder, which is removed with both test files when
    // main returns.
    QTemporaryDir scratch(parser.isSet(dirOption)
                              ? parser.value(dirOption) + QStringLiteral("/bench-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    QTextStream out(stdout);

    const QString rawPath = scratch.filePath(QStringLiteral("volume.raw"));
    const QString gzPath = scratch.filePath(QStringLiteral("volume.raw.gz"));
    {
        // Freed at the end of this block, before the first child starts, so that the parent does
        // not hold a second copy of the volume in memory meanwhile.
        const QByteArray content = makeContent(size);
        QString error;
        if (!volumewriter::writeVoxels(rawPath, QByteArray(), content, false, &error) ||
            !volumewriter::writeVoxels(gzPath, QByteArray(), content, true, &error)) {
            out << "could not write the test files: " << error << '\n';
            return 1;
        }
    }
    out << "content: " << size / 1048576 << " MiB; gzip file: " << QFile(gzPath).size() / 1048576.0
        << " MiB; runs per figure: " << runs << '\n';
    readPlain(rawPath, size); // into the page cache
    inflatePlain(gzPath, size);

    // Gives the start-up peak that every printed line subtracts; the path and size are passed but
    // not read in this mode.
    const Figure idle = measure(QStringLiteral("idle"), rawPath, size, 1);
    const double resultMiB = size / 1048576.0;
    // A ratio above 1 means faster than the reference. With a 256 MiB result, a peak near 256 MiB
    // means one buffer, and one near 512 MiB a second full copy.
    auto line = [&](const char *label, const Figure &f, const Figure *reference) {
        out << QString::asprintf("%-34s %8.1f MiB/s", label, f.mibPerSecond);
        if (reference)
            out << QString::asprintf("  (%.2f x reference)",
                                     f.mibPerSecond / reference->mibPerSecond);
        out << QString::asprintf("  peak %.1f MiB over start-up (result %.1f MiB)\n",
                                 f.peakMiB - idle.peakMiB, resultMiB);
    };
    const Figure rawRef = measure(QStringLiteral("read2"), rawPath, size, runs);
    const Figure rawOurs = measure(QStringLiteral("loader"), rawPath, size, runs);
    const Figure gzRef = measure(QStringLiteral("inflate"), gzPath, size, runs);
    const Figure gzOurs = measure(QStringLiteral("loader"), gzPath, size, runs);
    // Compared with the full inflate too, because skipped bytes of a gzip stream must still be
    // decompressed.
    const Figure gzSkip = measure(QStringLiteral("loader-skip"), gzPath, size, runs);
    line("raw: read(2) into one buffer", rawRef, nullptr);
    line("raw: readVolume", rawOurs, &rawRef);
    line("gzip: zlib into one buffer", gzRef, nullptr);
    line("gzip: readVolume", gzOurs, &gzRef);
    line("gzip: readVolume, 4096 bytes skipped", gzSkip, &gzRef);
    out.flush();
    return 0;
}
