// How long deciding what can be seen takes when the window or the opacity
// curve changes: which cells' spans can be seen, the boxes around them and
// each cell's distance from one that can, for volumes of 256^3 to 1024^3
// voxels (cells of a Marschner-Lobb-like field, whose window leaves about
// half the hull unseen). The median of 5 runs each; prints figures, never
// fails on speed.
//
//   bench_emptyspace

#include "renderer/emptyspace.h"
#include "renderer/opacitycurve.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Cells of a field that rings around the centre, each cell's range its
// centre's value a little either way.
emptyspace::CellRanges rings(int width, int height, int depth)
{
    emptyspace::CellRanges r;
    r.width = width;
    r.height = height;
    r.depth = depth;
    const int cx = r.cellsX(), cy = r.cellsY(), cz = r.cellsZ();
    r.packed.resize(cx * cy * cz);
    for (int z = 0; z < cz; ++z) {
        for (int y = 0; y < cy; ++y) {
            for (int x = 0; x < cx; ++x) {
                const double u = (x + 0.5) / cx - 0.5, v = (y + 0.5) / cy - 0.5,
                             w = (z + 0.5) / cz - 0.5;
                const double f = 0.5 + 0.5 * std::cos(40.0 * std::sqrt(u * u + v * v + w * w));
                const int lo = std::clamp(int((f - 0.05) * 65535), 0, 65535);
                const int hi = std::clamp(int((f + 0.05) * 65535), 0, 65535);
                r.packed[(z * cy + y) * cx + x] =
                    emptyspace::CellRanges::pack(quint16(lo), quint16(hi));
            }
        }
    }
    return r;
}

double medianMs(const std::function<void()> &work)
{
    QVector<qint64> ns;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        ns << timer.nsecsElapsed();
    }
    std::sort(ns.begin(), ns.end());
    return double(ns[2]) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const emptyspace::Visibility visibility(0.7f, 1.0f, opacitycurve::table(opacitycurve::ramp()));
    out << "| voxels | cells | spans seen (ms) | boxes (ms) | distances (ms) | unseen share |\n"
           "|---|---|---|---|---|---|\n";
    for (const auto &size :
         {std::array<int, 3>{256, 256, 256}, std::array<int, 3>{512, 512, 512},
          std::array<int, 3>{512, 512, 2048}, std::array<int, 3>{1024, 1024, 1024}}) {
        const emptyspace::CellRanges ranges = rings(size[0], size[1], size[2]);
        QVector<bool> seen;
        const double spansMs = medianMs([&] { seen = emptyspace::seenSpans(ranges, visibility); });
        const int cells = std::max({ranges.cellsX(), ranges.cellsY(), ranges.cellsZ()});
        const double boxesMs =
            medianMs([&] { emptyspace::visibleBoxes(ranges, seen, (cells + 3) / 4); });
        emptyspace::SpaceMap map;
        const double mapMs = medianMs([&] { map = emptyspace::spaceMap(ranges, seen, 0.0); });
        out << "| " << size[0] << 'x' << size[1] << 'x' << size[2] << " | " << ranges.packed.size()
            << " | " << QString::number(spansMs, 'f', 1) << " | "
            << QString::number(boxesMs, 'f', 1) << " | " << QString::number(mapMs, 'f', 1) << " | "
            << QString::number(map.unseenShare, 'f', 2) << " |\n";
    }
    return 0;
}
