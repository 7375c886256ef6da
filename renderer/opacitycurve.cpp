#include "renderer/opacitycurve.h"

#include "renderer/viewsettingrange.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace opacitycurve {

const Curve &ramp()
{
    static const Curve curve{{0.0, 0.0}, {1.0, 1.0}};
    return curve;
}

bool isValid(const Curve &curve)
{
    if (curve.size() < 2 || curve.size() > maxPoints)
        return false;
    for (int i = 0; i < curve.size(); ++i) {
        const QPointF &p = curve[i];
        if (!(p.x() >= 0.0 && p.x() <= 1.0 && p.y() >= 0.0 && p.y() <= 1.0))
            return false; // also NaN
        if (i > 0 && p.x() < curve[i - 1].x())
            return false;
    }
    return true;
}

float opacityAt(const Curve &curve, float position)
{
    if (curve.isEmpty())
        return 0.0f;
    const double s = std::isfinite(position) ? double(position) : 0.0;
    if (s <= curve.first().x())
        return float(curve.first().y());
    // Two points at one position make a step: at it, the later one holds.
    for (int i = 1; i < curve.size(); ++i) {
        const QPointF &a = curve[i - 1], &b = curve[i];
        if (s < b.x())
            return float(a.y() + (b.y() - a.y()) * (s - a.x()) / (b.x() - a.x()));
    }
    return float(curve.last().y());
}

QVector<float> table(const Curve &curve, int size)
{
    QVector<float> entries;
    entries.reserve(size);
    for (int i = 0; i < size; ++i)
        entries << opacityAt(curve, float(double(i) / double(size - 1)));
    return entries;
}

QString text(const Curve &curve)
{
    QStringList points;
    for (const QPointF &p : curve)
        points << shortestDecimal(float(p.x())) + QLatin1Char(':') + shortestDecimal(float(p.y()));
    return points.join(QLatin1Char(','));
}

std::optional<Curve> parse(const QString &text, QString *why)
{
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
        if (parts.size() != 2 || !xOk || !yOk) {
            return fail(
                QCoreApplication::translate("OpacityCurve", "\"%1\" is not POSITION:OPACITY")
                    .arg(point.left(40)));
        }
        curve << QPointF(x, y);
    }
    if (!isValid(curve)) {
        return fail(QCoreApplication::translate(
                        "OpacityCurve",
                        "the points must be 2 to %1, positions from 0 to 1 in order and "
                        "opacities from 0 to 1")
                        .arg(maxPoints));
    }
    return curve;
}

} // namespace opacitycurve
