/*
 * Keeps the values that make up a view within their limits, stores them as JSON and blends them
 * into movie frames. The setters return false and change nothing on input they refuse, and clamp
 * most finite numbers to their range. One table of fields serves both directions of the file
 * format: writing asks each entry for its value, reading lays the file's values over a base state
 * in the table's order. Blending two states goes through the same setters, so a frame between two
 * keys obeys the same limits as a view set by hand.
 */
#include "renderer/viewstate.h"

#include "renderer/rendermath.h"
#include "renderer/viewsettingrange.h"
#include "volume/fileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

bool finite(float a)
{
    return std::isfinite(a);
}

// Sets a field to a finite value kept in its settings row's range.
bool setRanged(float &field, float value, const ViewSettingRange &range)
{
    // Refused before clamping: a NaN compares false with both ends, so clamp would hand it through
    // unchanged. An infinity is refused too, not taken as the range's end.
    if (!finite(value))
        return false;
    field = range.clamp(value);
    return true;
}

} // namespace

bool ViewState::setOrientation(const QQuaternion &orientation)
{
    // The squared length is tested as well as the parts: components of 1e20 are finite, but their
    // squares overflow a float. An all-zero quaternion has no direction to normalise.
    const QVector4D q = orientation.toVector4D();
    if (!finite(q.x()) || !finite(q.y()) || !finite(q.z()) || !finite(q.w()) || q.isNull() ||
        !std::isfinite(q.lengthSquared()))
        return false;
    // One already of unit length within a float's rounding is kept as it is:
    // normalising it again could change its last bits, and a state written to
    // a file would not read back as itself.
    m_orientation =
        std::fabs(q.lengthSquared() - 1.0f) <= 1e-6f ? orientation : orientation.normalized();
    return true;
}

bool ViewState::setRotation(float x, float y)
{
    // Only the resulting orientation is stored, not the two angles, so they cannot be read back
    // from the state.
    if (!finite(x) || !finite(y))
        return false;
    // Whole turns first: a huge angle then turns as its remainder does.
    return setOrientation(
        rendermath::orientationOfAngles(rendermath::wrapDegrees(x), rendermath::wrapDegrees(y)));
}

bool ViewState::setPan(const QVector2D &pan)
{
    if (!finite(pan.x()) || !finite(pan.y()))
        return false;
    m_pan = QVector2D(std::clamp(pan.x(), -panLimit, panLimit),
                      std::clamp(pan.y(), -panLimit, panLimit));
    return true;
}

bool ViewState::setDistance(float distance)
{
    return setRanged(m_distance, distance, viewsetting::distance);
}

bool ViewState::setLight(float azimuth, float angle)
{
    // Both are checked before either is stored, so a bad angle cannot leave a new azimuth behind.
    // The azimuth goes round and is wrapped; the angle has ends and is clamped, 120 to 90.
    if (!finite(azimuth) || !finite(angle))
        return false;
    m_lightAzimuth = rendermath::wrapDegrees(azimuth);
    m_lightAngle = viewsetting::lightAngle.clamp(angle);
    return true;
}

// Does not look at the upper limit: a caller that sets both has to keep them in order.
bool ViewState::setLowerWindow(float limit)
{
    return setRanged(m_lowerWindow, limit, viewsetting::windowLimit);
}

bool ViewState::setUpperWindow(float limit)
{
    return setRanged(m_upperWindow, limit, viewsetting::windowLimit);
}

bool ViewState::setSliceSpacing(float spacing)
{
    return setRanged(m_sliceSpacing, spacing, viewsetting::sliceSpacing);
}

bool ViewState::setFocalPlane(float plane)
{
    return setRanged(m_focalPlane, plane, viewsetting::focalPlane);
}

bool ViewState::setBlur(float blur)
{
    return setRanged(m_blur, blur, viewsetting::blurAmount);
}

bool ViewState::setSigma(float sigma)
{
    // A Gaussian needs a positive sigma; zero or less is a mistake, not a
    // value to clamp.
    return sigma > 0.0f && setRanged(m_sigma, sigma, viewsetting::gaussianSigma);
}

bool ViewState::setOpacity(const opacitycurve::Curve &curve)
{
    if (!opacitycurve::isValid(curve))
        return false;
    // Kept to a float's precision, as every other number of the state: a
    // curve written to a view file reads back the same.
    m_opacity.clear();
    // Building the colour from rgb() drops alpha and any other colour model, which leaves just
    // what "#rrggbb" can hold in a file. A point without a colour gets an invalid QColor, the mark
    // for having none.
    for (const opacitycurve::Point &p : curve) {
        m_opacity << opacitycurve::Point{double(float(p.position)), double(float(p.opacity)),
                                         p.colour.isValid() ? QColor(p.colour.rgb()) : QColor()};
    }
    return true;
}

bool ViewState::setColourMap(const QString &name)
{
    const colourmaps::ColourMap *map = colourmaps::ofName(name);
    if (!map)
        return false;
    // Stores the table's own spelling of the name, not the caller's.
    m_colourMap = QLatin1String(map->name);
    return true;
}

bool ViewState::setCrop(const CropBox &box)
{
    if (!box.isValid())
        return false;
    m_crop = box;
    return true;
}

bool ViewState::setCrosshair(const std::optional<WorldMatrix::Vector> &point)
{
    // No point at all is valid and clears the crosshair. A point needs every coordinate finite;
    // they are not clamped, as they have no range here.
    if (point &&
        !std::all_of(point->begin(), point->end(), [](double v) { return std::isfinite(v); }))
        return false;
    m_crosshair = point;
    return true;
}

bool ViewState::operator==(const ViewState &o) const
{
    // The comparison is exact, without a tolerance, so values that go through a file must come
    // back bit for bit to compare equal. A field missing from this list would let states that
    // differ in it pass as the same. The orientations q and -q count as different, although they
    // turn a view alike.
    return m_orientation == o.m_orientation && m_pan == o.m_pan && m_distance == o.m_distance &&
           m_projection == o.m_projection && m_lightAzimuth == o.m_lightAzimuth &&
           m_lightAngle == o.m_lightAngle && m_lowerWindow == o.m_lowerWindow &&
           m_upperWindow == o.m_upperWindow && m_sliceSpacing == o.m_sliceSpacing &&
           m_fixSlicingMatrix == o.m_fixSlicingMatrix && m_depthOfField == o.m_depthOfField &&
           m_focalPlane == o.m_focalPlane && m_blur == o.m_blur && m_smoothing == o.m_smoothing &&
           m_sigma == o.m_sigma && m_boundingBox == o.m_boundingBox &&
           m_showLight == o.m_showLight && m_physicalProportions == o.m_physicalProportions &&
           m_fastPreview == o.m_fastPreview && m_orientationLabels == o.m_orientationLabels &&
           m_orientationMarker == o.m_orientationMarker && m_crop == o.m_crop &&
           m_colourMap == o.m_colourMap && m_opacity == o.m_opacity &&
           m_clipPlane == o.m_clipPlane && m_layout == o.m_layout && m_crosshair == o.m_crosshair &&
           m_slicePlanes == o.m_slicePlanes;
}

namespace viewfile {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ViewFile", text);
}

// A float as the shortest decimal that reads back to it, so files say 0.6,
// not 0.60000002384.
QJsonValue number(float value)
{
    return shortestDecimal(value).toDouble();
}

QJsonArray pair(float a, float b)
{
    return {number(a), number(b)};
}

// How one field reads: a number kept in a range (clamped with a warning), a
// pair of numbers, a switch or a word. Each reader sets the field and says
// what it changed about the value, if anything.
struct Field
{
    const char *name;
    // Empty for a field that is read but not written; toJson skips it.
    std::function<QJsonValue(const ViewState &)> get;
    // False means that the value was of the wrong kind or refused and the state is unchanged;
    // fromJson then words the warning. True with a warning means that a changed value was used.
    std::function<bool(ViewState &, const QJsonValue &, QString &warning)> set;
};

QString outside(const char *name, double value, const ViewSettingRange &range, float used)
{
    return tr("\"%1\" %2 is outside %3 to %4; %5 is used")
        .arg(QLatin1String(name), QString::number(value), shortestDecimal(range.low),
             shortestDecimal(range.high), shortestDecimal(used));
}

// A number as the float the state keeps (beyond what a float holds: its
// largest). Ranges are checked on these, so that a value the program wrote
// (the shortest decimal of a float at a range's end) reads back without a
// warning.
float asFloat(double v)
{
    // Clamped first, because converting a double beyond a float's range is undefined: 1e300
    // becomes the largest float, which a settings row then clamps to its own end.
    constexpr double most = double(std::numeric_limits<float>::max());
    return float(std::clamp(v, -most, most));
}

bool outsideOf(const ViewSettingRange &range, double v)
{
    // The slice spacing's low end, 0.001f, is about 0.00100000005 as a double, above the 0.001 a
    // file holds for it. Compared as doubles, that value would count as outside; as floats the two
    // are equal.
    const float f = asFloat(v);
    return f < range.low || f > range.high;
}

// A number in a settings row's range: out of range is clamped, with a warning.
Field ranged(const char *name, const ViewSettingRange &range, float (ViewState::*get)() const,
             bool (ViewState::*set)(float))
{
    // The getter and setter come as member pointers, so one function serves each plain ranged
    // number. The second lambda copies range and the pointers, so the table's entry does not
    // depend on this call's parameters.
    return {name, [get](const ViewState &s) { return number((s.*get)()); },
            [=](ViewState &s, const QJsonValue &value, QString &warning) {
                if (!value.isDouble())
                    return false;
                const double v = value.toDouble();
                // The setter clamps as well, but silently; the value is needed here for the
                // warning to name it.
                const float clamped = range.clamp(asFloat(v));
                if (outsideOf(range, v))
                    warning = outside(name, v, range, clamped);
                return (s.*set)(clamped);
            }};
}

Field flag(const char *name, bool (ViewState::*get)() const, void (ViewState::*set)(bool))
{
    return {name, [get](const ViewState &s) { return QJsonValue((s.*get)()); },
            [set](ViewState &s, const QJsonValue &value, QString &) {
                if (!value.isBool())
                    return false;
                (s.*set)(value.toBool());
                return true;
            }};
}

// Two numbers; angles are brought into 0 to 360 (in double, so a huge angle
// still lands there).
bool readPair(const QJsonValue &value, double &a, double &b)
{
    // Both outputs are written only on success, so callers must test the result before they use
    // them.
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != 2 || !array.at(0).isDouble() || !array.at(1).isDouble())
        return false;
    a = array.at(0).toDouble();
    b = array.at(1).toDouble();
    return true;
}

// For example 725 becomes 5 and -725 becomes -5, as fmod keeps the sign.
float wrapped(double degrees)
{
    // Only what a float cannot hold is brought near first; the state wraps
    // the rest as it wraps any angle (360 stays 360, as the renderer keeps it).
    return float(std::fabs(degrees) > 360.0 ? std::fmod(degrees, 360.0) : degrees);
}

const QVector<Field> &fields()
{
    using S = ViewState;
    using namespace viewsetting;
    // Built once, on first use. fromJson walks the rows from top to bottom whatever the order of
    // the keys in the file, so the order counts where two rows set the same thing, as the first
    // two do. A new setting needs a row here to be written, to be read, and not to be reported as
    // unknown.
    static const QVector<Field> table = {
        // Turns about x and y, as files before the orientation had them:
        // read, not written; an orientation in the same file wins.
        {"rotation", nullptr,
         [](S &s, const QJsonValue &value, QString &) {
             double x, y;
             return readPair(value, x, y) && s.setRotation(wrapped(x), wrapped(y));
         }},
        {"orientation",
         [](const S &s) {
             const QQuaternion &q = s.orientation();
             return QJsonArray{number(q.scalar()), number(q.x()), number(q.y()), number(q.z())};
         },
         [](S &s, const QJsonValue &value, QString &) {
             // A value that is not a list becomes an empty array here and so fails the size test.
             const QJsonArray array = value.toArray();
             if (array.size() != 4)
                 return false;
             float q[4];
             for (int i = 0; i < 4; ++i) {
                 if (!array.at(i).isDouble())
                     return false;
                 q[i] = asFloat(array.at(i).toDouble());
             }
             // The four numbers, scalar first, need not have unit length: setOrientation
             // normalises them, and refuses four zeros.
             return s.setOrientation(QQuaternion(q[0], q[1], q[2], q[3]));
         }},
        {"pan", [](const S &s) { return pair(s.pan().x(), s.pan().y()); },
         [](S &s, const QJsonValue &value, QString &warning) {
             double x, y;
             if (!readPair(value, x, y))
                 return false;
             // Kept as the file gave it, so that comparing it with the state's pan afterwards
             // shows whether setPan clamped it.
             const QVector2D pan(asFloat(x), asFloat(y));
             if (!s.setPan(pan))
                 return false;
             if (s.pan() != pan)
                 warning = tr("\"pan\" %1, %2 is outside -%3 to %3; %4, %5 is used")
                               .arg(QString::number(x), QString::number(y),
                                    shortestDecimal(ViewState::panLimit),
                                    shortestDecimal(s.pan().x()), shortestDecimal(s.pan().y()));
             return true;
         }},
        ranged("distance", distance, &S::distance, &S::setDistance),
        {"projection",
         [](const S &s) {
             return QJsonValue(s.projection() == S::Projection::Orthographic
                                   ? QStringLiteral("orthographic")
                                   : QStringLiteral("perspective"));
         },
         [](S &s, const QJsonValue &value, QString &) {
             const QString word = value.toString();
             if (word == QLatin1String("perspective"))
                 s.setProjection(S::Projection::Perspective);
             else if (word == QLatin1String("orthographic"))
                 s.setProjection(S::Projection::Orthographic);
             else
                 return false;
             return true;
         }},
        {"light", [](const S &s) { return pair(s.lightAzimuth(), s.lightAngle()); },
         [](S &s, const QJsonValue &value, QString &warning) {
             double azimuth, angle;
             if (!readPair(value, azimuth, angle))
                 return false;
             // Only the angle can bring a warning: the azimuth goes round, so 400 is simply read
             // as 40.
             const float clamped = lightAngle.clamp(asFloat(angle));
             if (outsideOf(lightAngle, angle))
                 warning = outside("light", angle, lightAngle, clamped);
             return s.setLight(wrapped(azimuth), clamped);
         }},
        flag("showLight", &S::showLight, &S::setShowLight),
        {"opacity",
         [](const S &s) {
             // [position, opacity], or with the point's colour third.
             QJsonArray points;
             for (const opacitycurve::Point &p : s.opacity()) {
                 // A plain point is written as [0.5, 0.2], one with a colour as [0.5, 0.2,
                 // "#ff8000"].
                 QJsonArray point = pair(float(p.position), float(p.opacity));
                 if (p.colour.isValid())
                     point.append(p.colour.name(QColor::HexRgb));
                 points.append(point);
             }
             return QJsonValue(points);
         },
         [](S &s, const QJsonValue &value, QString &) {
             opacitycurve::Curve curve;
             for (const QJsonValue &point : value.toArray()) {
                 QJsonArray parts = point.toArray();
                 std::optional<QColor> colour;
                 // The colour is taken off the end, and what is left must be a pair of numbers. A
                 // point with one part or with four therefore fails in readPair.
                 if (parts.size() == 3) {
                     colour = opacitycurve::parseColour(parts.last().toString());
                     if (!colour)
                         return false;
                     parts.removeLast();
                 }
                 double position, opacity;
                 if (!readPair(parts, position, opacity))
                     return false;
                 curve << opacitycurve::Point{position, opacity, colour.value_or(QColor())};
             }
             // isArray is asked here because the loop above runs zero times for any other kind of
             // value. The state is first touched at this point, so one bad point leaves the old
             // curve complete.
             return value.isArray() && s.setOpacity(curve);
         }},
        {"colormap", [](const S &s) { return QJsonValue(s.colourMap()); },
         [](S &s, const QJsonValue &value, QString &) {
             return value.isString() && s.setColourMap(value.toString());
         }},
        {"window", [](const S &s) { return pair(s.lowerWindow(), s.upperWindow()); },
         [](S &s, const QJsonValue &value, QString &warning) {
             double lower, upper;
             if (!readPair(value, lower, upper))
                 return false;
             const auto limit = [](double v) { return windowLimit.clamp(asFloat(v)); };
             if (outsideOf(windowLimit, lower) || outsideOf(windowLimit, upper)) {
                 warning = tr("\"window\" %1 to %2 is outside 0 to 1; %3 to %4 is used")
                               .arg(QString::number(lower), QString::number(upper),
                                    shortestDecimal(limit(lower)), shortestDecimal(limit(upper)));
             }
             if (lower > upper) {
                 // As the window's controls keep them: the lower limit never above.
                 warning = tr("\"window\" %1 to %2 has its lower limit above the upper; "
                              "they are swapped")
                               .arg(QString::number(lower), QString::number(upper));
                 // The state's setters do not compare the two limits, so their order is settled
                 // here: [0.8, 0.2] gives a lower limit of 0.2 and an upper one of 0.8.
                 std::swap(lower, upper);
             }
             return s.setLowerWindow(limit(lower)) && s.setUpperWindow(limit(upper));
         }},
        ranged("sliceSpacing", sliceSpacing, &S::sliceSpacing, &S::setSliceSpacing),
        flag("depthOfField", &S::depthOfField, &S::setDepthOfField),
        ranged("focalPlane", focalPlane, &S::focalPlane, &S::setFocalPlane),
        ranged("blur", blurAmount, &S::blur, &S::setBlur),
        flag("smoothing", &S::smoothing, &S::setSmoothing),
        ranged("sigma", gaussianSigma, &S::sigma, &S::setSigma),
        flag("boundingBox", &S::boundingBox, &S::setBoundingBox),
        flag("physicalProportions", &S::physicalProportions, &S::setPhysicalProportions),
        flag("fastPreview", &S::fastPreview, &S::setFastPreview),
        {"crop",
         [](const S &s) {
             QJsonArray limits;
             for (float v : s.crop().limits())
                 limits << number(v);
             return QJsonValue(limits);
         },
         [](S &s, const QJsonValue &value, QString &) {
             const QJsonArray array = value.toArray();
             std::array<double, 6> limits{};
             if (array.size() != 6)
                 return false;
             for (int i = 0; i < 6; ++i) {
                 if (!array.at(i).isDouble())
                     return false;
                 limits[size_t(i)] = array.at(i).toDouble();
             }
             // No reason is asked for: when the limits make no box, fromJson reports the field in
             // its own words.
             const std::optional<CropBox> box = CropBox::fromLimits(limits, nullptr);
             return box && s.setCrop(*box);
         }},
        flag("clipPlane", &S::clipPlane, &S::setClipPlane),
        flag("orientationLabels", &S::orientationLabels, &S::setOrientationLabels),
        flag("orientationMarker", &S::orientationMarker, &S::setOrientationMarker),
        {"layout", [](const S &s) { return QJsonValue(layoutName(s.layout())); },
         [](S &s, const QJsonValue &value, QString &) {
             Layout layout;
             if (!layoutOfName(value.toString(), layout))
                 return false;
             s.setLayout(layout);
             return true;
         }},
        flag("slicePlanes", &S::slicePlanes, &S::setSlicePlanes),
        // Millimetres in double: a point read back is the point written.
        {"crosshair",
         [](const S &s) {
             // Written as null and not left out, so that reading the file clears a crosshair the
             // base state has.
             if (!s.crosshair())
                 return QJsonValue();
             const WorldMatrix::Vector &p = *s.crosshair();
             return QJsonValue(QJsonArray{p[0], p[1], p[2]});
         },
         [](S &s, const QJsonValue &value, QString &) {
             if (value.isNull())
                 return s.setCrosshair(std::nullopt);
             const QJsonArray array = value.toArray();
             if (array.size() != 3)
                 return false;
             WorldMatrix::Vector p{};
             for (int i = 0; i < 3; ++i) {
                 if (!array.at(i).isDouble())
                     return false;
                 p[size_t(i)] = array.at(i).toDouble();
             }
             return s.setCrosshair(p);
         }},
        // Not the fixed slicing planes: they keep an earlier camera's, which
        // a file cannot bring back.
    };
    return table;
}

QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::String:
        // Cut to 40 characters, so that a long string in the file cannot flood the warning.
        return QLatin1Char('"') + value.toString().left(40) + QLatin1Char('"');
    case QJsonValue::Array:
        return tr("a list");
    case QJsonValue::Object:
        return tr("an object");
    default:
        return tr("null");
    }
}

} // namespace

QJsonObject toJson(const ViewState &state)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), version);
    for (const Field &field : fields()) {
        if (field.get)
            object.insert(QLatin1String(field.name), field.get(state));
    }
    return object;
}

// Only the version can make this fail, with error set. After that a field with a bad value keeps
// what base has and adds a warning, so one mistake does not cost the rest of the view. Both
// warnings and error may be null.
std::optional<ViewState> fromJson(const QJsonObject &object, const ViewState &base,
                                  QStringList *warnings, QString *error)
{
    const QJsonValue versionValue = object.value(QStringLiteral("version"));
    // A missing or non-numeric version reads as -1 and is refused below, as are 0 and 1.5.
    const double fileVersion = versionValue.toDouble(-1);
    if (!versionValue.isDouble() || fileVersion < 1 || fileVersion != std::floor(fileVersion)) {
        if (error)
            *error = tr("it has no view version (\"version\": %1)").arg(version);
        return std::nullopt;
    }
    // A newer file is refused whole, not read in part. Any whole version from 1 up to the current
    // one goes through the same table.
    if (fileVersion > version) {
        if (error) {
            *error = tr("it is a view of version %1; this Caldrith reads version %2")
                         .arg(QString::number(fileVersion))
                         .arg(version);
        }
        return std::nullopt;
    }
    // What the file does not name stays as in base: a file with just a version and a blur changes
    // only the blur.
    ViewState state = base;
    QStringList found;
    for (const Field &field : fields()) {
        const QString name = QLatin1String(field.name);
        // Noted before the test for presence, so that the list ends up holding each known name for
        // the check after the loop.
        found << name;
        if (!object.contains(name))
            continue;
        const QJsonValue value = object.value(name);
        QString warning;
        if (!field.set(state, value, warning))
            warning = tr("\"%1\" cannot be %2; it is left as it was").arg(name, kindOf(value));
        if (!warning.isEmpty() && warnings)
            *warnings << warning;
    }
    found << QStringLiteral("version");
    // A second pass over the file's own keys, to report a misspelt or foreign one such as "zoom".
    // It adds warnings only; the state is finished by now.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!found.contains(it.key()) && warnings)
            *warnings << tr("\"%1\" is not a view setting; it is ignored").arg(it.key().left(60));
    }
    return state;
}

bool write(const QString &fileName, const ViewState &state, QString *error)
{
    // QSaveFile writes to a temporary file, and commit puts it in the place of fileName, so a
    // failure at any step leaves an existing file as it was. The count is compared because write
    // can return less than the whole text, or -1.
    QSaveFile file(fileName);
    const QByteArray text = QJsonDocument(toJson(state)).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<ViewState> read(const QString &fileName, const ViewState &base, QStringList *warnings,
                              QString *error)
{
    // A view is a few hundred bytes; anything far larger is not one.
    constexpr qint64 limit = 1 << 20;
    QByteArray text;
    qint64 size = 0;
    QString reason;
    // A file of exactly 1048576 bytes is still accepted; one byte more is refused below.
    if (!fileaccess::readHead(fileName, limit + 1, text, size, reason)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    // Puts the file's name in front of a reason and returns nullopt, so each check below can
    // return its result directly. A file that could not be read at all keeps the reason from
    // readHead unwrapped.
    const auto refuse = [&](const QString &why) {
        if (error) {
            *error = tr("%1 is not a view file Caldrith reads: %2")
                         .arg(QDir::toNativeSeparators(fileName), why);
        }
        return std::nullopt;
    };
    // Comes before parsing, so that a text cut off at the limit is reported as too large and not
    // as broken JSON.
    if (size > limit)
        return refuse(tr("it is larger than 1 MiB"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return refuse(tr("it is not JSON (%1 at byte %2)")
                          .arg(parseError.errorString())
                          .arg(parseError.offset));
    }
    if (!document.isObject())
        return refuse(tr("it holds no JSON object"));
    std::optional<ViewState> state = fromJson(document.object(), base, warnings, &reason);
    if (!state)
        return refuse(reason);
    return state;
}

} // namespace viewfile

namespace viewpath {

// At either end the key itself is returned, free of rounding. In between the result starts as a
// copy of a, so what is not mixed below, such as the projection, colour map, opacity curve, sigma
// and the switches, stays as in a and changes to b's only when t reaches 1.
ViewState between(const ViewState &a, const ViewState &b, float t)
{
    if (t >= 1.0f)
        return b;
    ViewState v = a;
    if (t <= 0.0f)
        return v;
    const auto mix = [t](float x, float y) { return x + (y - x) * t; };
    // slerp turns at an even rate along the arc, which mixing the four components one by one would
    // not.
    v.setOrientation(QQuaternion::slerp(a.orientation(), b.orientation(), t));
    v.setDistance(mix(a.distance(), b.distance()));
    v.setPan(a.pan() + (b.pan() - a.pan()) * t);
    // The azimuth the shorter way round the circle.
    float turn = std::fmod(b.lightAzimuth() - a.lightAzimuth(), 360.0f);
    // From 350 to 10 the difference is -340, which becomes a turn of 20; from 10 to 350 it is 340,
    // which becomes -20.
    turn += turn > 180.0f ? -360.0f : turn < -180.0f ? 360.0f : 0.0f;
    // The added 360 keeps a backward turn past zero positive: from 10, a turn of -20 ends at 350,
    // not -10. Halfway from 350 to 10 the sum is 720, which gives 0.
    v.setLight(std::fmod(a.lightAzimuth() + turn * t + 360.0f, 360.0f),
               mix(a.lightAngle(), b.lightAngle()));
    v.setLowerWindow(mix(a.lowerWindow(), b.lowerWindow()));
    v.setUpperWindow(mix(a.upperWindow(), b.upperWindow()));
    v.setSliceSpacing(mix(a.sliceSpacing(), b.sliceSpacing()));
    v.setFocalPlane(mix(a.focalPlane(), b.focalPlane()));
    v.setBlur(mix(a.blur(), b.blur()));
    CropBox crop;
    for (size_t k = 0; k < 3; ++k) {
        crop.from[k] = mix(a.crop().from[k], b.crop().from[k]);
        crop.to[k] = mix(a.crop().to[k], b.crop().to[k]);
    }
    v.setCrop(crop);
    return v;
}

ViewState along(const QVector<ViewState> &keys, int index, int frames)
{
    if (keys.isEmpty())
        return ViewState();
    // With a single frame there is no span to spread, and the division by frames - 1 below would
    // be by zero; the first key is shown.
    if (keys.size() == 1 || frames <= 1)
        return keys.front();
    // Spreads the frames evenly over the stretches between keys. With 3 keys and 5 frames, index 3
    // gives 3 * 2 / 4 = 1.5, halfway from the second key to the third.
    const double position = double(index) * (keys.size() - 1) / (frames - 1);
    // The last frame falls on the last key, which has none after it. Held to the stretch before,
    // it gets a fraction of 1, for which between returns that key unchanged.
    const int key = std::clamp(int(position), 0, int(keys.size()) - 2);
    return between(keys[key], keys[key + 1], float(position - key));
}

ViewState movieFrame(const ViewState &start, const QVector<ViewState> &keys, double degrees,
                     int index, int frames)
{
    ViewState v = start;
    // A path needs two keys. With fewer, the start view turns about the vertical axis instead, and
    // a single key is not used.
    if (keys.size() >= 2) {
        v = along(keys, index, frames);
        // Each key is a whole state with a smoothing and sigma of its own. The start view's are
        // put back, so that they hold through the movie instead of changing from key to key.
        v.setSmoothing(start.smoothing());
        v.setSigma(start.sigma());
    } else {
        v.setOrientation(
            rendermath::turnAboutView(start.orientation(), QVector3D(0.0f, 1.0f, 0.0f),
                                      rendermath::turntableDegrees(degrees, index, frames)));
    }
    return v;
}

} // namespace viewpath
