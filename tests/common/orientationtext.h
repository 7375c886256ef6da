#ifndef CALDRITH_ORIENTATIONTEXT_H
#define CALDRITH_ORIENTATIONTEXT_H

#include <QQuaternion>
#include <QString>
#include <QVector4D>

#include <cmath>

// A turn as text to five decimals, so that tables can compare turns: q and
// -q are the same turn (the one with w >= 0 is written), and the same turn
// computed in another order may differ in its last bits.
inline QString orientationText(const QQuaternion &q)
{
    QVector4D v = q.normalized().toVector4D();
    if (v.w() < 0.0f || (v.w() == 0.0f && (v.x() < 0.0f || (v.x() == 0.0f && v.y() < 0.0f))))
        v = -v;
    // (+ 0.0: a tiny negative rounds to 0, not -0)
    const auto rounded = [](float f) { return std::round(double(f) * 1e5) / 1e5 + 0.0; };
    return QStringLiteral("%1 %2 %3 %4")
        .arg(rounded(v.w()))
        .arg(rounded(v.x()))
        .arg(rounded(v.y()))
        .arg(rounded(v.z()));
}

#endif
