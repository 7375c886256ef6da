/*
 * Converts view settings to whole slider positions and back, lists the ranges, and translates
 * layouts to and from their names. shortestDecimal() writes a float with as few digits as still
 * read back the same.
 */
#include "renderer/viewsettingrange.h"

#include <utility>

#include <QLocale>
#include <QString>

#include <cmath>

// Rounding to a whole position loses detail: an inverse setting of 0.3 goes to 3, and fromSlider()
// returns a third.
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

namespace {
constexpr std::pair<Layout, const char *> layoutNames[] = {
    {Layout::ThreeD, "3d"}, {Layout::ThreeDAndSlices, "3d+3"}, {Layout::Four, "four"}};
}

QString layoutName(Layout layout)
{
    for (const auto &[value, name] : layoutNames) {
        if (value == layout)
            return QLatin1String(name);
    }
    return QString();
}

bool layoutOfName(const QString &name, Layout &layout)
{
    // On an unknown name, layout keeps its value.
    for (const auto &[value, text] : layoutNames) {
        if (name == QLatin1String(text)) {
            layout = value;
            return true;
        }
    }
    return false;
}

} // namespace viewsetting

QString shortestDecimal(float value)
{
    for (int digits = 1; digits < 9; ++digits) {
        // At one digit 20 reads "2e+01"; the second conversion turns that into "20". Nine digits,
        // the fallback, are enough for any finite float.
        const QString text = QString::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            return QString::number(text.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return QString::number(double(value), 'g', 9);
}
