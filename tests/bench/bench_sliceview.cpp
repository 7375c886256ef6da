// How long a slice view takes to draw its picture: the middle axial,
// coronal and sagittal slice of a volume (FILE, or a generated 256^3 one)
// resampled through a window, the median of 20 runs each, and the same for
// a volume turned 30 degrees (every pixel between voxels). Prints figures;
// never fails on speed.
//
//   bench_sliceview [FILE]

#include "bench/benchsupport.h"
#include "renderer/sliceview.h"
#include "volume/volumeloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern(QStringLiteral("%{if-warning}%{message}%{endif}"));
    QTextStream out(stdout);
    QTemporaryDir dir;
    QString error;
    const QString file =
        givenOrMarschnerLobb(app.arguments().value(1), QDir(dir.path()), 256, &error);
    VolumeLoader loader;
    VolumeMetaData meta{};
    QByteArray voxels;
    if (file.isEmpty() || !loader.readHeader(file, meta, &error) ||
        (voxels = loader.read(meta)).isEmpty()) {
        out << "could not read " << file << ": " << error << '\n';
        return 1;
    }
    const auto measure = [&](const VolumeMetaData &m, const QString &what) {
        for (sliceview::Plane plane : sliceview::allPlanes) {
            const sliceview::Geometry g = sliceview::geometryOf(m, plane);
            QVector<qint64> ns;
            for (int run = 0; run < 20; ++run) {
                QElapsedTimer timer;
                timer.start();
                const QImage picture =
                    sliceview::render(m, voxels, g, g.slices / 2, 0.1f, 0.9f, "grey");
                ns << timer.nsecsElapsed();
                if (picture.isNull())
                    return;
            }
            std::sort(ns.begin(), ns.end());
            out << what << ' ' << sliceview::planeName(plane) << ' ' << g.columns << 'x' << g.rows
                << ": " << QString::number(double(ns[10]) / 1e6, 'f', 2) << " ms\n";
        }
    };
    out << file << " (" << volumeSizeText(meta) << ")\n";
    measure(meta, QStringLiteral("along its axes,"));
    // Oblique: turned about S, so that no pixel falls on a voxel centre.
    VolumeMetaData turned = meta;
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    turned.world = WorldMatrix::fromColumns({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {0, 0, 0});
    turned.oriented = true;
    measure(turned, QStringLiteral("turned 30 degrees,"));
    return 0;
}
