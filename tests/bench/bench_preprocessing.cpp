// Timings of loading and GPU preprocessing: metadata, read, upload and the
// compute passes, for a 256^3 8-bit and a 256 x 256 x 128 16-bit volume, with
// smoothing at sigma 0.6 (3^3 kernel) and 1.5 (9^3 kernel), and without.
// Prints figures; never fails on speed. Needs an X display (xvfb-run).
//
//   bench_preprocessing [--runs N]

#include "common/gltestcontext.h"
#include "tools/samplevolumes.h"
#include "volume/volumewriter.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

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
    parser.process(app);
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
    struct Case
    {
        QString name;
        VolumeDataType type;
        int w, h, d;
        QByteArray voxels;
    };
    const Case cases[] = {
        {QStringLiteral("256^3 8-bit (Marschner-Lobb)"), UCHAR, 256, 256, 256,
         samplevolumes::marschnerLobbVolume(256)},
        {QStringLiteral("256x256x128 16-bit (ellipsoids)"), USHORT, 256, 256, 128,
         samplevolumes::nestedEllipsoidsVolume(256, 256, 128)},
    };

    VolumeRenderer renderer;
    if (!renderer.initialize()) {
        out << "renderer set-up failed: " << renderer.errorMessage() << '\n';
        return 1;
    }

    out << "renderer: " << reinterpret_cast<const char *>(gl.gl()->glGetString(GL_RENDERER))
        << "; median of " << runs << " loads, milliseconds\n";
    out << QString::asprintf("%-34s %-14s %9s %6s %7s %8s\n", "volume", "smoothing", "metadata",
                             "read", "upload", "compute");
    int index = 0;
    for (const Case &c : cases) {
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
        if (!volumewriter::writeVoxels(dir.filePath(base + ".raw"), QByteArray(), c.voxels, false,
                                       &error) ||
            !volumewriter::writeMetadata(dir.filePath(base + ".qzvolume"), m, base + ".raw",
                                         &error)) {
            out << error << '\n';
            return 1;
        }
        struct Setting
        {
            const char *label;
            bool smooth;
            float sigma;
        };
        for (const Setting &s :
             {Setting{"off", false, 0.6f}, Setting{"sigma 0.6 (3^3)", true, 0.6f},
              Setting{"sigma 1.5 (9^3)", true, 1.5f}}) {
            renderer.setSmoothVolume(s.smooth);
            renderer.setGaussianSigma(s.sigma);
            QVector<qint64> metadata, read, upload, compute;
            for (int r = 0; r < runs; ++r) {
                if (!renderer.loadVolume(dir.filePath(base + ".qzvolume"), nullptr)) {
                    out << "load failed\n";
                    return 1;
                }
                const VolumeRenderer::LoadTimings t = renderer.loadTimings();
                metadata << t.metadataMs;
                read << t.readMs;
                upload << t.uploadMs;
                compute << t.computeMs;
            }
            out << QString::asprintf("%-34s %-14s %9lld %6lld %7lld %8lld\n", qPrintable(c.name),
                                     s.label, median(metadata), median(read), median(upload),
                                     median(compute));
            out.flush();
        }
    }
    renderer.releaseGLResources();
    return 0;
}
