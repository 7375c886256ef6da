#ifndef CALDRITH_TRANSFERPRESETS_H
#define CALDRITH_TRANSFERPRESETS_H

#include "renderer/opacitycurve.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QColor>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Transfer-function presets: colour and opacity at data values, in JSON
// files (docs in the README), shipped with the program (":/presets") and
// saved by users (userFolder()). A preset becomes the window's limits and
// an opacity curve across them for one volume through its value mapping.
// Free of GL.
namespace transferpresets {

constexpr int version = 1;
// The largest preset file read.
constexpr qint64 maxFileBytes = 1 << 20;

// What a preset's values are in.
enum class Unit
{
    HU,     // Hounsfield units: only for volumes whose values are in HU
    Value,  // the volume's data values, whatever their unit
    Window, // 0 to 1 across the volume's default window (histogram::percentileWindow)
};

struct Point
{
    double value = 0.0;
    double opacity = 0.0;
    QColor colour; // on every point or none
};

struct Preset
{
    QString name;     // as --preset takes it: "ct-bone"
    QString label;    // for lists: "CT bone"
    QString modality; // "CT", "MR"; empty: any volume
    Unit unit = Unit::Value;
    QString colourMap; // for points without colours; empty: the view's
    QVector<Point> points;
    QString fileName;  // where it was read from
    bool user = false; // saved by the user (not shipped)

    bool operator==(const Preset &o) const;
};

// A preset from its JSON; none, with why, for anything else (not an object,
// a newer version, an unknown unit, fewer than 2 or more than
// opacitycurve::maxPoints points, values not finite or decreasing, the last
// not above the first, opacities outside 0 to 1, colours on some points
// only or not "#rrggbb", a name other than lower-case letters, digits and
// '-').
std::optional<Preset> parse(const QByteArray &json, QString *why);
QByteArray toJson(const Preset &preset);
// A preset file (a regular file of at most maxFileBytes).
std::optional<Preset> read(const QString &fileName, QString *why);
// Writes under a temporary name renamed when complete.
bool write(const QString &fileName, const Preset &preset, QString *why);

// Where the user's presets are kept (created when saving).
QString userFolder();
// The shipped presets, then the user's (a user's preset of a shipped name
// takes its place); files that cannot be read are left out with a line in
// warnings.
QVector<Preset> all(QStringList *warnings = nullptr);
QVector<Preset> shipped();
const Preset *find(const QVector<Preset> &presets, const QString &name);
// A name made of a label: "My bone" -> "my-bone".
QString nameOf(const QString &label);

// Whether a preset fits a volume: HU presets need values in HU, a
// preset's modality the volume's (or, for CT, values in HU).
bool fits(const Preset &preset, const VolumeMetaData &volume);
// The preset a newly shown volume starts with: ct-bone for values in HU,
// mr-default for MR, ramp for any other.
QString defaultName(const VolumeMetaData &volume);

// The window's limits (intensities, 0 to 1) and the curve across them that
// a preset gives on a volume, and its colour map (empty: keep the view's).
struct Function
{
    float lower = 0.0f;
    float upper = 1.0f;
    opacitycurve::Curve curve;
    QString colourMap;
};
// None, with why, when the preset does not fit the volume or covers no
// range of its intensities. defaultWindow: the volume's (intensities), for
// presets in Unit::Window.
std::optional<Function> toFunction(const Preset &preset, const ValueMapping &values,
                                   const QPair<double, double> &defaultWindow, QString *why);
// The same for a volume's record (its mapping and histogram).
std::optional<Function> toFunction(const Preset &preset, const VolumeMetaData &volume,
                                   QString *why);

// A preset of the current function on a volume: values in its data units
// (HU when it has them), the curve's colours or the colour map.
Preset fromFunction(const Function &function, const ValueMapping &values, const QString &label);

// "ct-bone  CT bone  CT  HU": one line per preset for --list-presets.
QString listing(const QVector<Preset> &presets);

} // namespace transferpresets

#endif
