/*
 * Turns JSON transfer-function files into checked presets, and presets into a window and opacity
 * curve for one volume. read() guards the file and hands its bytes to parse(); shipped() keeps the
 * compiled-in presets, and all() lays the user's over them by name. toFunction() maps a preset's
 * values to intensities through the volume's value mapping and cuts off what lies outside 0 to 1;
 * fromFunction() goes the other way, and write() stores the result through toJson(). Failures come
 * back as an empty optional or false, with the reason in why when the caller passes one.
 */
#include "renderer/transferpresets.h"

#include "renderer/colourmaps.h"
#include "volume/fileaccess.h"
#include "volume/histogram.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

// The shipped files are compiled into this library; a static library's
// resources must be registered by hand (outside any namespace).
static void registerPresetFiles()
{
    Q_INIT_RESOURCE(presets);
}

namespace transferpresets {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TransferPresets", text);
}

struct UnitName
{
    Unit unit;
    const char *name;
};
// The one table for both directions: parse() looks units up by name here, nameOfUnit() by value. A
// new unit needs its row, or parse() refuses it and nameOfUnit() calls it "value".
const UnitName unitNames[] = {{Unit::HU, "HU"}, {Unit::Value, "value"}, {Unit::Window, "window"}};

const char *nameOfUnit(Unit unit)
{
    for (const UnitName &u : unitNames) {
        if (u.unit == unit)
            return u.name;
    }
    return "value";
}

// One to 64 characters, the first a letter or digit, so a name cannot begin with '-'.
bool isName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9-]{0,63}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// Compares content alone: fileName and user are left out, so a preset equals its saved copy
// wherever that was read from. Numbers are compared exactly, without a tolerance.
bool Preset::operator==(const Preset &o) const
{
    if (name != o.name || label != o.label || modality != o.modality || unit != o.unit ||
        colourMap != o.colourMap || points.size() != o.points.size())
        return false;
    for (int i = 0; i < points.size(); ++i) {
        const Point &a = points[i], &b = o.points[i];
        if (a.value != b.value || a.opacity != b.opacity || a.colour != b.colour)
            return false;
    }
    return true;
}

std::optional<Preset> parse(const QByteArray &json, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return fail(
            tr("it is not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject())
        return fail(tr("it holds no JSON object"));
    const QJsonObject o = document.object();
    const QJsonValue versionValue = o.value(QLatin1String("version"));
    // Whole numbers from 1 up pass; 1.5 is refused here, and 2 below as newer than this program.
    if (!versionValue.isDouble() || versionValue.toDouble() < 1.0 ||
        versionValue.toDouble() != std::floor(versionValue.toDouble()))
        return fail(tr("it has no \"version\" (1)"));
    if (versionValue.toDouble() > version)
        return fail(tr("it is of version %1; this program reads version %2")
                        .arg(versionValue.toDouble())
                        .arg(version));

    Preset p;
    // An absent key counts as success and leaves the target as it was, which makes these fields
    // optional. False means a wrong type or too long a text.
    const auto text = [&](const char *key, QString &into, int maxLength) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        if (!v.isString() || v.toString().size() > maxLength)
            return false;
        into = v.toString();
        return true;
    };
    if (!text("name", p.name, 64) || (!p.name.isEmpty() && !isName(p.name)))
        return fail(tr("its \"name\" is not made of lower-case letters, digits and '-'"));
    if (!text("label", p.label, 100))
        return fail(tr("its \"label\" is not a text of at most 100 characters"));
    if (!text("modality", p.modality, 16))
        return fail(tr("its \"modality\" is not a text such as \"CT\" or \"MR\""));
    // Unlike the other texts, the unit is required: absent or of a wrong type, it stays empty, and
    // an empty text matches no row of unitNames.
    QString unit;
    if (!text("unit", unit, 16))
        unit.clear();
    const auto u = std::find_if(std::begin(unitNames), std::end(unitNames),
                                [&](const UnitName &n) { return unit == QLatin1String(n.name); });
    if (u == std::end(unitNames))
        return fail(tr("its \"unit\" is not \"HU\", \"value\" or \"window\""));
    p.unit = u->unit;
    if (!text("colormap", p.colourMap, 32) ||
        (!p.colourMap.isEmpty() && !colourmaps::ofName(p.colourMap)))
        return fail(tr("its \"colormap\" is not one of %1")
                        .arg(colourmaps::names().join(QLatin1String(", "))));

    const QJsonValue points = o.value(QLatin1String("points"));
    if (!points.isArray() || points.toArray().size() < 2 ||
        points.toArray().size() > opacitycurve::maxPoints)
        return fail(
            tr("its \"points\" are not a list of 2 to %1 points").arg(opacitycurve::maxPoints));
    int coloured = 0;
    for (const QJsonValue &entry : points.toArray()) {
        const QJsonObject point = entry.toObject();
        const QJsonValue value = point.value(QLatin1String("value"));
        const QJsonValue opacity = point.value(QLatin1String("opacity"));
        const QJsonValue colour = point.value(QLatin1String("colour"));
        // Counted from 1, for the messages.
        const int index = p.points.size() + 1;
        if (!entry.isObject() || !value.isDouble() || !opacity.isDouble())
            return fail(tr("point %1 has no \"value\" and \"opacity\" numbers").arg(index));
        Point q;
        q.value = value.toDouble();
        q.opacity = opacity.toDouble();
        // Written as a negated range so that a NaN would be refused too.
        if (!(q.opacity >= 0.0 && q.opacity <= 1.0))
            return fail(tr("point %1's opacity is not from 0 to 1").arg(index));
        // Equal neighbours are allowed, which gives a step: values 0, 100, 100, 200 pass. The
        // check after the loop still asks for the last to be above the first, since toFunction()
        // divides by that span.
        if (!p.points.isEmpty() && q.value < p.points.last().value)
            return fail(tr("point %1's value is below the one before it").arg(index));
        if (!colour.isUndefined()) {
            const std::optional<QColor> c = opacitycurve::parseColour(colour.toString());
            if (!c)
                return fail(tr("point %1's colour is not \"#rrggbb\"").arg(index));
            q.colour = *c;
            ++coloured;
        }
        p.points << q;
    }
    // All or none: with colours on the points the colour map is not needed, without them it is,
    // and a mixture would fit neither case.
    if (coloured != 0 && coloured != p.points.size())
        return fail(tr("some points have a colour and others not"));
    if (!(p.points.last().value > p.points.first().value))
        return fail(tr("the last point's value is not above the first's"));
    return p;
}

// The counterpart of parse(): an empty modality or colour map is left out, which parse() reads
// back as empty. fileName and user are not written, as they tell where a preset came from rather
// than what it is.
QByteArray toJson(const Preset &p)
{
    QJsonObject o;
    o.insert(QLatin1String("version"), version);
    o.insert(QLatin1String("name"), p.name);
    o.insert(QLatin1String("label"), p.label);
    if (!p.modality.isEmpty())
        o.insert(QLatin1String("modality"), p.modality);
    o.insert(QLatin1String("unit"), QLatin1String(nameOfUnit(p.unit)));
    if (!p.colourMap.isEmpty())
        o.insert(QLatin1String("colormap"), p.colourMap);
    QJsonArray points;
    for (const Point &q : p.points) {
        QJsonObject point;
        point.insert(QLatin1String("value"), q.value);
        point.insert(QLatin1String("opacity"), q.opacity);
        if (q.colour.isValid())
            point.insert(QLatin1String("colour"), q.colour.name(QColor::HexRgb));
        points.append(point);
    }
    o.insert(QLatin1String("points"), points);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<Preset> read(const QString &fileName, QString *why)
{
    QByteArray text;
    qint64 size = 0;
    QString reason;
    const auto refuse = [&](const QString &r) {
        if (why) {
            *why = tr("%1 is not a transfer function Caldrith reads: %2")
                       .arg(QDir::toNativeSeparators(fileName), r);
        }
        return std::nullopt;
    };
    if (!QFileInfo::exists(fileName)) {
        if (why)
            *why = tr("%1 does not exist").arg(QDir::toNativeSeparators(fileName));
        return std::nullopt;
    }
    // Said here rather than by the reader below, whose words are a volume's.
    struct stat status = {};
    // Resource paths (":/") are exempt, being no paths of the file system. When stat fails, the
    // readers below decide.
    if (::stat(QFile::encodeName(fileName).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !fileName.startsWith(QLatin1String(":/"))) {
        if (why)
            *why =
                tr("%1 is %2, not a regular file")
                    .arg(QDir::toNativeSeparators(fileName), fileaccess::fileKind(status.st_mode));
        return std::nullopt;
    }
    if (fileName.startsWith(QLatin1String(":/"))) {
        // The shipped ones, compiled in: no file system to guard against.
        QFile file(fileName);
        file.open(QIODevice::ReadOnly);
        // One byte more than allowed is asked for, so that a file of exactly maxFileBytes passes
        // the size check below and a longer one is told apart without reading it whole.
        text = file.read(maxFileBytes + 1);
        size = text.size();
    } else if (!fileaccess::readHead(fileName, maxFileBytes + 1, text, size, reason)) {
        if (why)
            *why = reason;
        return std::nullopt;
    }
    if (size > maxFileBytes)
        return refuse(tr("it is larger than 1 MiB"));
    std::optional<Preset> preset = parse(text, &reason);
    if (!preset)
        return refuse(reason);
    // The file's name stands in for a missing one, put through nameOf() to keep to the allowed
    // characters: "My bone.json" gives "my-bone". The label then falls back on the name, so this
    // order matters.
    if (preset->name.isEmpty())
        preset->name = nameOf(QFileInfo(fileName).completeBaseName());
    if (preset->label.isEmpty())
        preset->label = preset->name;
    preset->fileName = fileName;
    return preset;
}

bool write(const QString &fileName, const Preset &preset, QString *why)
{
    QSaveFile file(fileName);
    const QByteArray text = toJson(preset);
    // The checks run in order and stop at the first failure. Only commit() puts the new content
    // under fileName; without it QSaveFile drops the temporary file and an existing preset stays
    // as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

QString userFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QLatin1String("/presets");
}

namespace {

QVector<Preset> readFolder(const QString &folder, bool user, QStringList *warnings)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files | QDir::Readable);
    while (it.hasNext())
        files << it.next();
    // A directory iterator promises no order. Sorting makes the list the same on each run and
    // settles which of two files with one preset name comes last, which matters in all().
    files.sort();
    QVector<Preset> presets;
    for (const QString &file : files) {
        QString why;
        std::optional<Preset> p = read(file, &why);
        if (!p) {
            if (warnings)
                *warnings << why;
            continue;
        }
        // read() cannot tell whose file it is; the caller knows from the folder.
        p->user = user;
        presets << *p;
    }
    return presets;
}

} // namespace

QVector<Preset> shipped()
{
    // Read once: they cannot change while the program runs.
    static const QVector<Preset> presets = [] {
        // Has to come before readFolder(): until the resources are registered, ":/presets" may
        // hold no files.
        registerPresetFiles();
        QStringList warnings;
        QVector<Preset> list = readFolder(QStringLiteral(":/presets"), false, &warnings);
        for (const QString &warning : warnings)
            qWarning().noquote() << warning;
        // Listed by kind as users look for them: CT, MR, then the generic ones.
        std::stable_sort(list.begin(), list.end(), [](const Preset &a, const Preset &b) {
            // '~' sorts after the ASCII letters, so presets without a modality come last. The sort
            // is stable, so within one modality the order of the file names from readFolder()
            // remains.
            const auto rank = [](const Preset &p) {
                return p.modality.isEmpty() ? QStringLiteral("~") : p.modality;
            };
            return rank(a) < rank(b);
        });
        return list;
    }();
    return presets;
}

// A user's preset replaces the one of the same name in its place in the list, others are appended.
// The search also covers those already appended, so of two user files with one name the later in
// file order wins.
QVector<Preset> all(QStringList *warnings)
{
    QVector<Preset> presets = shipped();
    for (const Preset &p : readFolder(userFolder(), true, warnings)) {
        const auto same = std::find_if(presets.begin(), presets.end(),
                                       [&](const Preset &q) { return q.name == p.name; });
        if (same != presets.end())
            *same = p;
        else
            presets << p;
    }
    return presets;
}

// The pointer goes into the caller's vector: it holds only while that vector lives and is not
// changed. Null when no preset has the name.
const Preset *find(const QVector<Preset> &presets, const QString &name)
{
    for (const Preset &p : presets) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// Lower-case ASCII letters and digits are kept, and each run of anything else becomes one '-',
// dropped at the start and the end: "CT: Bone (2)" gives "ct-bone-2". Accented letters count as
// anything else. A label with nothing to keep gives "preset", so the result is never empty.
QString nameOf(const QString &label)
{
    QString name;
    for (const QChar c : label.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            name += c;
        else if (!name.isEmpty() && !name.endsWith(QLatin1Char('-')))
            name += QLatin1Char('-');
    }
    while (name.endsWith(QLatin1Char('-')))
        name.chop(1);
    return name.left(64).isEmpty() ? QStringLiteral("preset") : name.left(64);
}

namespace {

bool inHU(const VolumeMetaData &volume)
{
    return volume.values.unit == QLatin1String("HU");
}

} // namespace

// The unit is asked first, so an HU preset is refused without HU values even when the modality
// matches. Values in HU also stand for CT, which lets a CT preset fit a volume whose modality is
// missing or different.
bool fits(const Preset &preset, const VolumeMetaData &volume)
{
    if (preset.unit == Unit::HU && !inHU(volume))
        return false;
    if (preset.modality.isEmpty())
        return true;
    return preset.modality == volume.modality ||
           (preset.modality == QLatin1String("CT") && inHU(volume));
}

QString defaultName(const VolumeMetaData &volume)
{
    // Asked before the modality, so HU values decide even when the volume says MR.
    if (inHU(volume))
        return QStringLiteral("ct-bone");
    if (volume.modality == QLatin1String("MR"))
        return QStringLiteral("mr-default");
    return QStringLiteral("ramp");
}

// Works in three steps: the preset's end values become intensities a and b, its points become
// positions 0 to 1 between them, and the part outside intensities 0 to 1 is cut off. The modality
// is not checked here; that is for fits().
std::optional<Function> toFunction(const Preset &preset, const ValueMapping &values,
                                   const QPair<double, double> &defaultWindow, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (preset.unit == Unit::HU && values.unit != QLatin1String("HU")) {
        return fail(tr("the transfer function \"%1\" is in HU; this volume's values are %2")
                        .arg(preset.label, values.unit.isEmpty() ? tr("without a unit")
                                                                 : tr("in %1").arg(values.unit)));
    }
    if (preset.points.size() < 2)
        return fail(tr("the transfer function \"%1\" has fewer than 2 points").arg(preset.label));
    // Each point's intensity on this volume.
    const auto intensity = [&](double v) {
        // Across a default window of 0.2 to 0.6, a preset value of 0.5 becomes intensity 0.4. The
        // volume's value mapping is not used.
        if (preset.unit == Unit::Window)
            return defaultWindow.first + v * (defaultWindow.second - defaultWindow.first);
        return values.toIntensity(v);
    };
    double a = intensity(preset.points.first().value);
    double b = intensity(preset.points.last().value);
    // Equal ends would make the division below one by zero. a above b is allowed here and turned
    // round further down.
    if (!(std::isfinite(a) && std::isfinite(b) && a != b))
        return fail(tr("the transfer function \"%1\" covers no range of this volume's values")
                        .arg(preset.label));
    opacitycurve::Curve curve;
    // With a = 0.2 and b = 0.6, a point at intensity 0.3 gets position 0.25. When b is below a,
    // numerator and denominator are both negative, so positions still rise from 0 to 1.
    for (const Point &p : preset.points)
        curve << opacitycurve::Point((intensity(p.value) - a) / (b - a), p.opacity, p.colour);
    if (b < a) {
        // A negative rescale slope: the intensities run the other way.
        std::reverse(curve.begin(), curve.end());
        // Mirroring goes with the reversal to keep positions rising: 0, 0.25, 1 becomes 0, 0.75,
        // 1. The ends are swapped after the positions were worked out from the old ones, so that a
        // is below b from here on.
        for (opacitycurve::Point &p : curve)
            p.position = 1.0 - p.position;
        std::swap(a, b);
    }
    // Rounding can carry a position slightly past an end.
    for (opacitycurve::Point &p : curve)
        p.position = std::clamp(p.position, 0.0, 1.0);
    // The window holds intensities 0 to 1 only: what lies beyond is cut off,
    // the function staying the same on the volume's values.
    const double from = std::clamp(-a / (b - a), 0.0, 1.0);
    // With a = -0.5 and b = 1.5, from is 0.25 and to is 0.75: the middle half of the curve is kept
    // and the window becomes 0 to 1.
    const double to = std::clamp((1.0 - a) / (b - a), 0.0, 1.0);
    Function f;
    f.colourMap = preset.colourMap;
    // Both are clamped to the same end when the ranges do not overlap: a = 1.2 and b = 1.5 give 0
    // and 0, a = -0.4 and b = -0.1 give 1 and 1.
    if (to > from) {
        f.curve = from > 0.0 || to < 1.0 ? opacitycurve::cut(curve, from, to) : curve;
        f.lower = float(std::max(a, 0.0));
        f.upper = float(std::min(b, 1.0));
    } else {
        // Every value of the volume lies beyond one end of the function.
        const opacitycurve::Point end = a >= 1.0 ? curve.first() : curve.last();
        // A flat curve over the whole window: the nearest end's opacity and colour hold for every
        // intensity. That is the first point when the function starts at or above 1, otherwise the
        // last.
        f.curve = {opacitycurve::Point(0.0, end.opacity, end.colour),
                   opacitycurve::Point(1.0, end.opacity, end.colour)};
        f.lower = 0.0f;
        f.upper = 1.0f;
    }
    if (!opacitycurve::isValid(f.curve))
        return fail(tr("the transfer function \"%1\" gives no valid curve on this volume")
                        .arg(preset.label));
    return f;
}

std::optional<Function> toFunction(const Preset &preset, const VolumeMetaData &volume, QString *why)
{
    // Without a percentile window from the histogram, the full range 0 to 1 serves, so
    // Unit::Window presets still work.
    const QPair<double, double> window =
        histogram::percentileWindow(volume.histogram).value_or(QPair<double, double>(0.0, 1.0));
    return toFunction(preset, volume.values, window, why);
}

// Undoes toFunction(): a position of 0.25 in a window of 0.2 to 0.6 is intensity 0.3, which
// toData() turns into a data value. The unit is HU or Value, never Window, so the saved preset
// keeps to data values rather than to one volume's default window.
Preset fromFunction(const Function &function, const ValueMapping &values, const QString &label)
{
    Preset p;
    p.label = label;
    p.name = nameOf(label);
    p.unit = values.unit == QLatin1String("HU") ? Unit::HU : Unit::Value;
    // A coloured curve brings its own colours, so the colour map is then left empty.
    if (!opacitycurve::isColoured(function.curve))
        p.colourMap = function.colourMap;
    const double width = double(function.upper) - double(function.lower);
    for (const opacitycurve::Point &q : function.curve) {
        Point point;
        point.value = values.toData(double(function.lower) + q.position * width);
        point.opacity = q.opacity;
        point.colour = q.colour;
        p.points << point;
    }
    // A negative rescale slope turns the order of the values round.
    if (p.points.size() > 1 && p.points.first().value > p.points.last().value)
        std::reverse(p.points.begin(), p.points.end());
    return p;
}

// Fields are separated by tabs. A user's preset has a fifth one, its file's path; a shipped one
// ends after the unit.
QString listing(const QVector<Preset> &presets)
{
    QString text;
    for (const Preset &p : presets) {
        text +=
            QStringLiteral("%1\t%2\t%3\t%4%5\n")
                .arg(p.name, p.label, p.modality.isEmpty() ? QStringLiteral("any") : p.modality,
                     QLatin1String(nameOfUnit(p.unit)),
                     p.user ? QLatin1Char('\t') + QDir::toNativeSeparators(p.fileName) : QString());
    }
    return text;
}

} // namespace transferpresets
