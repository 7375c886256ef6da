/*
 * Decides at which resolution and in which texture layout a volume fits the GPU, and makes the
 * coarser voxels. finestFit tries the levels from 0 up, building each record with levelRecord and
 * weighing its bricks with neededBytes; previewLevel uses the same two to see whether the next
 * coarser level fits beside the choice. downsample makes the voxels, halving x, y and z in turn
 * once per level. voxelsAt and halveAxis have to round alike, or a level's record would not
 * describe its voxels.
 */
#include "volume/volumelevels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace volumelevels {

quint32 voxelsAt(quint32 n, int level)
{
    // Rounds up at each step: 5 voxels become 3, then 2, and an axis of 1 stays 1.
    for (int i = 0; i < level; ++i)
        n = (n + 1) / 2;
    return n;
}

VolumeMetaData levelRecord(const VolumeMetaData &file, int level)
{
    VolumeMetaData m = file;
    if (level <= 0)
        return m;
    const quint32 counts[3] = {file.width, file.height, file.depth};
    double factor[3];
    // The true ratio, not 2^level: 5 voxels become 3 at level 1, a factor of 5 / 3, so that 3
    // wider steps span what 5 did. The maximum with 1 keeps an axis without voxels from dividing
    // by zero.
    for (int a = 0; a < 3; ++a)
        factor[a] = double(counts[a]) / double(std::max<quint32>(voxelsAt(counts[a], level), 1));
    m.width = voxelsAt(file.width, level);
    m.height = voxelsAt(file.height, level);
    m.depth = voxelsAt(file.depth, level);
    m.aspectX = float(file.aspectX * factor[0]);
    m.aspectY = float(file.aspectY * factor[1]);
    m.aspectZ = float(file.aspectZ * factor[2]);
    // Voxel 0 of the level covers the file's first factor voxels: its centre
    // lies at (factor - 1) / 2 in the file's voxel indices.
    for (int r = 0; r < 3; ++r) {
        // Column 3 holds the position of voxel 0, columns 0 to 2 the step along each axis. A
        // factor of 2 moves the origin half a file voxel along that axis, midway between voxels 0
        // and 1.
        double origin = file.world.m[size_t(r)][3];
        for (int a = 0; a < 3; ++a) {
            origin += file.world.m[size_t(r)][size_t(a)] * (factor[a] - 1.0) / 2.0;
            m.world.m[size_t(r)][size_t(a)] = file.world.m[size_t(r)][size_t(a)] * factor[a];
        }
        m.world.m[size_t(r)][3] = origin;
    }
    return m;
}

QVector<bricklayout::Brick> bricksOf(const VolumeMetaData &level, const VolumeLimits &limits,
                                     bool compact)
{
    bricklayout::TextureLimits texture;
    texture.maxSide = limits.maxSide;
    texture.maxBytes = limits.maxTextureBytes;
    // The texel size is one of the limits the split works with, so the layout has to be chosen
    // before the bricks are.
    texture.texelBytes = compact ? limits.compactTexelBytes : limits.texelBytes;
    return bricklayout::layOut({level.width, level.height, level.depth}, texture);
}

double neededBytes(const VolumeMetaData &level, const VolumeLimits &limits, bool compact)
{
    const QVector<bricklayout::Brick> bricks = bricksOf(level, limits, compact);
    // Callers test the sign before they compare with the budget, since -1 would otherwise pass as
    // the cheapest fit.
    if (bricks.isEmpty())
        return -1.0;
    return bricklayout::peakBytes(bricks, compact ? limits.compactTexelBytes : limits.texelBytes,
                                  compact ? limits.compactBytesPerVoxel : limits.bytesPerVoxel);
}

Fit finestFit(const VolumeMetaData &file, const VolumeLimits &limits)
{
    // The loop order is the preference: level 0 full, level 0 compact, level 1 full and so on, and
    // the first that fits is taken.
    for (int level = 0; level <= coarsest; ++level) {
        const VolumeMetaData m = levelRecord(file, level);
        for (const bool compact : {false, true}) {
            if (compact && limits.compactBytesPerVoxel <= 0)
                continue;
            const double bytes = neededBytes(m, limits, compact);
            // A budget of 0 or less sets no limit; then only a failed split into textures rules a
            // layout out.
            if (bytes >= 0.0 && (limits.budgetBytes <= 0 || bytes <= double(limits.budgetBytes)))
                return {level, compact};
        }
    }
    return {};
}

int previewLevel(const VolumeMetaData &file, const VolumeLimits &limits, const Fit &fit)
{
    if (fit.level < 0)
        return -1;
    const VolumeMetaData shown = levelRecord(file, fit.level);
    // Widened before multiplying, so the product is made in 64 bits. The bound is 2097152 voxels,
    // which 256 x 256 x 32 just reaches.
    if (qint64(shown.width) * shown.height * shown.depth < previewLevelVoxels)
        return -1;
    // This can be one past coarsest: a fit at level 2 is previewed at level 3, which levelRecord
    // computes like the others.
    const VolumeMetaData preview = levelRecord(file, fit.level + 1);
    const double shownBytes = neededBytes(shown, limits, fit.compact);
    const double previewBytes = neededBytes(preview, limits, fit.compact);
    if (shownBytes < 0.0 || previewBytes < 0.0 ||
        (limits.budgetBytes > 0 && shownBytes + previewBytes > double(limits.budgetBytes)))
        return -1;
    return fit.level + 1;
}

namespace {

// Halves one axis (stride apart, n along it, `lines` lines of it laid out
// as outer x (n x stride)) into `out`.
template <typename T>
bool halveAxis(const std::vector<T> &in, std::vector<T> &out, qint64 outer, qint64 n, qint64 stride,
               const std::function<bool()> &cancelled)
{
    const qint64 half = (n + 1) / 2;
    out.assign(size_t(outer * half * stride), T(0));
    // Where each of the level's voxels reads: two points, each between two
    // file voxels with a weight.
    struct Tap
    {
        // a and b are neighbouring indices along the axis, wb is the weight of b and 1 - wb that
        // of a. Two taps in a row belong to one output voxel.
        qint64 a, b;
        double wb;
    };
    std::vector<Tap> taps;
    const double factor = double(n) / double(half);
    for (qint64 i = 0; i < half; ++i) {
        // The centre of output voxel i in input voxel indices. For n = 4, voxel 0 is centred at
        // 0.5 and its taps fall exactly on 0 and 1, a plain mean. For n = 5 the centre is 1/3: the
        // lower tap is clamped from -1/6 to 0, and the upper one at 5/6 takes 1/6 of voxel 0 and
        // 5/6 of voxel 1.
        const double centre = (double(i) + 0.5) * factor - 0.5;
        for (const double u : {centre - 0.5, centre + 0.5}) {
            const double c = std::clamp(u, 0.0, double(n - 1));
            const qint64 a = qint64(std::floor(c));
            // At the last voxel a + 1 would lie past the line; b is then a itself, with weight 0.
            const qint64 b = std::min(a + 1, n - 1);
            taps.push_back({a, b, c - double(a)});
        }
    }
    for (qint64 o = 0; o < outer; ++o) {
        // Asked once per outer step: for each row in the x pass, for each slice in the y pass, and
        // a single time in the z pass, where outer is 1.
        if (cancelled && cancelled())
            return false;
        const T *src = in.data() + o * n * stride;
        T *dst = out.data() + o * half * stride;
        for (qint64 i = 0; i < half; ++i) {
            const Tap &t0 = taps[size_t(2 * i)];
            const Tap &t1 = taps[size_t(2 * i + 1)];
            for (qint64 s = 0; s < stride; ++s) {
                const double v0 =
                    src[t0.a * stride + s] * (1.0 - t0.wb) + src[t0.b * stride + s] * t0.wb;
                const double v1 =
                    src[t1.a * stride + s] * (1.0 - t1.wb) + src[t1.b * stride + s] * t1.wb;
                // A mean of weighted averages stays within the values it is made from, so the cast
                // to T needs no clamp.
                dst[i * stride + s] = T(std::lround((v0 + v1) / 2.0));
            }
        }
    }
    return true;
}

template <typename T>
QByteArray downsampleAs(const VolumeMetaData &file, const QByteArray &voxels, int level,
                        const std::function<bool()> &cancelled)
{
    qint64 w = file.width, h = file.height, d = file.depth;
    std::vector<T> a(size_t(w * h * d)), b;
    // Copies w * h * d elements without a check of its own; downsample compares the buffer's size
    // beforehand.
    std::copy_n(reinterpret_cast<const T *>(voxels.constData()), a.size(), a.begin());
    for (int l = 0; l < level; ++l) {
        // x: lines of w, stride 1; y: lines of h, stride w; z: stride w * h.
        if (!halveAxis(a, b, h * d, w, 1, cancelled))
            return QByteArray();
        // Updated before the next pass, which takes the new width as its stride; the swap makes
        // this pass's output the next one's input.
        w = (w + 1) / 2;
        a.swap(b);
        if (!halveAxis(a, b, d, h, w, cancelled))
            return QByteArray();
        h = (h + 1) / 2;
        a.swap(b);
        if (!halveAxis(a, b, 1, d, w * h, cancelled))
            return QByteArray();
        d = (d + 1) / 2;
        a.swap(b);
    }
    return QByteArray(reinterpret_cast<const char *>(a.data()), int(a.size() * sizeof(T)));
}

} // namespace

QByteArray downsample(const VolumeMetaData &file, const QByteArray &voxels, int level,
                      const std::function<bool()> &cancelled)
{
    // Level 0 hands back the voxels as they are. A buffer shorter than the record describes gives
    // an empty result, since the typed copy would read past its end.
    if (level <= 0 || voxels.size() < volumeLoadedBytes(file))
        return level <= 0 ? voxels : QByteArray();
    // A level takes up to one and a half times the voxels again while it is
    // made: without that memory the load fails instead of the program.
    try {
        return file.type == USHORT ? downsampleAs<quint16>(file, voxels, level, cancelled)
                                   : downsampleAs<quint8>(file, voxels, level, cancelled);
    } catch (const std::bad_alloc &) {
        return QByteArray();
    }
}

QString levelName(int level)
{
    return level == 1   ? QStringLiteral("half")
           : level == 2 ? QStringLiteral("a quarter")
                        : QStringLiteral("all");
}

} // namespace volumelevels
