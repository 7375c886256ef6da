#ifndef CALDRITH_COLOURMAPS_H
#define CALDRITH_COLOURMAPS_H

#include <QString>
#include <QStringList>
#include <QVector3D>
#include <QVector>

// The colours intensities are shown in, and the table the slice shader
// reads them from. Free of GL.
namespace colourmaps {

struct ColourMap
{
    const char *name;  // as --colormap and view files take it: "viridis"
    const char *label; // for menus: "Viridis"
    // Colours at evenly spaced intensities from 0 to 1, in between linear.
    QVector<QVector3D> stops;
};

// grey (the default: the intensity itself), bone, hot, viridis, magma,
// cool-warm (ParaView's default) and a diverging blue-white-red.
const QVector<ColourMap> &all();
const ColourMap *ofName(const QString &name);
QStringList names();
constexpr const char *defaultName = "grey";

// The map's colour at an intensity (clamped to 0 to 1).
QVector3D colourAt(const ColourMap &map, float t);

// Entries the shader's table has: fine enough that its linear
// interpolation stays far within one level of an 8-bit picture.
constexpr int tableSize = 4096;
// The table for a map: entry i is the colour at intensity i / (size - 1),
// as RGBA floats (alpha 1: the window decides opacity).
QVector<float> table(const ColourMap &map, int size = tableSize);

} // namespace colourmaps

#endif
