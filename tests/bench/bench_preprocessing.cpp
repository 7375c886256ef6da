// Timings and peak memory of loading and GPU preprocessing: metadata, read,
// upload and the compute passes, for 256^3 and 512^3 8-bit and 256 x 256 x 128
// and 512 x 512 x 1024 16-bit volumes, with smoothing at sigma 0.6 (3 taps per
// axis) and 1.5 (9 taps per axis), and without.
// Prints figures; never fails on speed. Needs an X display (xvfb-run).
//
//   bench_preprocessing [--runs N] [--small]

#include "common/gltestcontext.h"
#include "tools/samplevolumes.h"
#include "volume/volumewriter.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

// The process's resident memory (Linux: /proc/self/status).
namespace memory {

// Loads generated volumes through the renderer and prints a table of the time each stage took and
// the memory the load needed. For each volume, main writes the files once, then loads them under
// three smoothing settings, with a new renderer for each load. The memory helpers read the
// kernel's counters for this process: main notes the resident size, resets the peak, loads, and
// takes the difference. Times are reduced to their median, peaks to their maximum. One OpenGL
// context serves all the renderers, so it is created first and outlives them.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go, because files in /proc report a size of 0 and a loop that asks for the end
    // of the file would stop at once.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   20480 kB" loses the field name, then the padding, and the part
        // before the next space gives 20480. The field must be passed with its colon.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The kernel counts in kilobytes, hence the factor. Where the field cannot be read, this and the
// peak both come out as -1024, and their difference as 0.
qint64 residentBytes()
{
    return statusKilobytes("VmRSS:") * 1024;
}

// VmHWM is the highest resident size reached so far. It does not fall when memory is freed, so a
// figure for a single load needs resetPeak before it.
qint64 peakResidentBytes()
{
    return statusKilobytes("VmHWM:") * 1024;
}

// Starts the peak afresh from the current resident memory.
void resetPeak()
{
    // Writing 5 here makes the kernel set VmHWM back to the present VmRSS. If the file cannot be
    // opened, the peak goes on covering the process's whole life.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace memory

// For an even count this is the upper of the two middle values: index 2 of four. An empty list
// gives -1.
qint64 median(QVector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Loads per figure."),
                                        QStringLiteral("N"), QStringLiteral("3"));
    parser.addOption(runsOption);
    const QCommandLineOption smallOption(
        QStringLiteral("small"),
        QStringLiteral("Only the volumes of 256 a side, for comparing two builds quickly."));
    parser.addOption(smallOption);
    parser.process(app);
    // At least one load, also when N is 0 or not a number, so that the lists of figures below are
    // never empty when their maximum is taken.
    const int runs = std::max(1, parser.value(runsOption).toInt());
    qSetMessagePattern(
        QStringLiteral("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}"));

    QTextStream out(stdout);
    GLTestContext gl;
    QString why;
    if (!gl.create(&why)) {
        out << "no OpenGL context: " << why << '\n';
        return 1;
    }

    QTemporaryDir dir;
    // The voxels are a function rather than an array, so each volume is generated only when its
    // turn comes and a skipped one costs nothing. The largest alone takes 512 x 512 x 1024 x 2
    // bytes, 512 MiB.
    struct Case
    {
        QString name;
        VolumeDataType type;
        int w, h, d;
        std::function<QByteArray()> voxels;
        int runs; // the largest are loaded once
    };
    const Case cases[] = {
        {QStringLiteral("256^3 8-bit (Marschner-Lobb)"), UCHAR, 256, 256, 256,
         [] { return samplevolumes::marschnerLobbVolume(256); }, runs},
        {QStringLiteral("256x256x128 16-bit (ellipsoids)"), USHORT, 256, 256, 128,
         [] { return samplevolumes::nestedEllipsoidsVolume(256, 256, 128); }, runs},
        {QStringLiteral("512^3 8-bit (Marschner-Lobb)"), UCHAR, 512, 512, 512,
         [] { return samplevolumes::marschnerLobbVolume(512); }, 1},
        {QStringLiteral("512x512x1024 16-bit (ellipsoids)"), USHORT, 512, 512, 1024,
         [] { return samplevolumes::nestedEllipsoidsVolume(512, 512, 1024); }, 1},
    };

    {
        // Tries the renderer once, so that a failing set-up is reported before the table begins
        // and before any volume is generated.
        VolumeRenderer probe;
        if (!probe.initialize()) {
            out << "renderer set-up failed: " << probe.errorMessage() << '\n';
            return 1;
        }
        probe.releaseGLResources();
    }

    out << "renderer: " << reinterpret_cast<const char *>(gl.gl()->glGetString(GL_RENDERER))
        << "; median of " << runs << " loads (one for 512^3 and larger), milliseconds;\n"
        << "peak: the process's highest resident memory during a load (textures included on a "
           "software rasterizer) above what it held before, the largest of the loads, in MB and "
           "bytes per voxel\n";
    // The column widths are those of the row format further down; change both together.
    out << QString::asprintf("%-34s %-16s %9s %6s %7s %8s %8s %7s\n", "volume", "smoothing",
                             "metadata", "read", "upload", "compute", "peak MB", "B/voxel");
    int index = 0;
    for (const Case &c : cases) {
        // Judged by width alone, which keeps both volumes of 256 a side, the 128 slice one
        // included.
        if (parser.isSet(smallOption) && c.w > 256)
            continue;
        VolumeMetaData m{};
        m.type = c.type;
        m.actualbits = 0;
        m.width = quint32(c.w);
        m.height = quint32(c.h);
        m.depth = quint32(c.d);
        m.aspectX = m.aspectY = m.aspectZ = 1.0f;
        m.skipBytes = 0;
        const QString base = QStringLiteral("v%1").arg(index++);
        QString error;
        // Written and freed before any load, so that only the load's own
        // memory counts.
        if (!volumewriter::writeVoxels(dir.filePath(base + ".raw"), QByteArray(), c.voxels(), false,
                                       &error) ||
            !volumewriter::writeMetadata(dir.filePath(base + ".qzvolume"), m, base + ".raw",
                                         &error)) {
            out << error << '\n';
            return 1;
        }
        // Starting with a double keeps the product out of integer arithmetic. It is the divisor
        // for bytes per voxel: a peak of 64 MB for 256 x 256 x 128, or 8388608 voxels, prints as
        // 8.0.
        const double voxels = double(c.w) * c.h * c.d;
        struct Setting
        {
            const char *label;
            bool smooth;
            float sigma;
        };
        for (const Setting &s :
             {Setting{"off", false, 0.6f}, Setting{"sigma 0.6 (3-tap)", true, 0.6f},
              Setting{"sigma 1.5 (9-tap)", true, 1.5f}}) {
            QVector<qint64> metadata, read, upload, compute, peak;
            for (int r = 0; r < c.runs; ++r) {
                // A renderer of its own, so that no earlier volume is held.
                VolumeRenderer renderer;
                if (!renderer.initialize()) {
                    out << "renderer set-up failed\n";
                    return 1;
                }
                // Smoothing is part of the load, so both values have to be set before loadVolume.
                renderer.setSmoothVolume(s.smooth);
                renderer.setGaussianSigma(s.sigma);
                // Taken after the renderer is set up, so its own memory is not charged to the
                // load. The peak is then reset, and read again straight after the load, before
                // anything else can raise it.
                const qint64 before = memory::residentBytes();
                memory::resetPeak();
                const bool loaded = renderer.loadVolume(dir.filePath(base + ".qzvolume"), nullptr);
                peak << memory::peakResidentBytes() - before;
                if (!loaded) {
                    out << "load failed: " << renderer.lastLoadError() << '\n';
                    return 1;
                }
                const VolumeRenderer::LoadTimings t = renderer.loadTimings();
                metadata << t.metadataMs;
                read << t.readMs;
                upload << t.uploadMs;
                compute << t.computeMs;
                // Frees the textures while the context still exists and before the next load notes
                // its starting memory.
                renderer.releaseGLResources();
            }
            // The largest: a later load may find memory the allocator kept.
            const qint64 peakBytes = *std::max_element(peak.begin(), peak.end());
            out << QString::asprintf("%-34s %-16s %9lld %6lld %7lld %8lld %8.0f %7.1f\n",
                                     qPrintable(c.name), s.label, median(metadata), median(read),
                                     median(upload), median(compute), double(peakBytes) / 1048576.0,
                                     double(peakBytes) / voxels);
            // Loads of the large volumes take long; each row is shown as soon as it is known.
            out.flush();
        }
        // The voxel file is needed by all three settings, so it goes only now. The temporary
        // folder thus holds one volume's voxels at a time.
        QFile::remove(dir.filePath(base + ".raw"));
    }
    return 0;
}
