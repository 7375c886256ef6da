/*
 * Holds the built-in colour maps and interpolates between their stops. The lookups by name walk
 * the one list that all() owns, and table() fills its RGBA entries by calling colourAt at even
 * steps.
 */
#include "renderer/colourmaps.h"

#include <algorithm>
#include <cmath>

namespace colourmaps {

namespace {

QVector3D rgb(int r, int g, int b)
{
    return QVector3D(float(r), float(g), float(b)) / 255.0f;
}

} // namespace

// The list is built on the first call and then stays unchanged until the program ends, so pointers
// into it, such as those from ofName, remain valid.
const QVector<ColourMap> &all()
{
    // Stops sampled from the published maps: matplotlib's viridis and
    // magma, ParaView's "Cool to Warm" (Moreland 2009), and bone and hot
    // as MATLAB defines them.
    static const QVector<ColourMap> maps = {
        {"grey", QT_TRANSLATE_NOOP("ColourMap", "Grey"), {rgb(0, 0, 0), rgb(255, 255, 255)}},
        {"bone",
         QT_TRANSLATE_NOOP("ColourMap", "Bone"),
         {rgb(0, 0, 1), rgb(81, 81, 113), rgb(166, 198, 198), rgb(255, 255, 255)}},
        {"hot",
         QT_TRANSLATE_NOOP("ColourMap", "Hot"),
         {rgb(0, 0, 0), rgb(255, 0, 0), rgb(255, 255, 0), rgb(255, 255, 255)}},
        {"viridis",
         QT_TRANSLATE_NOOP("ColourMap", "Viridis"),
         {rgb(68, 1, 84), rgb(72, 40, 120), rgb(62, 73, 137), rgb(49, 104, 142), rgb(38, 130, 142),
          rgb(31, 158, 137), rgb(53, 183, 121), rgb(109, 205, 89), rgb(180, 222, 44),
          rgb(253, 231, 37)}},
        {"magma",
         QT_TRANSLATE_NOOP("ColourMap", "Magma"),
         {rgb(0, 0, 4), rgb(28, 16, 68), rgb(79, 18, 123), rgb(129, 37, 129), rgb(181, 54, 122),
          rgb(229, 80, 100), rgb(251, 135, 97), rgb(254, 194, 135), rgb(252, 253, 191)}},
        {"cool-warm",
         QT_TRANSLATE_NOOP("ColourMap", "Cool to warm"),
         {rgb(59, 76, 192), rgb(98, 130, 234), rgb(141, 176, 254), rgb(184, 208, 249),
          rgb(221, 221, 221), rgb(245, 196, 173), rgb(244, 154, 123), rgb(222, 96, 77),
          rgb(180, 4, 38)}},
        {"diverging",
         QT_TRANSLATE_NOOP("ColourMap", "Blue, white, red"),
         {rgb(5, 48, 97), rgb(67, 147, 195), rgb(247, 247, 247), rgb(214, 96, 77),
          rgb(103, 0, 31)}},
    };
    return maps;
}

// Ignores case, so "Viridis" finds viridis. An unknown name gives null, which callers must check
// for.
const ColourMap *ofName(const QString &name)
{
    for (const ColourMap &map : all()) {
        if (name.compare(QLatin1String(map.name), Qt::CaseInsensitive) == 0)
            return &map;
    }
    return nullptr;
}

QStringList names()
{
    QStringList list;
    for (const ColourMap &map : all())
        list << QLatin1String(map.name);
    return list;
}

QVector3D colourAt(const ColourMap &map, float t)
{
    const int last = map.stops.size() - 1;
    // A single stop is the colour everywhere; with no stops, value(0) gives a zero vector, which
    // is black.
    if (last <= 0)
        return map.stops.value(0);
    // A NaN would pass through clamp and must not reach the conversion to int, so anything not
    // finite counts as 0, infinity included.
    const float at = std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f) * float(last);
    // At t = 1 the position equals last; holding i one below keeps i + 1 inside the stops, with f
    // = 1. For ten stops, t = 0.5 gives position 4.5, halfway between stops 4 and 5.
    const int i = std::min(int(at), last - 1);
    const float f = at - float(i);
    return map.stops[i] * (1.0f - f) + map.stops[i + 1] * f;
}

QVector<float> table(const ColourMap &map, int size)
{
    QVector<float> entries;
    entries.reserve(4 * size);
    for (int i = 0; i < size; ++i) {
        // Dividing by size - 1 puts both ends of the map into the table.
        const QVector3D c = colourAt(map, float(i) / float(size - 1));
        entries << c.x() << c.y() << c.z() << 1.0f;
    }
    return entries;
}

} // namespace colourmaps
