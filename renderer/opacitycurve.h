#ifndef CALDRITH_OPACITYCURVE_H
#define CALDRITH_OPACITYCURVE_H

#include <QPointF>
#include <QString>
#include <QVector>

#include <optional>

// How opaque the volume is between the window's limits: points (position,
// opacity), the position from 0 (the lower limit) to 1 (the upper), in
// order, each opacity from 0 to 1; linear between them, and beyond the
// first and last point their opacities. Moving the window's limits moves
// the whole curve with them. Free of GL.
namespace opacitycurve {

using Curve = QVector<QPointF>;

// (0, 0) and (1, 1): the window's grey ramp, transparent below the lower
// limit and opaque above the upper.
const Curve &ramp();

// At least two points, positions from 0 to 1 and not decreasing, opacities
// from 0 to 1, all finite; at most maxPoints.
constexpr int maxPoints = 256;
bool isValid(const Curve &curve);

// The opacity at a position (clamped to 0 to 1).
float opacityAt(const Curve &curve, float position);

// Entries the shader's table has; the ramp's table is exact.
constexpr int tableSize = 1024;
// Entry i is the opacity at position i / (size - 1).
QVector<float> table(const Curve &curve, int size = tableSize);

// "0:0,0.5:0.2,1:1", each number as short as it reads back.
QString text(const Curve &curve);
// The curve such a text gives; none, with why, for anything else.
std::optional<Curve> parse(const QString &text, QString *why);

} // namespace opacitycurve

#endif
