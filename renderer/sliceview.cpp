/*
 * Turns a volume's record and its raw voxels into slice pictures and texts, and converts points
 * between picture, world and voxel index. worldOf picks the voxel-to-world matrix, geometryOf lays
 * a pixel grid over the volume's box in that world, and the point functions and render work on
 * that grid. Inverse leads back from the world to voxel indices, which voxelAt, render and
 * planeOutline need. No state is kept between calls, so a Geometry handed to render has to come
 * from the same record as the voxels.
 */
#include "renderer/sliceview.h"

#include "renderer/colourmaps.h"
#include "renderer/slicepolygon.h"
#include "volume/volumeformats.h"

#include <QCoreApplication>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sliceview {

namespace {

// Free functions have no QObject class to supply a translation context, so it is named here;
// translations are found only under this same name.
QString tr(const char *text)
{
    return QCoreApplication::translate("sliceview", text);
}

double dot(const Vector &a, const Vector &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Adds f times b to a, so f = -1 gives the difference a - b, as Inverse::index and distance use
// it.
Vector plus(const Vector &a, const Vector &b, double f = 1.0)
{
    return {a[0] + f * b[0], a[1] + f * b[1], a[2] + f * b[2]};
}

// The world point with these coordinates along a view's directions.
Vector pointAt(const Geometry &g, double right, double up, double normal)
{
    // This undoes dot() with the three directions because they are unit vectors at right angles:
    // coordinates measured along them add up to the same point again.
    return plus(plus(plus(Vector{0, 0, 0}, g.right, right), g.up, up), g.normal, normal);
}

// The world's inverse: world point to continuous voxel index.
struct Inverse
{
    // The inverse of the matrix's 3x3 part only; the translation stays apart in origin, so that
    // directions can be mapped without it.
    double m[3][3];
    Vector origin;

    // Cofactors, transposed, over the determinant. The determinant must not be zero, so pass a
    // matrix from worldOf rather than the record's own, which may not be usable.
    explicit Inverse(const WorldMatrix &w)
    {
        const auto &a = w.m;
        const double det = w.determinant();
        // The 2x2 determinant of rows r0, r1 and columns c0, c1; the minus signs below are those
        // of the cofactors.
        const auto c = [&](int r0, int c0, int r1, int c1) {
            return a[size_t(r0)][size_t(c0)] * a[size_t(r1)][size_t(c1)] -
                   a[size_t(r0)][size_t(c1)] * a[size_t(r1)][size_t(c0)];
        };
        m[0][0] = c(1, 1, 2, 2) / det;
        m[0][1] = -c(0, 1, 2, 2) / det;
        m[0][2] = c(0, 1, 1, 2) / det;
        m[1][0] = -c(1, 0, 2, 2) / det;
        m[1][1] = c(0, 0, 2, 2) / det;
        m[1][2] = -c(0, 0, 1, 2) / det;
        m[2][0] = c(1, 0, 2, 1) / det;
        m[2][1] = -c(0, 0, 2, 1) / det;
        m[2][2] = c(0, 0, 1, 1) / det;
        origin = w.column(3);
    }
    // For differences between points, such as the step from one pixel to the next: the origin must
    // not enter, or it would be subtracted again with every step.
    Vector direction(const Vector &v) const
    {
        return {dot({m[0][0], m[0][1], m[0][2]}, v), dot({m[1][0], m[1][1], m[1][2]}, v),
                dot({m[2][0], m[2][1], m[2][2]}, v)};
    }
    // For points: the position of voxel (0, 0, 0) is taken off first. The result is fractional,
    // with whole numbers at voxel centres.
    Vector index(const Vector &world) const { return direction(plus(world, origin, -1.0)); }
};

std::array<qint64, 3> dimensions(const VolumeMetaData &meta)
{
    return {qint64(meta.width), qint64(meta.height), qint64(meta.depth)};
}

// Zero, negative, infinite and NaN aspects all become 1, so the scaling built from them can be
// inverted.
double usableAspect(float aspect)
{
    return std::isfinite(aspect) && aspect > 0.0f ? double(aspect) : 1.0;
}

// Reads stored values of the voxels the record describes; none is read
// outside the bytes there are.
struct Voxels
{
    // Points into the caller's array without owning it, so that array must outlive this object.
    // Null means there were too few bytes.
    const uchar *bytes = nullptr;
    bool wide = false;
    qint64 w = 0, h = 0, d = 0;

    Voxels(const VolumeMetaData &meta, const QByteArray &data)
    {
        wide = meta.type == USHORT;
        w = meta.width;
        h = meta.height;
        d = meta.depth;
        // Data shorter than the record's dimensions call for leaves bytes null, which makes
        // valid() false; surplus bytes are ignored.
        if (data.size() >= w * h * d * (wide ? 2 : 1))
            bytes = reinterpret_cast<const uchar *>(data.constData());
    }
    bool valid() const { return bytes && w > 0 && h > 0 && d > 0; }
    // Does not check its indices: valueAt tests them beforehand and render clamps them.
    double at(qint64 i, qint64 j, qint64 k) const
    {
        // i runs fastest, then j, then k: in a volume of 4 x 3 x 2, voxel (1, 2, 1) is number 1 +
        // 4 * (2 + 3 * 1) = 21.
        const qint64 n = i + w * (j + h * k);
        if (!wide)
            return bytes[n];
        // Copied rather than read through a cast pointer, which would need aligned data; the bytes
        // are taken in the machine's own order.
        quint16 u;
        std::memcpy(&u, bytes + 2 * n, 2);
        return u;
    }
};

} // namespace

// Fixed, untranslated names, since planeOfName compares against them; planeLabel has the
// translated ones.
QString planeName(Plane plane)
{
    switch (plane) {
    case Plane::Coronal:
        return QStringLiteral("coronal");
    case Plane::Sagittal:
        return QStringLiteral("sagittal");
    case Plane::Axial:
        break;
    }
    return QStringLiteral("axial");
}

QString planeLabel(Plane plane)
{
    switch (plane) {
    case Plane::Coronal:
        return tr("Coronal");
    case Plane::Sagittal:
        return tr("Sagittal");
    case Plane::Axial:
        break;
    }
    return tr("Axial");
}

// The match is exact and case-sensitive: "axial" is found, "Axial" is not.
std::optional<Plane> planeOfName(const QString &name)
{
    for (Plane plane : allPlanes) {
        if (name == planeName(plane))
            return plane;
    }
    return std::nullopt;
}

QColor planeColour(Plane plane)
{
    switch (plane) {
    case Plane::Coronal:
        return QColor(110, 176, 75);
    case Plane::Sagittal:
        return QColor(237, 213, 76);
    case Plane::Axial:
        break;
    }
    return QColor(241, 128, 105);
}

bool hasOrientation(const VolumeMetaData &meta)
{
    return meta.oriented && meta.world.usable();
}

WorldMatrix worldOf(const VolumeMetaData &meta)
{
    if (hasOrientation(meta))
        return meta.world;
    // The minus signs turn i and j, read as left and posterior, into a world whose x is right and
    // y anterior. readout takes them back for such volumes.
    return WorldMatrix::scaling(-usableAspect(meta.aspectX), -usableAspect(meta.aspectY),
                                usableAspect(meta.aspectZ));
}

// Projects the box's corners on the view's three directions, picks a pixel count for each, then
// divides the extent by that count, so that the grid fills the box exactly.
Geometry geometryOf(const VolumeMetaData &meta, Plane plane)
{
    Geometry g;
    g.plane = plane;
    switch (plane) {
    case Plane::Axial:
        g.right = {-1, 0, 0};
        g.up = {0, 1, 0};
        g.normal = {0, 0, 1};
        break;
    case Plane::Coronal:
        g.right = {-1, 0, 0};
        g.up = {0, 0, 1};
        g.normal = {0, 1, 0};
        break;
    case Plane::Sagittal:
        g.right = {0, -1, 0};
        g.up = {0, 0, 1};
        g.normal = {1, 0, 0};
        break;
    }
    const WorldMatrix world = worldOf(meta);
    const std::array<qint64, 3> n = dimensions(meta);
    // The box of the voxels' cells along each direction.
    const Vector *axes[3] = {&g.right, &g.up, &g.normal};
    double low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        low[a] = std::numeric_limits<double>::max();
        // lowest(), not min(), which for a double is the smallest positive number and would win
        // over negative projections.
        high[a] = std::numeric_limits<double>::lowest();
    }
    for (int corner = 0; corner < 8; ++corner) {
        Vector index;
        // Bit k of the corner picks the low or high side of axis k. Cells reach half a voxel past
        // the centres: 10 voxels span -0.5 to 9.5.
        for (int k = 0; k < 3; ++k)
            index[size_t(k)] = corner & (1 << k) ? double(n[size_t(k)]) - 0.5 : -0.5;
        const Vector p = world.map(index);
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], dot(p, *axes[a]));
            high[a] = std::max(high[a], dot(p, *axes[a]));
        }
    }
    // Each direction is sampled as finely as the voxels of the axis that
    // runs most along it are spaced: along the world's axes, one pixel a
    // voxel; turned, more pixels than voxels rather than fewer. Never more
    // than a screen could show many times over.
    const qint64 largest = std::max({n[0], n[1], n[2]});
    // At least 1 even for an empty volume, which keeps the clamp below valid. A largest side of
    // 512 allows 2048 pixels, one of 3000 the full 8192.
    const qint64 most = std::clamp<qint64>(4 * largest, 1, 8192);
    int counts[3];
    for (int a = 0; a < 3; ++a) {
        // The axis with the largest absolute cosine to this direction; on a tie the first one
        // stays.
        int best = 0;
        double bestCos = -1.0;
        for (int k = 0; k < 3; ++k) {
            const double length = world.columnLength(k);
            const double c = length > 0.0 ? std::fabs(dot(world.column(k), *axes[a])) / length : 0;
            if (c > bestCos) {
                bestCos = c;
                best = k;
            }
        }
        const double steps = (high[a] - low[a]) / world.columnLength(best);
        // The small allowance keeps rounding from adding a pixel: 256.0000001 steps stay 256
        // instead of becoming 257. A division by a zero column length ends as one pixel when it is
        // not finite.
        const double count = std::isfinite(steps) ? std::ceil(steps - 1e-6) : 1.0;
        counts[a] = int(std::clamp(count, 1.0, double(most)));
    }
    const auto spacing = [&](int a) {
        const double s = (high[a] - low[a]) / counts[a];
        // A box without extent gets spacing 1, because the spacing is a divisor in sliceAt and
        // pixelOf.
        return s > 0.0 && std::isfinite(s) ? s : 1.0;
    };
    g.rightStart = low[0];
    g.upStart = low[1];
    g.normalStart = low[2];
    g.columns = counts[0];
    g.rows = counts[1];
    g.slices = counts[2];
    g.columnSpacing = spacing(0);
    g.rowSpacing = spacing(1);
    g.sliceSpacing = spacing(2);
    return g;
}

int sliceAt(const Geometry &g, const Vector &world)
{
    // With a start of -10 and a spacing of 2, a point at 3 gives 6.5 and so slice 6. Points beyond
    // either end get the first or last slice.
    const double s = std::floor((dot(world, g.normal) - g.normalStart) / g.sliceSpacing);
    return int(std::clamp(s, 0.0, double(g.slices - 1)));
}

// The picture's y runs down while up runs up, hence the distance from the top edge, upStart +
// height(). The result is not clamped; a point off the picture gives a pixel off it.
QPointF pixelOf(const Geometry &g, const Vector &world)
{
    return {(dot(world, g.right) - g.rightStart) / g.columnSpacing,
            (g.upStart + g.height() - dot(world, g.up)) / g.rowSpacing};
}

// The reverse of pixelOf. A pixel has no depth, so the coordinate along the normal comes from
// `through`.
Vector worldAt(const Geometry &g, const QPointF &pixel, const Vector &through)
{
    const double r = g.rightStart + pixel.x() * g.columnSpacing;
    const double u = g.upStart + g.height() - pixel.y() * g.rowSpacing;
    return pointAt(g, r, u, dot(through, g.normal));
}

Vector stepped(const Geometry &g, const Vector &world, int dx, int dy, int slices)
{
    // Kept between the first and the last voxel centre along each direction.
    const auto moved = [](double coordinate, double start, double spacing, int count, int steps) {
        // With start 0, spacing 2 and 5 cells the range is 1 to 9. The clamp acts even for zero
        // steps, so a point outside is pulled in.
        return std::clamp(coordinate + steps * spacing, start + 0.5 * spacing,
                          start + (count - 0.5) * spacing);
    };
    const double r = moved(dot(world, g.right), g.rightStart, g.columnSpacing, g.columns, dx);
    // Negated because dy counts down the picture and this coordinate runs up.
    const double u = moved(dot(world, g.up), g.upStart, g.rowSpacing, g.rows, -dy);
    const double n = moved(dot(world, g.normal), g.normalStart, g.sliceSpacing, g.slices, slices);
    return pointAt(g, r, u, n);
}

Vector centreOf(const VolumeMetaData &meta)
{
    // A voxel's centre, not a boundary between two, which rounding could
    // put into either slice.
    return worldOf(meta).map(
        {double(meta.width / 2), double(meta.height / 2), double(meta.depth / 2)});
}

std::optional<std::array<qint64, 3>> voxelAt(const VolumeMetaData &meta, const Vector &world)
{
    // The inverse world gives a fractional index, which is then rounded to the nearest centre.
    const Vector index = Inverse(worldOf(meta)).index(world);
    const std::array<qint64, 3> n = dimensions(meta);
    std::array<qint64, 3> voxel{};
    for (size_t k = 0; k < 3; ++k) {
        const double v = std::floor(index[k] + 0.5);
        // Voxel k owns k - 0.5 up to but not including k + 0.5, so of 10 voxels 9.5 is already
        // outside. Written as a negation so that NaN is rejected too.
        if (!(v >= 0.0 && v < double(n[k])))
            return std::nullopt;
        voxel[k] = qint64(v);
    }
    return voxel;
}

// Goes from the stored step to an intensity, then through the record's mapping to the data value.
// Missing data or an index outside gives NaN, which valueText turns into an empty text.
double valueAt(const VolumeMetaData &meta, const QByteArray &voxels,
               const std::array<qint64, 3> &index)
{
    const Voxels v(meta, voxels);
    if (!v.valid() || index[0] < 0 || index[1] < 0 || index[2] < 0 || index[0] >= v.w ||
        index[1] >= v.h || index[2] >= v.d)
        return qQNaN();
    const double value =
        meta.values.toData(v.at(index[0], index[1], index[2]) * intensityPerStep(meta));
    // Integers mapped onto 16 bits come back off their steps (the mapping
    // rounds): back onto the file's own steps, which are exact.
    const bool integer = meta.fileType != VoxelType::Float32 && meta.fileType != VoxelType::Float64;
    // With slope 1 and intercept -1024, a value of -42.9996 gives 981.0004, rounds to 981 and
    // returns as exactly -43. A zero slope cannot be divided by and skips this.
    if (integer && meta.rescaleSlope != 0.0 && std::isfinite(meta.rescaleSlope)) {
        const double stored = std::round((value - meta.rescaleIntercept) / meta.rescaleSlope);
        return meta.rescaleSlope * stored + meta.rescaleIntercept;
    }
    return value;
}

QString valueText(double value, const QString &unit)
{
    if (!std::isfinite(value))
        return QString();
    // Mapped values carry the arithmetic's last bits: an integer stays one,
    // written whole.
    const double whole = std::round(value);
    // The tolerance grows with values above 1: 1200.0005 is off by 0.0005, within 0.0012, and is
    // written as 1200. Below 1e15 a whole number fits the 15 digits asked for.
    const bool integer = std::fabs(value - whole) <= 1e-6 * std::max(1.0, std::fabs(value)) &&
                         std::fabs(whole) < 1e15;
    return integer ? dataValueText(whole, unit, 15) : dataValueText(value, unit, 6);
}

double slicePosition(const Geometry &g, int slice)
{
    // The half puts the position at the slice's centre: start -10 and spacing 2 give -9 for slice
    // 0. Slices out of range count as the nearest end.
    return g.normalStart + (std::clamp(slice, 0, g.slices - 1) + 0.5) * g.sliceSpacing;
}

QString millimetreText(double mm)
{
    // Adding 0.0 turns a negative zero into a plain one: -0.04 rounds to -0.0 and would otherwise
    // show a minus sign.
    QString text = QString::number(std::round(mm * 10.0) / 10.0 + 0.0, 'f', 1);
    if (text.startsWith(QLatin1Char('-')))
        text.replace(0, 1, QChar(0x2212));
    return text;
}

QString readout(const VolumeMetaData &meta, const QByteArray &voxels, const Vector &world)
{
    const std::optional<std::array<qint64, 3>> voxel = voxelAt(meta, world);
    if (!voxel)
        return QString();
    const bool oriented = hasOrientation(meta);
    // RAS from the world, as Slicer shows positions; without orientation
    // the volume's own axes (x along i, y along j, z along k).
    const Vector position = oriented ? world : Vector{-world[0], -world[1], world[2]};
    const char *names = oriented ? "RAS" : "xyz";
    QStringList parts;
    for (int k = 0; k < 3; ++k)
        parts << QString(QLatin1Char(names[k])) + QLatin1Char(' ') +
                     millimetreText(position[size_t(k)]);
    // The numbers fill the first three markers one after another. The last call fills both
    // remaining ones in a single pass, so a percent sign in the unit is not taken for a marker.
    return tr("Voxel %1, %2, %3 · %4 mm · %5")
        .arg((*voxel)[0])
        .arg((*voxel)[1])
        .arg((*voxel)[2])
        .arg(parts.join(QLatin1Char(' ')),
             valueText(valueAt(meta, voxels, *voxel), meta.values.unit));
}

// Colours are worked out once in a table; each pixel is then carried to a voxel index,
// interpolated, put through the window and looked up.
QImage render(const VolumeMetaData &meta, const QByteArray &voxels, const Geometry &g, int slice,
              float lower, float upper, const QString &colourMap)
{
    QImage image(g.columns, g.rows, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // Filled before anything can return or skip: pixels outside the volume are never written, and
    // unusable voxel data gives an all-black picture.
    image.fill(Qt::black);
    const Voxels v(meta, voxels);
    if (!v.valid())
        return image;
    const colourmaps::ColourMap *map = colourmaps::ofName(colourMap);
    if (!map)
        map = colourmaps::ofName(QLatin1String(colourmaps::defaultName));
    QVector<QRgb> table(colourmaps::tableSize);
    for (int i = 0; i < table.size(); ++i) {
        const QVector3D c = colourmaps::colourAt(*map, float(i) / float(table.size() - 1));
        const auto level = [](float x) {
            // Clamped first, then rounded to the nearest level: 0.5 becomes 127.5 and so 128.
            return int(std::lround(std::clamp(x, 0.0f, 1.0f) * 255));
        };
        table[i] = qRgb(level(c.x()), level(c.y()), level(c.z()));
    }
    const double perStep = intensityPerStep(meta);
    const double width = double(upper) - double(lower);
    const int last = table.size() - 1;

    // Pixel centres map linearly onto voxel indices: a start and a step
    // along each of the picture's directions.
    const Inverse inverse(worldOf(meta));
    const Vector topLeft =
        pointAt(g, g.rightStart + 0.5 * g.columnSpacing,
                g.upStart + g.height() - 0.5 * g.rowSpacing, slicePosition(g, slice));
    const Vector start = inverse.index(topLeft);
    // Steps are directions, not points, so they go through direction() without the origin.
    const Vector alongRow = inverse.direction(
        {g.right[0] * g.columnSpacing, g.right[1] * g.columnSpacing, g.right[2] * g.columnSpacing});
    // Minus up, because rows are counted from the top of the picture.
    const Vector down = inverse.direction(
        {-g.up[0] * g.rowSpacing, -g.up[1] * g.rowSpacing, -g.up[2] * g.rowSpacing});
    const double size[3] = {double(v.w), double(v.h), double(v.d)};
    // Offsets within 1e-9 of a voxel centre count as on it, so that a
    // slice of a volume along the world's axes is its voxels exactly.
    const auto cell = [](double x, qint64 count, qint64 &i0, qint64 &i1, double &f) {
        // Splits an index into two neighbouring voxels and the weight of the second. 6.9999999999
        // becomes voxel 7 with weight 0; 9.3 among 10 voxels gives 9 twice, so blending leaves the
        // last voxel's value.
        double base = std::floor(x);
        f = x - base;
        if (f < 1e-9) {
            f = 0.0;
        } else if (f > 1.0 - 1e-9) {
            f = 0.0;
            base += 1.0;
        }
        i0 = std::clamp<qint64>(qint64(base), 0, count - 1);
        i1 = std::min(i0 + 1, count - 1);
        if (base < 0.0) // before the first centre: the first voxel's value
            f = 0.0;
    };
    for (int row = 0; row < g.rows; ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int column = 0; column < g.columns; ++column) {
            double x[3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                x[k] = start[size_t(k)] + column * alongRow[size_t(k)] + row * down[size_t(k)];
                // The volume ends at its outer cell faces, half a voxel past the end centres; the
                // tiny margin keeps rounding from blackening pixels on a face.
                inside = inside && x[k] >= -0.5 - 1e-9 && x[k] <= size[k] - 0.5 + 1e-9;
            }
            if (!inside)
                continue;
            qint64 i0, i1, j0, j1, k0, k1;
            double fx, fy, fz;
            cell(x[0], v.w, i0, i1, fx);
            cell(x[1], v.h, j0, j1, fy);
            cell(x[2], v.d, k0, k1, fz);
            const auto along = [&](qint64 j, qint64 k) {
                const double a = v.at(i0, j, k);
                // A zero weight skips the second read, so a slice through voxel centres takes one
                // read a pixel instead of eight and returns the stored value unblended.
                return fx > 0.0 ? a + fx * (v.at(i1, j, k) - a) : a;
            };
            // Blends two rows along j; the same is done below with two such results along k.
            const auto plane = [&](qint64 k) {
                const double a = along(j0, k);
                return fy > 0.0 ? a + fy * (along(j1, k) - a) : a;
            };
            double stored = plane(k0);
            if (fz > 0.0)
                stored += fz * (plane(k1) - stored);
            const double intensity = stored * perStep;
            // A window from 0.2 to 0.6 puts 0.5 at 0.75. One of no width cannot divide and becomes
            // a threshold at lower; with upper below lower the colours run in reverse.
            const double t = width != 0.0 ? std::clamp((intensity - lower) / width, 0.0, 1.0)
                                          : (intensity >= lower ? 1.0 : 0.0);
            line[column] = table[int(std::lround(t * last))];
        }
    }
    return image;
}

QRectF pictureRect(const Geometry &g, const QRectF &area)
{
    const double w = g.width(), h = g.height();
    if (!(w > 0.0 && h > 0.0) || area.isEmpty())
        return QRectF();
    // The smaller ratio fits both ways: 200 x 100 mm in an area of 400 x 300 scales by 2 to 400 x
    // 200, leaving 50 free above and below.
    const double scale = std::min(area.width() / w, area.height() / h);
    QRectF rect(0, 0, w * scale, h * scale);
    rect.moveCenter(area.center());
    return rect;
}

// Takes the box's corners into the view's coordinates, cuts them there, and brings each point back
// through the world and the voxel index into the cube.
QVector<QVector3D> planeOutline(const VolumeMetaData &meta, Plane plane, const Vector &through)
{
    const Geometry g = geometryOf(meta, plane);
    const WorldMatrix world = worldOf(meta);
    const Inverse inverse(world);
    const double w = meta.width, h = meta.height, d = meta.depth;
    // The picture's directions as x, y and the normal as z: the plane is
    // one of constant z, as the slice polygons cut the cube.
    QVector<QVector3D> corners;
    // The bits follow the corner order that cut expects. Cube y takes k and cube z takes j
    // reversed, so corner 0 lies at the low ends of i and k but the high end of j.
    for (int corner = 0; corner < 8; ++corner) {
        const double cx = corner & 1 ? 0.5 : -0.5;
        const double cy = corner & 2 ? 0.5 : -0.5;
        const double cz = corner & 4 ? 0.5 : -0.5;
        const Vector p =
            world.map({(cx + 0.5) * w - 0.5, (0.5 - cz) * h - 0.5, (cy + 0.5) * d - 0.5});
        corners << QVector3D(float(dot(p, g.right)), float(dot(p, g.up)), float(dot(p, g.normal)));
    }
    slicepolygon::Fan fan;
    if (!slicepolygon::cut(corners, float(dot(through, g.normal)), fan))
        return {};
    // Larger fans start with their centre and close with their first point.
    const int first = fan.count > 4 ? 1 : 0;
    // A hexagon comes as 8 vertices, of which 1 to 6 are its corners. Triangles and quadrilaterals
    // are taken whole; a plane touching just a corner or an edge gives three points with repeats.
    const int end = fan.count > 4 ? fan.count - 1 : fan.count;
    QVector<QVector3D> outline;
    for (int v = first; v < end; ++v) {
        const QVector3D &q = fan.vertices[size_t(v)];
        const Vector p = pointAt(g, q.x(), q.y(), q.z());
        const Vector index = inverse.index(p);
        // The reverse of the mapping used for the corners: adding 0.5 counts from the cell's face,
        // so index -0.5 gives -0.5 and w - 0.5 gives 0.5.
        outline << QVector3D(float((index[0] + 0.5) / w - 0.5), float((index[2] + 0.5) / d - 0.5),
                             float(0.5 - (index[1] + 0.5) / h));
    }
    return outline;
}

double distance(const Vector &a, const Vector &b)
{
    const Vector d = plus(a, b, -1.0);
    return std::sqrt(dot(d, d));
}

} // namespace sliceview
