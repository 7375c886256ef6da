/*
 * Builds voxel-to-millimetre matrices from spacings, step vectors or a quaternion, and tests,
 * flips, applies and names them. Matrices are plain values: no function here changes the one it is
 * given, and there is no shared state. The builders do not check their input, so entries from a
 * file may be non-finite or dependent until usable() has been asked.
 */
#include "volume/worldmatrix.h"

#include <cmath>

WorldMatrix WorldMatrix::scaling(double sx, double sy, double sz)
{
    // Starts as the identity, so the origin and the entries off the diagonal are already 0.
    WorldMatrix w;
    w.m[0][0] = sx;
    w.m[1][1] = sy;
    w.m[2][2] = sz;
    return w;
}

WorldMatrix WorldMatrix::fromColumns(const Vector &i, const Vector &j, const Vector &k,
                                     const Vector &origin)
{
    WorldMatrix w;
    for (size_t r = 0; r < 3; ++r)
        w.m[r] = {i[r], j[r], k[r], origin[r]};
    return w;
}

double WorldMatrix::columnLength(int c) const
{
    const Vector v = column(c);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double WorldMatrix::determinant() const
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool WorldMatrix::usable() const
{
    // Checked entry by entry, because the determinant below leaves out the origin column and would
    // miss a NaN there.
    for (const auto &row : m) {
        for (double v : row) {
            if (!std::isfinite(v))
                return false;
        }
    }
    // Relative to the steps' lengths: a matrix of tiny but independent steps
    // is as good as one of large ones.
    const double scale = columnLength(0) * columnLength(1) * columnLength(2);
    // Steps of 0.001 along separate axes give scale 1e-9 and determinant 1e-9, a ratio of 1, and
    // pass; two parallel steps give determinant 0 and fail. fabs lets mirrored axes through, whose
    // determinant is negative.
    return scale > 0.0 && std::isfinite(scale) && std::fabs(determinant()) > 1e-6 * scale;
}

WorldMatrix WorldMatrix::flippedXY() const
{
    WorldMatrix w = *this;
    // The whole row, origin included: the position of voxel (0, 0, 0) has to change sides along
    // with the steps.
    for (double &v : w.m[0])
        v = -v;
    for (double &v : w.m[1])
        v = -v;
    return w;
}

WorldMatrix::Vector WorldMatrix::map(const Vector &index) const
{
    Vector p;
    for (size_t r = 0; r < 3; ++r)
        p[r] = m[r][0] * index[0] + m[r][1] * index[1] + m[r][2] * index[2] + m[r][3];
    return p;
}

QString orientationCode(const WorldMatrix &world)
{
    static const char positive[] = "RAS";
    static const char negative[] = "LPI";
    QString code;
    for (int c = 0; c < 3; ++c) {
        const WorldMatrix::Vector v = world.column(c);
        size_t axis = 0;
        // The strict comparison keeps the earlier axis on a tie: a step of (1, 1, 0) reads as R,
        // not A.
        for (size_t r = 1; r < 3; ++r) {
            if (std::fabs(v[r]) > std::fabs(v[axis]))
                axis = r;
        }
        code += v[axis] == 0.0 ? QLatin1Char('?')
                               : QLatin1Char(v[axis] > 0.0 ? positive[axis] : negative[axis]);
    }
    return code;
}

WorldMatrix worldFromQuaternion(double b, double c, double d, const WorldMatrix::Vector &offset,
                                const WorldMatrix::Vector &spacing, double qfac)
{
    // a from the unit length; rounding can put the sum a hair above 1.
    double a = 1.0 - (b * b + c * c + d * d);
    // Near a half turn a vanishes, so b, c and d alone must have unit length or the columns would
    // be scaled. For b = 1, c = d = 0 this gives a = 0: i keeps its direction, j and k are
    // reversed.
    if (a < 1e-7) {
        const double n = std::sqrt(b * b + c * c + d * d);
        if (n > 0.0) {
            b /= n;
            c /= n;
            d /= n;
        }
        a = 0.0;
    } else {
        a = std::sqrt(a);
    }
    const double z = qfac < 0.0 ? -spacing[2] : spacing[2];
    const WorldMatrix::Vector i{(a * a + b * b - c * c - d * d) * spacing[0],
                                2.0 * (b * c + a * d) * spacing[0],
                                2.0 * (b * d - a * c) * spacing[0]};
    const WorldMatrix::Vector j{2.0 * (b * c - a * d) * spacing[1],
                                (a * a + c * c - b * b - d * d) * spacing[1],
                                2.0 * (c * d + a * b) * spacing[1]};
    const WorldMatrix::Vector k{2.0 * (b * d + a * c) * z, 2.0 * (c * d - a * b) * z,
                                (a * a + d * d - c * c - b * b) * z};
    return WorldMatrix::fromColumns(i, j, k, offset);
}

bool directionsFromCode(const QString &code, bool from, std::array<WorldMatrix::Vector, 3> &axes)
{
    if (code.size() != 3)
        return false;
    bool used[3] = {false, false, false};
    for (int a = 0; a < 3; ++a) {
        static const QString letters = QStringLiteral("RLAPSI");
        // The letters come in pairs per world axis, positive side first. L is at 1: axis 0,
        // negative, so -1, or +1 when from is set. A repeated axis, as in "RAR", fails after the
        // first two entries of axes have been written.
        const int at = letters.indexOf(code.at(a).toUpper());
        if (at < 0 || used[at / 2])
            return false;
        used[at / 2] = true;
        const bool towardsPositive = (at % 2 == 0) != from;
        axes[size_t(a)] = {0.0, 0.0, 0.0};
        axes[size_t(a)][size_t(at / 2)] = towardsPositive ? 1.0 : -1.0;
    }
    return true;
}
