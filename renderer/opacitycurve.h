#ifndef CALDRITH_OPACITYCURVE_H
#define CALDRITH_OPACITYCURVE_H

#include <QColor>
#include <QString>
#include <QVector>

#include <optional>

// How opaque the volume is between the window's limits, and optionally in
// which colours: points (position, opacity, colour), the position from 0
// (the lower limit) to 1 (the upper), in order, each opacity from 0 to 1;
// linear between them, and beyond the first and last point their values.
// Moving the window's limits moves the whole curve with them. Either every
// point has a colour (the curve colours the volume across the window) or
// none has (the colour map does, by intensity). Free of GL.
namespace opacitycurve {

struct Point
{
    Point(double position = 0.0, double opacity = 0.0, const QColor &colour = QColor())
        : position(position)
        , opacity(opacity)
        , colour(colour)
    {
    }
    double position;
    double opacity;
    QColor colour; // not valid: the colour map's

    bool operator==(const Point &o) const
    {
        return position == o.position && opacity == o.opacity && colour == o.colour;
    }
    bool operator!=(const Point &o) const { return !(*this == o); }
};
using Curve = QVector<Point>;

// (0, 0) and (1, 1): the window's grey ramp, transparent below the lower
// limit and opaque above the upper.
const Curve &ramp();

// At least two points, positions from 0 to 1 and not decreasing, opacities
// from 0 to 1, all finite, colours on all points or none; at most maxPoints.
constexpr int maxPoints = 256;
bool isValid(const Curve &curve);

// The opacity at a position (clamped to 0 to 1).
float opacityAt(const Curve &curve, float position);

// Whether the points carry the colours (all of them have one).
bool isColoured(const Curve &curve);
// The points without their colours.
Curve uncoloured(const Curve &curve);
// The colour at a position: linear in RGB between the points' colours
// (black for a curve without colours).
QColor colourAt(const Curve &curve, float position);

// The part of a curve between two positions (0 <= from < to <= 1),
// stretched across 0 to 1: the same opacities and colours where the window
// narrows to that part.
Curve cut(const Curve &curve, double from, double to);

// Entries the shader's table has; the ramp's table is exact.
constexpr int tableSize = 1024;
// Entry i is the opacity at position i / (size - 1).
QVector<float> table(const Curve &curve, int size = tableSize);
// Entry i is the colour (RGBA floats, alpha 1) at position i / (size - 1).
QVector<float> colourTable(const Curve &curve, int size = 4096);

// "0:0,0.5:0.2,1:1", each number as short as it reads back; a coloured
// curve's points end in their colour, "0.5:0.2:#ff8000".
QString text(const Curve &curve);
// The curve such a text gives; none, with why, for anything else. Colours
// are "#rrggbb".
std::optional<Curve> parse(const QString &text, QString *why);
// "#rrggbb" as a colour; none for anything else.
std::optional<QColor> parseColour(const QString &text);

} // namespace opacitycurve

#endif
