#include "renderer/viewsettingrange.h"

#include <QLocale>
#include <QString>

#include <cmath>

int ViewSettingRange::toSlider(float value) const
{
    const double position = inverse ? 1.0 / double(value) : double(value) * sliderScale;
    return int(std::lround(position));
}

float ViewSettingRange::fromSlider(int position) const
{
    return inverse ? 1.0f / float(position) : float(position) / float(sliderScale);
}

namespace viewsetting {

QVector<const ViewSettingRange *> all()
{
    return {&distance,   &lightAngle, &sliceSpacing, &windowLimit,
            &focalPlane, &blurAmount, &gaussianSigma};
}

} // namespace viewsetting

QString shortestDecimal(float value)
{
    for (int digits = 1; digits < 9; ++digits) {
        const QString text = QString::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            return QString::number(text.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return QString::number(double(value), 'g', 9);
}
