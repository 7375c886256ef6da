/*
 * Evaluates, cuts, tabulates and reads or writes piecewise linear curves of opacity and optional
 * colour over positions 0 to 1. Lookups go through spanAt(), which finds two points and the
 * fraction between them; opacityAt() and rgbAt() mix with it, and the tables, cut() and colourAt()
 * build on those two. Only parse() calls isValid(): the other functions take the points as they
 * come, so a curve built in code must already be in order for the lookups to hold.
 */
#include "renderer/opacitycurve.h"

#include "renderer/viewsettingrange.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace opacitycurve {

const Curve &ramp()
{
    static const Curve curve{{0.0, 0.0, {}}, {1.0, 1.0, {}}};
    return curve;
}

bool isValid(const Curve &curve)
{
    // Fewer than two points are refused first, so first() below has a point to read.
    if (curve.size() < 2 || curve.size() > maxPoints)
        return false;
    const bool coloured = curve.first().colour.isValid();
    for (int i = 0; i < curve.size(); ++i) {
        const Point &p = curve[i];
        // Written as a negated "inside the range": a comparison with NaN is false, so testing for
        // "outside" instead would let NaN through.
        if (!(p.position >= 0.0 && p.position <= 1.0 && p.opacity >= 0.0 && p.opacity <= 1.0))
            return false; // also NaN
        // Equal positions pass, which is how a step is written: 0:0,0.5:0,0.5:1,1:1 jumps from 0
        // to 1 at 0.5.
        if (i > 0 && p.position < curve[i - 1].position)
            return false;
        if (p.colour.isValid() != coloured)
            return false;
    }
    return true;
}

bool isColoured(const Curve &curve)
{
    // all_of() is true for an empty range, so the empty curve needs its own test to count as not
    // coloured.
    return !curve.isEmpty() && std::all_of(curve.begin(), curve.end(),
                                           [](const Point &p) { return p.colour.isValid(); });
}

Curve uncoloured(const Curve &curve)
{
    Curve plain = curve;
    for (Point &p : plain)
        p.colour = QColor();
    return plain;
}

namespace {

// The two points a position falls between and how far along, the later
// point holding at a step (two points at one position); a == b beyond the
// ends.
struct Span
{
    int a = 0, b = 0;
    double t = 0.0;
};

Span spanAt(const Curve &curve, float position)
{
    // NaN and both infinities count as position 0, so even plus infinity gives the first point's
    // value.
    const double s = std::isfinite(position) ? double(position) : 0.0;
    if (s <= curve.first().position)
        return {};
    for (int i = 1; i < curve.size(); ++i) {
        const Point &a = curve[i - 1], &b = curve[i];
        // The strict comparison keeps the divisor above zero and passes over pairs that share a
        // position. With points at 0, 0.5, 0.5 and 1, position 0.5 fails the first two pairs and
        // lands on the third with t = 0, the later point; 0.75 gives t = 0.5 there.
        if (s < b.position)
            return {i - 1, i, (s - a.position) / (b.position - a.position)};
    }
    return {curve.size() - 1, curve.size() - 1, 0.0};
}

} // namespace

float opacityAt(const Curve &curve, float position)
{
    // spanAt() reads first(), so an empty curve has to be answered before it.
    if (curve.isEmpty())
        return 0.0f;
    const Span span = spanAt(curve, position);
    const double a = curve[span.a].opacity, b = curve[span.b].opacity;
    return float(a + (b - a) * span.t);
}

namespace {

// In doubles: the table is finer than a QColor's channels.
std::array<double, 3> rgbAt(const Curve &curve, float position)
{
    // This also covers the empty curve, which isColoured() refuses, before spanAt() reads its
    // first point.
    if (!isColoured(curve))
        return {0.0, 0.0, 0.0};
    const Span span = spanAt(curve, position);
    const QColor &a = curve[span.a].colour, &b = curve[span.b].colour;
    // Takes channels from 0 to 255 and returns a fraction without rounding to a whole channel
    // step: 0 and 128 at t = 0.25 give 32 / 255.
    const auto mix = [&](int x, int y) {
        return std::clamp((x + (y - x) * span.t) / 255.0, 0.0, 1.0);
    };
    return {mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())};
}

} // namespace

QColor colourAt(const Curve &curve, float position)
{
    const std::array<double, 3> c = rgbAt(curve, position);
    return QColor::fromRgbF(c[0], c[1], c[2]);
}

Curve cut(const Curve &curve, double from, double to)
{
    const bool coloured = isColoured(curve);
    // The ends of the part are interpolated, as a cut seldom falls on a point: the ramp cut from
    // 0.25 to 0.75 becomes (0, 0.25) and (1, 0.75).
    const auto at = [&](double position, double stretched) {
        return Point(stretched, opacityAt(curve, float(position)),
                     coloured ? colourAt(curve, float(position)) : QColor());
    };
    Curve part{at(from, 0.0)};
    for (const Point &p : curve) {
        // Strictly between, since at() supplies the points at from and to themselves. In a cut
        // from 0.25 to 0.75, a point at 0.5 moves to (0.5 - 0.25) / 0.5 = 0.5.
        if (p.position > from && p.position < to)
            part << Point((p.position - from) / (to - from), p.opacity, p.colour);
    }
    part << at(to, 1.0);
    return part;
}

QVector<float> table(const Curve &curve, int size)
{
    QVector<float> entries;
    entries.reserve(size);
    // Dividing by size - 1 puts the last entry exactly on the upper end: size 5 samples 0, 0.25,
    // 0.5, 0.75 and 1.
    for (int i = 0; i < size; ++i)
        entries << opacityAt(curve, float(double(i) / double(size - 1)));
    return entries;
}

QVector<float> colourTable(const Curve &curve, int size)
{
    QVector<float> entries;
    entries.reserve(4 * size);
    for (int i = 0; i < size; ++i) {
        const std::array<double, 3> c = rgbAt(curve, float(double(i) / double(size - 1)));
        entries << float(c[0]) << float(c[1]) << float(c[2]) << 1.0f;
    }
    return entries;
}

QString text(const Curve &curve)
{
    QStringList points;
    for (const Point &p : curve) {
        // Narrowed to float before writing, so digits of a double beyond a float's precision do
        // not survive a round through text() and parse().
        QString point = shortestDecimal(float(p.position)) + QLatin1Char(':') +
                        shortestDecimal(float(p.opacity));
        if (p.colour.isValid())
            point += QLatin1Char(':') + p.colour.name(QColor::HexRgb);
        points << point;
    }
    return points.join(QLatin1Char(','));
}

std::optional<QColor> parseColour(const QString &text)
{
    // Only the form text() writes: QColor would also take names and
    // other forms that a view's text has no use for.
    const QString t = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!hex.match(t).hasMatch())
        return std::nullopt;
    return QColor(t);
}

std::optional<Curve> parse(const QString &text, QString *why)
{
    // Lets each failure store its reason and return in one statement; why may be null, and is left
    // untouched on success.
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    Curve curve;
    for (const QString &point : text.split(QLatin1Char(','))) {
        const QStringList parts = point.split(QLatin1Char(':'));
        bool xOk = false, yOk = false;
        const double x = parts.value(0).trimmed().toDouble(&xOk);
        const double y = parts.value(1).trimmed().toDouble(&yOk);
        std::optional<QColor> colour;
        if (parts.size() == 3)
            colour = parseColour(parts[2]);
        // An empty text also ends here: split() returns one empty point, which has a single part.
        if (parts.size() < 2 || parts.size() > 3 || !xOk || !yOk ||
            (parts.size() == 3 && !colour)) {
            return fail(QCoreApplication::translate("OpacityCurve",
                                                    "\"%1\" is not POSITION:OPACITY or "
                                                    "POSITION:OPACITY:#RRGGBB")
                            .arg(point.left(40)));
        }
        curve << Point{x, y, colour.value_or(QColor())};
    }
    if (!isValid(curve)) {
        return fail(QCoreApplication::translate(
                        "OpacityCurve",
                        "the points must be 2 to %1, positions from 0 to 1 in order, "
                        "opacities from 0 to 1, and colours on all of them or none")
                        .arg(maxPoints));
    }
    return curve;
}

} // namespace opacitycurve
