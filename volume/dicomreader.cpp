// DICOM series: their files found and read with the parser of
// volume/dicomfile (no library parses in the viewer's process), grouped,
// split and sorted along the slice normal. Pixel data stored as it is is
// read here; compressed pixel data goes to the decoder process.

#include "volume/dicomdecoder.h"
#include "volume/dicomfile.h"
#include "volume/dicomseries.h"
#include "volume/fileaccess.h"
#include "volume/formatreaders.h"
#include "volume/volumeformats.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace {

// Files a scan may look through before it is refused.
constexpr int maxFolderFiles = 100000;
// Subfolders a scan goes into, below the folder opened.
constexpr int maxFolderDepth = 16;

using formatreaders::quoted;
namespace tags = dicom::tags;

// readFile keeps only the tags listed here, and sliceOf sees nothing else, so a tag that sliceOf
// looks up must also stand in this set or it reads as absent. Values inside the functional groups
// need both their sequences and their own tag listed. The scan and the later pixel read share the
// set, so both see a file alike.
const QSet<quint32> &sliceTags()
{
    static const QSet<quint32> wanted = {
        tags::transferSyntax,
        tags::seriesUid,
        tags::seriesDescription,
        tags::seriesNumber,
        tags::modality,
        tags::seriesDate,
        tags::studyDate,
        tags::imagePosition,
        tags::imageOrientation,
        tags::instanceNumber,
        tags::pixelSpacing,
        tags::sliceThickness,
        tags::spacingBetweenSlices,
        tags::samplesPerPixel,
        tags::photometricInterpretation,
        tags::numberOfFrames,
        tags::rows,
        tags::columns,
        tags::bitsAllocated,
        tags::bitsStored,
        tags::pixelRepresentation,
        tags::rescaleIntercept,
        tags::rescaleSlope,
        tags::rescaleType,
        tags::echoNumbers,
        tags::temporalPositionIdentifier,
        tags::triggerTime,
        tags::acquisitionNumber,
        tags::sharedFunctionalGroups,
        tags::perFrameFunctionalGroups,
        tags::pixelMeasuresSequence,
        tags::planePositionSequence,
        tags::planeOrientationSequence,
        tags::pixelValueTransformationSequence,
    };
    return wanted;
}

// A date of eight characters such as "20240131" becomes "2024-01-31". Text of another length, an
// empty one included, is passed on as it stands, and the characters are not checked for being
// digits.
QString dateText(const QString &da)
{
    return da.size() == 8 ? QStringLiteral("%1-%2-%3").arg(da.left(4), da.mid(4, 2), da.right(2))
                          : da;
}

// A value of a multi-frame file's functional groups: the shared groups'
// sequence, else the first frame's.
dicom::DataSet functionalGroup(const dicom::DataSet &data, quint32 sequence)
{
    // Only the first item of each group is looked at, and the per-frame groups are tried only when
    // the shared ones lack the sequence. A value that changes from frame to frame is therefore
    // taken from frame 1 and stands for the whole file.
    for (const quint32 groups : {tags::sharedFunctionalGroups, tags::perFrameFunctionalGroups}) {
        const QVector<dicom::DataSet> items = data.items(groups);
        if (!items.isEmpty()) {
            const QVector<dicom::DataSet> inner = items.first().items(sequence);
            if (!inner.isEmpty())
                return inner.first();
        }
    }
    // An empty data set lets callers look values up without a check of their own: text comes back
    // null, numbers empty, and number gives its fallback.
    return dicom::DataSet();
}

// A whole number 0 to max written as text (IS), or false.
bool countOf(const QString &text, qint64 max, qint64 &value)
{
    // Empty or non-numeric text leaves ok false, so an absent value is refused rather than read as
    // 0. The value is written even when the answer is false. The caller's max of 0x7fffffff is
    // what makes its later conversion to int lossless.
    bool ok = false;
    value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 && value <= max;
}

// A 16-bit attribute's value as an int; -1 when it is not one (a text
// value such as "1e20" must not meet a conversion to int).
int smallNumber(const dicom::DataSet &d, quint32 tag, int fallback)
{
    // The fallback goes through the same range check as a value from the file. A fraction is cut
    // off, so 16.5 gives 16, while 70000 gives -1, which later checks such as pixelTypeOf then
    // turn down.
    const double v = d.number(tag, fallback);
    return v >= -65536 && v <= 65536 ? int(v) : -1;
}

// The slice a parsed file is, or false with why it is not an image this
// program can use.
bool sliceOf(const dicom::File &f, DicomSlice &s, QString &why)
{
    // Values are looked up in the main data set first; orientation, rescale and pixel measures
    // fall back to the functional groups, where multi-frame files keep them. On a false return s
    // may be partly filled and must not be used, and why holds a phrase fit to follow a colon in a
    // message.
    const dicom::DataSet &d = f.data;
    if (!d.contains(tags::rows) || !d.contains(tags::columns) || !f.hasPixels()) {
        why = QStringLiteral("it is not an image");
        return false;
    }
    s.file = f.path;
    // Rows and Columns are 16-bit; a file may still write them as text.
    const double rows = d.number(tags::rows, 0);
    const double columns = d.number(tags::columns, 0);
    // Written as a negated range so that anything that does not compare as inside it is refused. A
    // value that is missing or holds several numbers comes in as the fallback 0 and is refused
    // here too.
    if (!(rows >= 1 && rows <= 65535 && columns >= 1 && columns <= 65535)) {
        why = QStringLiteral("its images have %1 rows and %2 columns").arg(rows).arg(columns);
        return false;
    }
    s.rows = quint32(rows);
    s.columns = quint32(columns);
    // Without Number of Frames the file counts as one frame. When the element is present it must
    // parse: "0" or an empty value refuses the file instead of passing as a single frame.
    qint64 frames = 1;
    if (d.contains(tags::numberOfFrames) &&
        (!countOf(d.text(tags::numberOfFrames), 0x7fffffff, frames) || frames < 1)) {
        why = QStringLiteral("Number of Frames = %1 is not a count of frames")
                  .arg(quoted(d.text(tags::numberOfFrames)));
        return false;
    }
    s.frames = int(frames);
    // The fallbacks decide what a missing attribute means: 0 bits allocated is refused later by
    // pixelTypeOf, representation 0 means unsigned pixels, and one sample means a grey image.
    s.bitsAllocated = smallNumber(d, tags::bitsAllocated, 0);
    s.bitsStored = smallNumber(d, tags::bitsStored, 0);
    s.pixelRepresentation = smallNumber(d, tags::pixelRepresentation, 0);
    s.samplesPerPixel = smallNumber(d, tags::samplesPerPixel, 1);
    s.photometric = d.text(tags::photometricInterpretation);

    dicom::DataSet orientation = d;
    if (!orientation.contains(tags::imageOrientation))
        orientation = functionalGroup(d, tags::planeOrientationSequence);
    const QList<double> cosines = orientation.numbers(tags::imageOrientation);
    // Six numbers or none: with any other count the slice has no orientation, normalOf falls back
    // to the z axis, and no world matrix is built from it.
    s.hasOrientation = cosines.size() == 6;
    for (int i = 0; i < 6 && s.hasOrientation; ++i)
        s.orientation[size_t(i)] = cosines[i];
    const QList<double> position = d.numbers(tags::imagePosition);
    s.hasPosition = position.size() == 3;
    for (int i = 0; i < 3 && s.hasPosition; ++i)
        s.position[size_t(i)] = position[i];
    // Each frame of a multi-frame file has its own position, in an item of the per-frame groups.
    // They are kept in the order the frames are stored in, which need not run along the slice
    // normal.
    if (frames > 1) {
        for (const dicom::DataSet &frame : d.items(tags::perFrameFunctionalGroups)) {
            const QVector<dicom::DataSet> plane = frame.items(tags::planePositionSequence);
            const QList<double> p =
                plane.isEmpty() ? QList<double>() : plane.first().numbers(tags::imagePosition);
            if (p.size() != 3)
                break;
            s.framePositions.push_back({p[0], p[1], p[2]});
        }
        // A partial list is dropped, so the code that uses framePositions finds either one
        // position for every frame or an empty list. With 10 frames of which the seventh has no
        // position, the loop stops at 6 and the list is cleared.
        if (s.framePositions.size() != frames)
            s.framePositions.clear();
    }
    s.instance = d.number(tags::instanceNumber, 0.0);
    s.echo = d.text(tags::echoNumbers);
    s.temporal = d.text(tags::temporalPositionIdentifier);
    // Trigger time stands in when there is no temporal position. The leading "t" marks it, so that
    // partText, the sort in splitSeries and timeSeriesOf can tell "t40", a time of 40 ms, from
    // temporal position 40.
    if (s.temporal.isEmpty() && d.contains(tags::triggerTime))
        s.temporal = QLatin1Char('t') + d.text(tags::triggerTime);
    s.acquisition = d.text(tags::acquisitionNumber);

    // The presence of the slope decides where slope, intercept and type are all read from, so the
    // three come from one data set and a slope is not paired with another set's intercept.
    dicom::DataSet rescale = d;
    if (!rescale.contains(tags::rescaleSlope))
        rescale = functionalGroup(d, tags::pixelValueTransformationSequence);
    s.slope = rescale.number(tags::rescaleSlope, 1.0);
    s.intercept = rescale.number(tags::rescaleIntercept, 0.0);
    // A slope of 0 would turn every pixel into the intercept, so it is taken as no scaling.
    if (s.slope == 0.0)
        s.slope = 1.0;
    s.rescaleType = rescale.text(tags::rescaleType);

    dicom::DataSet measures = d;
    if (!measures.contains(tags::pixelSpacing))
        measures = functionalGroup(d, tags::pixelMeasuresSequence);
    const QList<double> spacing = measures.numbers(tags::pixelSpacing);
    // Anything but two numbers leaves the spacing at the value DicomSlice starts with. The order
    // stays the file's, row spacing first; dicomVolumeRecord swaps it into x and y.
    if (spacing.size() == 2)
        s.pixelSpacing = {spacing[0], spacing[1]};
    // The two lengths are looked up on their own, group first and main data set second, because a
    // file may keep them apart from its Pixel Spacing.
    s.sliceThickness = measures.number(tags::sliceThickness, d.number(tags::sliceThickness, 0.0));
    s.spacingBetweenSlices =
        measures.number(tags::spacingBetweenSlices, d.number(tags::spacingBetweenSlices, 0.0));

    s.seriesUid = d.text(tags::seriesUid);
    s.description = d.text(tags::seriesDescription);
    s.seriesNumber = d.text(tags::seriesNumber);
    s.modality = d.text(tags::modality);
    s.date =
        dateText(d.contains(tags::seriesDate) ? d.text(tags::seriesDate) : d.text(tags::studyDate));
    return true;
}

// The cross product of the row direction and the column direction: (1,0,0) and (0,1,0) give
// (0,0,1). The result is not brought to unit length here, so it is as long as the file's cosines
// make it. Without an orientation the z axis stands in, which orders slices by their z position.
std::array<double, 3> normalOf(const DicomSlice &s)
{
    if (!s.hasOrientation)
        return {0.0, 0.0, 1.0};
    const auto &c = s.orientation;
    return {c[1] * c[5] - c[2] * c[4], c[2] * c[3] - c[0] * c[5], c[0] * c[4] - c[1] * c[3]};
}

// The dot product, which places a point on the line through the origin along the normal. With the
// normal (0,0,1) the point (-120, -80, 35.5) lies at 35.5. Positions are compared, spaced and
// tested for repeats through this one number.
double along(const std::array<double, 3> &p, const std::array<double, 3> &normal)
{
    return p[0] * normal[0] + p[1] * normal[1] + p[2] * normal[2];
}

// Lists the files a scan reads.
class FileList
{
public:
    // The cancel check and the error text are kept as references, so both must outlive the list.
    // When a method fails because of a cancel or the file limit, the reason is already in the
    // caller's error.
    FileList(const VolumeLoader::CancelCheck &cancelled, QString &error)
        : m_cancelled(cancelled)
        , m_error(error)
    {
    }

    // Absolute paths, each once, in the order they were found. That order decides the order of the
    // series, and which slice of a series sets its expected size.
    QStringList files;
    int missing = 0; // listed by a DICOMDIR but not there

    // The regular files of folder and (when recursive) its subfolders, by
    // name; hidden entries and linked folders are passed over.
    bool addFolder(const QString &folder, bool recursive, int depth = 0)
    {
        // Cancelling is looked at once per folder, since listing is quick beside the parsing that
        // follows, which checks before each file.
        if (stopped())
            return false;
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                // Passing over linked folders keeps a link to a parent from sending the scan round
                // in circles. The folder opened is depth 0, so folders down to depth 16 are listed
                // and anything deeper is left out without a message. A false from below is a
                // cancel or the file limit and ends the whole walk.
                if (recursive && !entry.isSymLink() && depth < maxFolderDepth &&
                    !addFolder(entry.absoluteFilePath(), true, depth + 1))
                    return false;
                continue;
            }
            if (!add(entry.absoluteFilePath()))
                return false;
        }
        return true;
    }

    // The image files a DICOMDIR lists, each resolved inside the
    // DICOMDIR's folder. False when it is not a DICOMDIR, or none of the
    // files it lists is there.
    bool addDicomdir(const QString &path)
    {
        dicom::File dir;
        QString why;
        if (!dicom::readFile(
                path,
                {tags::directoryRecordSequence, tags::directoryRecordType, tags::referencedFileId},
                dir, why)) {
            // Only logged, with m_error left empty. scanDicom tells by that an unusable DICOMDIR,
            // after which a folder can still be searched, from a cancel or a full list, which end
            // the scan.
            qWarning().noquote()
                << QStringLiteral("DICOMDIR %1 could not be read: %2").arg(quoted(path), why);
            return false;
        }
        const QString base = QFileInfo(path).absolutePath();
        for (const dicom::DataSet &record : dir.data.items(tags::directoryRecordSequence)) {
            // Records that describe a patient, study or series name no file and are passed over
            // without counting as missing.
            const QString id = record.text(tags::referencedFileId);
            if (id.isEmpty())
                continue;
            // The components of a file ID are parted by backslashes: "IMAGES\SER1\IM001" is looked
            // for as IM001 in IMAGES/SER1 beside the DICOMDIR.
            const QString file = resolve(base, id.split(QLatin1Char('\\')));
            if (file.isEmpty()) {
                ++missing;
                continue;
            }
            if (!add(file))
                return false;
        }
        return !files.isEmpty();
    }

    // A path that is already listed is accepted and not added again, so scanDicom can add the
    // opened file after the folder listing without its slice being counted twice. The set answers
    // that question without a search through the list.
    bool add(const QString &file)
    {
        if (files.size() >= maxFolderFiles) {
            m_error = QStringLiteral("%1 holds more than the %2 files Caldrith looks through for "
                                     "a DICOM series")
                          .arg(quoted(m_root))
                          .arg(maxFolderFiles);
            return false;
        }
        if (!m_seen.contains(file)) {
            m_seen.insert(file);
            files << file;
        }
        return true;
    }

    // The root appears only in messages, so it has to be set before the first listing for them to
    // name what was opened.
    void setRoot(const QString &root) { m_root = root; }

private:
    bool stopped()
    {
        if (!m_cancelled || !m_cancelled())
            return false;
        m_error = QStringLiteral("Looking for DICOM files in %1 was cancelled").arg(quoted(m_root));
        return true;
    }

    // A referenced file: each component a plain name (never "..", never a
    // path of its own), matched exactly or, as on CDs written in capitals,
    // regardless of case. Empty when it is not there.
    QString resolve(const QString &base, const QStringList &components)
    {
        QString at = base;
        for (const QString &raw : components) {
            const QString name = raw.trimmed();
            // The name is trimmed before this test, so padding around ".." does not get it past
            // the comparison. One component that fails makes the whole reference count as missing.
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                name.contains(QLatin1Char('/')))
                return QString();
            const QString exact = at + QLatin1Char('/') + name;
            if (QFileInfo::exists(exact)) {
                at = exact;
                continue;
            }
            // A folder's listing is kept after the first miss, so a disc with thousands of images
            // whose names differ in case is listed once per folder and not once per image.
            QStringList &entries = m_listings[at];
            if (entries.isEmpty())
                entries = QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            const auto match = std::find_if(entries.begin(), entries.end(), [&](const QString &e) {
                return e.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (match == entries.end())
                return QString();
            at += QLatin1Char('/') + *match;
        }
        // Every component may match and still end at a folder, which is no image file.
        return QFileInfo(at).isFile() ? at : QString();
    }

    const VolumeLoader::CancelCheck &m_cancelled;
    QString &m_error;
    QString m_root;
    QSet<QString> m_seen;
    QHash<QString, QStringList> m_listings;
};

// The key "t125" is shown as "trigger time 125 ms", with the mark removed that sliceOf put in
// front.
QString partText(int splitter, const QString &key)
{
    switch (splitter) {
    case 0:
        return QStringLiteral("echo %1").arg(key);
    case 1:
        return key.startsWith(QLatin1Char('t'))
                   ? QStringLiteral("trigger time %1 ms").arg(key.mid(1))
                   : QStringLiteral("temporal position %1").arg(key);
    default:
        return QStringLiteral("acquisition %1").arg(key);
    }
}

// The splitter numbers are shared with partText and with the loop in splitSeries: 0 is the echo, 1
// the temporal position, 2 the acquisition. A change to the order or the number of them has to be
// made in all three.
QString keyOf(const DicomSlice &s, int splitter)
{
    switch (splitter) {
    case 0:
        return s.echo;
    case 1:
        return s.temporal;
    default:
        return s.acquisition;
    }
}

// The first position (in micrometres along the normal) that more than one
// slice of the group has; none when every slice has its own or a slice has
// no position at all.
bool repeatedPosition(const QVector<DicomSlice> &slices, double &where)
{
    if (slices.size() < 2)
        return false;
    // The first slice's normal serves for the whole group, so that all positions are measured
    // along the same line.
    const std::array<double, 3> normal = normalOf(slices.first());
    QSet<qint64> seen;
    for (const DicomSlice &s : slices) {
        // Without a position there is nothing to compare, so such a group is reported as having no
        // repeats and is never split or marked for them. It is put in instance order later.
        if (!s.hasPosition)
            return false;
        const double p = along(s.position, normal);
        // The bound keeps the value times 1000 at 1e12 or below, well inside the 64-bit range that
        // llround has to fit.
        if (!std::isfinite(p) || std::fabs(p) > 1e9)
            return false;
        // Rounding lets positions that differ only in their last written digits count as the same:
        // 12.3456 and 12.3461 both become 12346.
        const qint64 key = qint64(std::llround(p * 1000.0));
        // The caller gets the position itself, in the file's millimetres, not the rounded key. It
        // is written only when a repeat is found.
        if (seen.contains(key)) {
            where = p;
            return true;
        }
        seen.insert(key);
    }
    return false;
}

// The slices' positions (micrometres along the normal) in order; empty when
// one has none.
QVector<qint64> positionsOf(const QVector<DicomSlice> &slices)
{
    // The group must hold at least one slice, since the first one gives the normal. The groups
    // passed in come from the map in splitSeries, which has no empty ones.
    QVector<qint64> keys;
    const std::array<double, 3> normal = normalOf(slices.first());
    for (const DicomSlice &s : slices) {
        const double p = along(s.position, normal);
        if (!s.hasPosition || !std::isfinite(p) || std::fabs(p) > 1e9)
            return {};
        keys << qint64(std::llround(p * 1000.0));
    }
    // Sorted so that two groups holding the same places compare equal whatever order their files
    // were found in.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Temporal positions that each hold the same slices (the same positions,
// none twice) make one time series, in time order; nullopt when they do
// not (each is then a volume of its own).
std::optional<DicomVolume>
timeSeriesOf(const DicomVolume &part,
             const std::vector<std::pair<QString, QVector<DicomSlice>>> &ordered)
{
    // The first group's positions are the pattern for the others. At least two groups are needed,
    // because the frame interval is divided by their number less one; splitSeries calls this only
    // then.
    const QVector<qint64> positions = positionsOf(ordered.front().second);
    double where = 0.0;
    for (const auto &[key, slices] : ordered) {
        // An empty key means slices without any temporal position, which have no place in time.
        // Equal position lists also ensure equal slice counts, on which the division in sliceCount
        // and the sort in dicomVolumeRecord depend.
        if (key.isEmpty() || repeatedPosition(slices, where) || positionsOf(slices) != positions ||
            positions.isEmpty())
            return std::nullopt;
    }
    // The copy keeps the series' description, size and any echo label. The slices are then laid
    // end to end, one time frame after the other, which is the layout dicomVolumeRecord cuts into
    // equal runs.
    DicomVolume v = part;
    v.slices.clear();
    for (const auto &entry : ordered)
        v.slices += entry.second;
    v.timeFrames = int(ordered.size());
    // Trigger times say when each frame was taken.
    const bool triggers = ordered.front().first.startsWith(QLatin1Char('t'));
    if (triggers) {
        bool a = false, b = false;
        // The interval is the mean over the whole series: keys t0, t40, t80 and t120 give (120 -
        // 0) / 3 = 40 ms. It stays unset when a time does not parse or the last is not later than
        // the first.
        const double first = ordered.front().first.mid(1).toDouble(&a);
        const double last = ordered.back().first.mid(1).toDouble(&b);
        if (a && b && last > first)
            v.frameInterval = (last - first) / double(ordered.size() - 1);
    }
    const QString text = triggers ? QStringLiteral("%1 trigger times").arg(ordered.size())
                                  : QStringLiteral("%1 temporal positions").arg(ordered.size());
    v.part = part.part.isEmpty() ? text : part.part + QStringLiteral(", ") + text;
    return v;
}

// Splits a series whose slices repeat positions, by echo, then temporal
// position, then acquisition, as far as each is needed. Temporal positions
// that repeat the same slices are one time series.
QVector<DicomVolume> splitSeries(const DicomVolume &series)
{
    // Each round works on the parts the round before left. A series with two echoes, each repeated
    // over time, is first cut into two parts by echo, and each of those may then become a time
    // series of its own.
    QVector<DicomVolume> parts{series};
    double where = 0.0;
    for (int splitter = 0; splitter < 3; ++splitter) {
        QVector<DicomVolume> next;
        bool any = false;
        for (const DicomVolume &part : qAsConst(parts)) {
            // A part that is already a time series repeats positions by design and must not be cut
            // again; one without repeats needs no splitting even when its keys differ.
            if (part.timeFrames > 1 || !repeatedPosition(part.slices, where)) {
                next << part;
                continue;
            }
            std::map<QString, QVector<DicomSlice>> byKey;
            // Slices that lack the attribute share the empty key and form a group of their own,
            // shown later as "none".
            for (const DicomSlice &s : part.slices)
                byKey[keyOf(s, splitter)].push_back(s);
            // One key for all slices means this attribute cannot tell them apart, so the part goes
            // on whole to the next splitter.
            if (byKey.size() < 2) {
                next << part;
                continue;
            }
            any = true;
            // In the key's numeric order where it has one (echo 2 before 10).
            std::vector<std::pair<QString, QVector<DicomSlice>>> ordered(byKey.begin(),
                                                                         byKey.end());
            // The map has ordered the keys as text, and a stable sort keeps that order for keys
            // that are equal as numbers, such as "1" and "1.0". The "t" is taken off before the
            // conversion, as "t40" is not a number.
            std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
                const QString ka = a.first.startsWith(QLatin1Char('t')) ? a.first.mid(1) : a.first;
                const QString kb = b.first.startsWith(QLatin1Char('t')) ? b.first.mid(1) : b.first;
                bool okA = false, okB = false;
                const double na = ka.toDouble(&okA), nb = kb.toDouble(&okB);
                return okA && okB ? na < nb : a.first < b.first;
            });
            // Only temporal keys can make a time series. When timeSeriesOf declines, the groups
            // become separate volumes just as echoes do.
            if (splitter == 1) {
                if (const std::optional<DicomVolume> timeSeries = timeSeriesOf(part, ordered)) {
                    next << *timeSeries;
                    continue;
                }
            }
            // These parts may still repeat positions among themselves, in which case the next
            // round takes them up. The label grows with each cut, as in "echo 2, acquisition 1".
            for (const auto &[key, slices] : ordered) {
                DicomVolume v = part;
                v.slices = slices;
                const QString text =
                    partText(splitter, key.isEmpty() ? QStringLiteral("none") : key);
                v.part = part.part.isEmpty() ? text : part.part + QStringLiteral(", ") + text;
                next << v;
            }
        }
        parts = next;
        // A round that split nothing is no reason to stop while positions still repeat, because a
        // later attribute may separate them.
        if (!any && std::none_of(parts.begin(), parts.end(), [&](const DicomVolume &p) {
                return p.timeFrames == 1 && repeatedPosition(p.slices, where);
            }))
            break;
    }
    for (DicomVolume &part : parts) {
        // The part stays in the list with its reason, so it can be counted and named;
        // dicomVolumeRecord refuses it if it is the one chosen.
        if (part.timeFrames == 1 && repeatedPosition(part.slices, where)) {
            part.problem = QStringLiteral("several of its slices lie at the same position (%1 mm "
                                          "along the slice normal), and neither Echo Number, "
                                          "Temporal Position nor Acquisition Number tell them "
                                          "apart")
                               .arg(where, 0, 'g', 6);
        }
    }
    return parts;
}

// Only a representation of exactly 1 means signed; 0 and the -1 of an unusable value both read as
// unsigned. When the answer is false, type is left as it was.
bool pixelTypeOf(int allocated, int representation, VoxelType &type)
{
    const bool isSigned = representation == 1;
    switch (allocated) {
    case 8:
        type = isSigned ? VoxelType::Int8 : VoxelType::UInt8;
        return true;
    case 16:
        type = isSigned ? VoxelType::Int16 : VoxelType::UInt16;
        return true;
    case 32:
        type = isSigned ? VoxelType::Int32 : VoxelType::UInt32;
        return true;
    default:
        return false;
    }
}

// Pixels are copied in and out with memcpy because neither buffer need be aligned for its type.
// The sum is done in double and rounded to float once: a stored 1064 with slope 1 and intercept
// -1024 gives 40. The two buffers must not overlap, since the output of small types is larger than
// their input. The input must already be in the host's byte order.
template <typename T>
void rescaleTyped(const char *in, qint64 count, double slope, double intercept, char *out)
{
    for (qint64 i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, in + i * qint64(sizeof(T)), sizeof(T));
        const float r = float(slope * double(v) + intercept);
        std::memcpy(out + i * 4, &r, 4);
    }
}

// count pixels of an integer type, rescaled into 32-bit floats.
void rescaleToFloat(VoxelType type, const char *in, qint64 count, double slope, double intercept,
                    char *out)
{
    switch (type) {
    case VoxelType::UInt8:
        return rescaleTyped<quint8>(in, count, slope, intercept, out);
    case VoxelType::Int8:
        return rescaleTyped<qint8>(in, count, slope, intercept, out);
    case VoxelType::UInt16:
        return rescaleTyped<quint16>(in, count, slope, intercept, out);
    case VoxelType::Int16:
        return rescaleTyped<qint16>(in, count, slope, intercept, out);
    case VoxelType::UInt32:
        return rescaleTyped<quint32>(in, count, slope, intercept, out);
    case VoxelType::Int32:
        return rescaleTyped<qint32>(in, count, slope, intercept, out);
    // pixelTypeOf yields integer types only, so stored pixels do not come here as floats; nothing
    // is written for them.
    case VoxelType::Float32:
    case VoxelType::Float64:
        break;
    }
}

} // namespace

// A lone file counts its frames as slices; otherwise the files are shared out over the time
// frames, so 120 files in 4 frames give 30. The division is exact because timeSeriesOf accepts
// only groups of equal size.
int DicomVolume::sliceCount() const
{
    return slices.size() == 1 ? slices.first().frames : slices.size() / std::max(timeFrames, 1);
}

// Gives text such as "T1 axial (echo 2, MR, 120 files)". Without a description the name is made
// from the number and date, as "Series 3 of 2024-01-31", and without those it is the series UID,
// so that the label still tells volumes apart.
QString DicomVolume::label() const
{
    QStringList details;
    if (!part.isEmpty())
        details << part;
    if (!modality.isEmpty())
        details << modality;
    details << (slices.size() == 1 && slices.first().frames > 1
                    ? QStringLiteral("%1 frames").arg(slices.first().frames)
                    : QStringLiteral("%1 files").arg(slices.size()));
    QString name = description;
    if (name.isEmpty() && (!seriesNumber.isEmpty() || !date.isEmpty())) {
        name = seriesNumber.isEmpty() ? QStringLiteral("Series")
                                      : QStringLiteral("Series %1").arg(seriesNumber);
        if (!date.isEmpty())
            name += QStringLiteral(" of %1").arg(date);
    }
    return QStringLiteral("%1 (%2)").arg(name.isEmpty() ? seriesUid : name,
                                         details.join(QStringLiteral(", ")));
}

// Lists the files, parses each header into a slice, gathers the slices by series, then checks and
// splits every series and picks a preferred volume. No pixels are loaded. A series that cannot be
// shown stays in the scan with its problem; false, with error set, is for a scan that yields
// nothing or was stopped.
bool scanDicom(const QString &path, const VolumeLoader::CancelCheck &cancelled,
               const VolumeLoader::Progress &progress, DicomScan &scan, QString &error)
{
    scan = DicomScan();
    scan.path = path;
    const QFileInfo info(path);
    scan.folder = info.isDir();
    // The text has to be empty before the DICOMDIR is read, because afterwards a non-empty error
    // is the sign that the scan must end.
    error.clear();
    FileList list(cancelled, error);
    list.setRoot(path);
    // A DICOMDIR (opened, or at the top of the folder opened) lists the
    // images; without one (or when it lists none) the folder is searched.
    QString dicomdir;
    if (!scan.folder &&
        info.fileName().compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0)
        dicomdir = info.absoluteFilePath();
    if (scan.folder) {
        for (const QString &name : QDir(path).entryList(QDir::Files)) {
            if (name.compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) == 0)
                dicomdir = QDir(path).absoluteFilePath(name);
        }
    }
    bool listed = false;
    if (!dicomdir.isEmpty()) {
        listed = list.addDicomdir(dicomdir);
        if (!error.isEmpty())
            return false;
        if (list.missing > 0)
            scan.notes
                << QStringLiteral("%1 files the DICOMDIR lists are missing").arg(list.missing);
        // A DICOMDIR that was opened itself gets no folder search in its place; the user asked for
        // what it lists. For a folder the search below takes over.
        if (!listed && !scan.folder) {
            error = QStringLiteral("DICOMDIR %1 lists no file that is there (%2 missing)")
                        .arg(quoted(path))
                        .arg(list.missing);
            return false;
        }
    }
    // Set only when a plain file was opened. That file's own failure then ends the scan, and the
    // volume that holds it becomes the preferred one.
    const QString opened = scan.folder || !dicomdir.isEmpty() ? QString() : info.absoluteFilePath();
    scan.opened = opened;
    if (!listed) {
        // For a single file its own folder is listed, without subfolders, to find the other slices
        // of its series.
        if (!list.addFolder(scan.folder ? info.absoluteFilePath() : info.absolutePath(),
                            scan.folder))
            return false;
        // The opened file, even where the listing did not show it.
        if (!opened.isEmpty() && !list.add(opened))
            return false;
    }

    // Series by their UID, in the order their first file was found.
    QVector<DicomVolume> series;
    QHash<QString, int> seriesIndex;
    const qint64 total = list.files.size();
    qDebug().noquote() << QStringLiteral("Looking for DICOM images among %1 files of %2")
                              .arg(total)
                              .arg(quoted(path));
    QString openedProblem;
    for (int i = 0; i < list.files.size(); ++i) {
        if (progress)
            progress(i, total);
        if (cancelled && cancelled()) {
            error = QStringLiteral("Reading the DICOM files of %1 was cancelled").arg(quoted(path));
            return false;
        }
        const QString &file = list.files.at(i);
        ++scan.filesSeen;
        dicom::File parsed;
        QString why;
        DicomSlice slice;
        // A folder may hold notes, reports and other files, so one that is not a usable image is
        // counted and passed over. Only the reason for the opened file is kept.
        if (!dicom::readFile(file, sliceTags(), parsed, why) || !sliceOf(parsed, slice, why)) {
            ++scan.filesSkipped;
            if (file == opened)
                openedProblem = why;
            continue;
        }
        // The hash holds the place in the list plus one, so the 0 it gives a new key means a
        // series not seen yet. Files without a series UID share the empty key and end up in one
        // series.
        int &index = seriesIndex[slice.seriesUid];
        if (index == 0) {
            DicomVolume v;
            v.seriesUid = slice.seriesUid;
            v.description = slice.description;
            v.seriesNumber = slice.seriesNumber;
            v.modality = slice.modality;
            v.date = slice.date;
            // The first slice found sets the size the others are held against after the scan.
            v.columns = slice.columns;
            v.rows = slice.rows;
            series << v;
            index = series.size();
        }
        series[index - 1].slices << slice;
    }
    if (progress)
        progress(total, total);
    if (scan.filesSkipped > 0)
        qDebug().noquote() << QStringLiteral(
                                  "%1 of the %2 files in %3 are not DICOM images Caldrith "
                                  "reads; passed over")
                                  .arg(scan.filesSkipped)
                                  .arg(scan.filesSeen)
                                  .arg(quoted(path));
    // Neighbouring files may well form a good series, but opening one of those in place of the
    // file asked for would mislead, so the scan fails with that file's reason.
    if (!openedProblem.isEmpty()) {
        error = QStringLiteral("DICOM file %1 could not be read as a DICOM image: %2")
                    .arg(quoted(path), openedProblem);
        return false;
    }
    if (series.isEmpty()) {
        error = scan.folder || !dicomdir.isEmpty()
                    ? QStringLiteral("%1 holds no DICOM images").arg(quoted(path))
                    : QStringLiteral("DICOM file %1 could not be read as a DICOM image")
                          .arg(quoted(path));
        return false;
    }

    for (const DicomVolume &s : qAsConst(series)) {
        const bool sizesDiffer =
            std::any_of(s.slices.begin(), s.slices.end(), [&](const DicomSlice &x) {
                return x.columns != s.columns || x.rows != s.rows;
            });
        // One volume has one width and height, so the series is kept whole with the first odd file
        // named and is not offered for splitting.
        if (sizesDiffer) {
            DicomVolume v = s;
            const auto odd =
                std::find_if(s.slices.begin(), s.slices.end(), [&](const DicomSlice &x) {
                    return x.columns != s.columns || x.rows != s.rows;
                });
            v.problem = QStringLiteral("its slices differ in size (%1 is not %2x%3)")
                            .arg(odd->file)
                            .arg(s.columns)
                            .arg(s.rows);
            scan.volumes << v;
            continue;
        }
        // A lone multi-frame file passes this test, and splitSeries leaves it whole, because a
        // group of one slice cannot repeat a position.
        if (s.slices.size() > 1 && std::any_of(s.slices.begin(), s.slices.end(),
                                               [](const DicomSlice &x) { return x.frames > 1; })) {
            DicomVolume v = s;
            v.problem = QStringLiteral("its files hold several frames each; Caldrith reads "
                                       "series of single-frame files or one multi-frame file");
            scan.volumes << v;
            continue;
        }
        scan.volumes << splitSeries(s);
    }

    // The opened file's volume, else the largest that can be opened.
    for (int i = 0; i < scan.volumes.size() && !opened.isEmpty(); ++i) {
        // Each file gives one slice and each slice goes to one volume, so at most one volume
        // matches.
        for (const DicomSlice &s : scan.volumes[i].slices) {
            if (s.file == opened)
                scan.preferred = i;
        }
    }
    // Starts from the first volume and moves on only to one without a problem, when the current
    // one has a problem or fewer slices. With equal counts the earlier stays. If every volume has
    // a problem the first is kept, and its reason is what the user gets to see.
    if (scan.preferred < 0) {
        for (int i = 0; i < scan.volumes.size(); ++i) {
            const DicomVolume &v = scan.volumes[i];
            if (scan.preferred < 0 ||
                (v.problem.isEmpty() &&
                 (!scan.volumes[scan.preferred].problem.isEmpty() ||
                  v.sliceCount() > scan.volumes[scan.preferred].sliceCount())))
                scan.preferred = i;
        }
    }
    return true;
}

// An empty choice takes the preferred volume, a whole number counts from 1, so "2" is index 1, and
// anything else is compared with the series UIDs. A dotted UID does not parse as an integer, so
// the two cannot be confused. For a series split into parts the UID finds the first part; the
// others are reached by number. The result is -1 with error set when nothing fits.
int chooseDicomVolume(const DicomScan &scan, const QString &choice, QString &error)
{
    if (choice.isEmpty())
        return scan.preferred;
    bool number = false;
    const int n = choice.toInt(&number);
    if (number) {
        if (n >= 1 && n <= scan.volumes.size())
            return n - 1;
        error = QStringLiteral("%1 holds %2 DICOM volumes; there is no volume %3")
                    .arg(quoted(scan.path))
                    .arg(scan.volumes.size())
                    .arg(n);
        return -1;
    }
    for (int i = 0; i < scan.volumes.size(); ++i) {
        if (scan.volumes[i].seriesUid == choice)
            return i;
    }
    error =
        QStringLiteral("%1 holds no DICOM series with the UID %2").arg(quoted(scan.path), choice);
    return -1;
}

// Checks that the volume can be shown, sorts its slices, and derives spacing, orientation, type
// and rescale from them. The index must be a valid one, as chooseDicomVolume returns. On a refusal
// m may already be partly filled.
bool dicomVolumeRecord(const DicomScan &scan, int index, VolumeMetaData &m, QString &error)
{
    const DicomVolume &v = scan.volumes.at(index);
    const auto refuse = [&](const QString &why) {
        error = QStringLiteral("DICOM series %1: %2").arg(v.label(), why);
        return false;
    };
    if (!v.problem.isEmpty())
        return refuse(v.problem);
    QVector<DicomSlice> slices = v.slices;
    // This refers to the front place in the list, not to one particular slice: after the sort
    // below it is the first slice in volume order, and the origin depends on that.
    const DicomSlice &first = slices.first();
    if (first.samplesPerPixel != 1)
        return refuse(QStringLiteral("its pixels have several samples (colour); Caldrith shows "
                                     "scalar volumes"));
    if (!first.photometric.isEmpty() && !first.photometric.startsWith(QLatin1String("MONOCHROME")))
        return refuse(QStringLiteral("its pixels are %1, not grey values; Caldrith shows scalar "
                                     "volumes")
                          .arg(first.photometric));
    if (!pixelTypeOf(first.bitsAllocated, first.pixelRepresentation, m.fileType))
        return refuse(QStringLiteral("it has %1 bits allocated per pixel; Caldrith reads 8, 16 "
                                     "and 32")
                          .arg(first.bitsAllocated));
    // The whole volume has one file type, taken from the first slice, so a slice stored otherwise
    // cannot join it.
    for (const DicomSlice &s : slices) {
        if (s.bitsAllocated != first.bitsAllocated ||
            s.pixelRepresentation != first.pixelRepresentation)
            return refuse(QStringLiteral("its slices differ in pixel type"));
    }

    const std::array<double, 3> normal = normalOf(first);
    // One slice without a position puts the whole volume in instance order, as positions and
    // instance numbers cannot be mixed in one comparison.
    const bool allPositions = std::all_of(slices.begin(), slices.end(),
                                          [](const DicomSlice &s) { return s.hasPosition; });
    // A time series' frames stay in time order, each in position order.
    const int frames = std::max(v.timeFrames, 1);
    const int perFrame = int(slices.size()) / frames;
    // Each run is sorted on its own: with 2 frames of 3 slices, places 0 to 2 and then 3 to 5. One
    // sort over the whole list would mix the time frames.
    for (int f = 0; f < frames; ++f) {
        std::stable_sort(slices.begin() + f * perFrame, slices.begin() + (f + 1) * perFrame,
                         [&](const DicomSlice &a, const DicomSlice &b) {
                             return allPositions
                                        ? along(a.position, normal) < along(b.position, normal)
                                        : a.instance < b.instance;
                         });
    }
    // The geometry is read from the first time frame alone; the others were accepted only because
    // they have the same positions.
    const QVector<DicomSlice> firstFrame = slices.mid(0, perFrame);

    // Spacing: Pixel Spacing is row spacing (along y), then column spacing.
    m.aspectX = formatreaders::spacingOf(first.pixelSpacing[1]);
    m.aspectY = formatreaders::spacingOf(first.pixelSpacing[0]);
    // The declared values are only a start, replaced below when positions can be measured. Spacing
    // between slices comes before thickness because it includes any gap between them.
    double step = first.spacingBetweenSlices > 0 ? first.spacingBetweenSlices
                  : first.sliceThickness > 0     ? first.sliceThickness
                                                 : 1.0;
    QVector<double> positions;
    if (firstFrame.size() > 1 && allPositions) {
        for (const DicomSlice &s : firstFrame)
            positions << along(s.position, normal);
    } else if (slices.size() == 1 && first.framePositions.size() > 1) {
        for (const std::array<double, 3> &p : first.framePositions)
            positions << along(p, normal);
    }
    if (positions.size() > 1) {
        QVector<double> gaps;
        for (int i = 1; i < positions.size(); ++i)
            gaps << std::fabs(positions[i] - positions[i - 1]);
        std::sort(gaps.begin(), gaps.end());
        // The middle gap is hardly moved by a missing slice: positions 0, 1, 2, 3 and 5 have
        // sorted gaps 1, 1, 1 and 2, and the one at index 2 is 1, where the mean would be 1.25.
        step = gaps[gaps.size() / 2];
        const double low = gaps.first();
        const double high = gaps.last();
        // Gaps may differ by 1% of the step, or by 0.001 mm where that is more: 0.05 mm for slices
        // 5 mm apart. Beyond that the volume still opens, evenly spaced at the step, with a note.
        if (high - low > std::max(0.01 * std::fabs(step), 1e-3)) {
            qWarning().noquote() << QStringLiteral("Slices of DICOM series %1 are unevenly spaced: "
                                                   "%2 mm to %3 mm apart; shown %4 mm apart")
                                        .arg(v.label())
                                        .arg(low, 0, 'g', 4)
                                        .arg(high, 0, 'g', 4)
                                        .arg(step, 0, 'g', 4);
            m.notes << QStringLiteral("unevenly spaced slices (%1 mm to %2 mm apart)")
                           .arg(low, 0, 'g', 4)
                           .arg(high, 0, 'g', 4);
        }
    } else if (!allPositions && firstFrame.size() > 1) {
        m.notes << QStringLiteral("slices without Image Position (Patient), in instance order");
    }
    m.aspectZ = formatreaders::spacingOf(step);
    m.spacingUnit = QStringLiteral("mm");
    // Image Orientation (Patient) gives the directions of a row and of a
    // column; the slices follow the normal the way their positions run.
    m.oriented = false;
    if (first.hasOrientation) {
        const auto &c = first.orientation;
        // Separate files were sorted to run up the normal, so this matters for a multi-frame file,
        // whose frames keep their stored order. Frames at 30, 27 and 24 run against the normal and
        // turn the third axis round.
        const double k = positions.size() > 1 && positions.last() < positions.first() ? -1.0 : 1.0;
        // The origin is the position of the first slice in volume order: the first frame's own
        // position in a multi-frame file, else the first file's, else zero.
        const WorldMatrix::Vector origin = slices.size() == 1 && !first.framePositions.empty()
                                               ? first.framePositions.front()
                                           : first.hasPosition ? first.position
                                                               : WorldMatrix::Vector{0, 0, 0};
        // In double, as the file gives them; the aspects are floats.
        const auto spacingOrOne = [](double v) {
            // The sign is dropped so that the direction of an axis comes from the cosines and k
            // alone, and a zero spacing cannot flatten the matrix.
            return std::isfinite(v) && v != 0.0 ? std::fabs(v) : 1.0;
        };
        // Cosines as files write them (to a few digits) are brought to unit length.
        const auto scaled = [](double x, double y, double z, double length) {
            // A direction of length zero stays zero instead of being divided by zero.
            const double n = std::sqrt(x * x + y * y + z * z);
            return n > 0.0 ? WorldMatrix::Vector{x * length / n, y * length / n, z * length / n}
                           : WorldMatrix::Vector{0.0, 0.0, 0.0};
        };
        // Each column is the step of one voxel in millimetres. Along a row that is the column
        // spacing, the second number of Pixel Spacing. An axial image with 0.5\0.5 and slices 2 mm
        // apart gives (0.5,0,0), (0,0.5,0) and (0,0,2).
        const WorldMatrix lps = WorldMatrix::fromColumns(
            scaled(c[0], c[1], c[2], spacingOrOne(first.pixelSpacing[1])),
            scaled(c[3], c[4], c[5], spacingOrOne(first.pixelSpacing[0])),
            scaled(normal[0], normal[1], normal[2], k * spacingOrOne(step)), origin);
        // DICOM positions count towards the patient's left and back, and flippedXY is applied
        // before the matrix is kept. A matrix that is not usable leaves oriented false, and the
        // volume still opens.
        if (lps.usable()) {
            m.world = lps.flippedXY();
            m.oriented = true;
        } else {
            m.notes << QStringLiteral("its Image Orientation (Patient) is not two perpendicular "
                                      "directions; shown along the volume's axes");
        }
    }

    m.format = VolumeFormat::Dicom;
    m.width = v.columns;
    m.height = v.rows;
    // The frames of a multi-frame file are slices and so count as depth, while m.frames counts
    // steps in time. A series of 120 files in 4 time frames has depth 30 and 4 frames.
    m.depth = quint32(v.sliceCount());
    m.frames = quint32(frames);
    if (v.frameInterval > 0.0) {
        m.frameInterval = v.frameInterval;
        m.frameUnit = QStringLiteral("ms");
    }
    m.bigEndian = false; // the reader hands pixels over in the host's order
    m.compression = Compression::None;
    m.sliceFiles.clear();
    // This order is the order of the voxels in memory, since readDicomVoxels puts file i at i
    // times the size of one file's share.
    for (const DicomSlice &s : slices)
        m.sliceFiles << s.file;
    m.dataFile = m.sliceFiles.first();
    const bool sameRescale = std::all_of(slices.begin(), slices.end(), [&](const DicomSlice &s) {
        return s.slope == first.slope && s.intercept == first.intercept;
    });
    // With one slope and intercept for all slices the stored integers are kept and the pair goes
    // along with the volume. Otherwise the type becomes Float32, and that alone tells
    // readDicomVoxels to rescale slice by slice, as pixelTypeOf never gives a float type.
    if (sameRescale) {
        m.rescaleSlope = first.slope;
        m.rescaleIntercept = first.intercept;
        // Recorded only for unsigned 16-bit pixels that use part of their range, such as 12 bits
        // stored in 16.
        if (m.fileType == VoxelType::UInt16 && first.bitsStored >= 8 && first.bitsStored < 16)
            m.actualbits = quint8(first.bitsStored);
    } else {
        // Each slice is rescaled while it is read.
        m.fileType = VoxelType::Float32;
        m.notes << QStringLiteral("rescale differs between slices");
    }
    // A CT image's rescale gives HU unless its Rescale Type names another unit
    // ("US", unspecified, is what many writers put there).
    if (first.rescaleType == QLatin1String("HU") ||
        (v.modality == QLatin1String("CT") &&
         (first.rescaleType.isEmpty() || first.rescaleType == QLatin1String("US"))))
        m.values.unit = QStringLiteral("HU");
    m.modality = v.modality;

    // The volumes not shown: the other parts of this series, other series.
    QStringList parts;
    int otherSeries = 0;
    QSet<QString> counted;
    // Parts of the shown series are listed by name; other series are counted once by UID, however
    // many volumes each was split into.
    for (int i = 0; i < scan.volumes.size(); ++i) {
        const DicomVolume &other = scan.volumes[i];
        if (i == index)
            continue;
        if (other.seriesUid == v.seriesUid)
            parts << other.part;
        else if (!counted.contains(other.seriesUid)) {
            counted.insert(other.seriesUid);
            ++otherSeries;
        }
    }
    if (!parts.isEmpty()) {
        m.notes << QStringLiteral("the series holds %1 volumes; shown: %2; not shown: %3")
                       .arg(parts.size() + 1)
                       .arg(v.part, parts.join(QStringLiteral("; ")));
    }
    if (otherSeries > 0) {
        QStringList others;
        for (int i = 0; i < scan.volumes.size(); ++i) {
            if (scan.volumes[i].seriesUid != v.seriesUid)
                others << scan.volumes[i].label();
        }
        qInfo().noquote() << QStringLiteral("%1 holds %2 DICOM series; opening %3; not opened: %4")
                                 .arg(quoted(scan.path))
                                 .arg(otherSeries + 1)
                                 .arg(v.label(), others.join(QStringLiteral("; ")));
        m.notes << QStringLiteral("%1 other series in the folder (see the log)").arg(otherSeries);
    }
    for (const QString &note : scan.notes)
        m.notes << note;
    const QFileInfo info(scan.path);
    // The series' description names the volume; without one it is the opened folder's name, or the
    // file's name without its last suffix.
    m.name = !v.description.isEmpty() ? v.description
             : scan.folder            ? QDir(scan.path).dirName()
                                      : info.completeBaseName();
    if (!v.part.isEmpty())
        m.name += QStringLiteral(" (%1)").arg(v.part);
    m.source = v.label();
    return true;
}

namespace formatreaders {

// Fills the record only; the pixels are read later by readDicomVoxels from the files listed in it.
// Whichever step fails has set error.
bool readDicomSeries(const QString &path, VolumeMetaData &m, QString &error,
                     const VolumeLoader::CancelCheck &cancelled,
                     const VolumeLoader::Progress &progress, const QString &choice)
{
    DicomScan scan;
    if (!scanDicom(path, cancelled, progress, scan, error))
        return false;
    const int index = chooseDicomVolume(scan, choice, error);
    return index >= 0 && dicomVolumeRecord(scan, index, m, error);
}

// Works in passes: every header is checked against the record, the memory is allocated, stored
// pixels are read, and compressed ones are decoded last. File i always lands at i * outBytes, so
// the order of the passes does not matter to the result. A null array means failure, with error
// set.
QByteArray readDicomVoxels(const VolumeMetaData &m, const VolumeLoader::CancelCheck &cancelled,
                           const VolumeLoader::Progress &progress, QString &error)
{
    const qint64 sliceVoxels = qint64(m.width) * m.height;
    const qint64 total = seriesVoxelBytes(m);
    const bool rescaleEach = m.fileType == VoxelType::Float32;
    // A lone file must hold all the slices as its frames; with several files each must hold
    // exactly one.
    const qint64 frames = m.sliceFiles.size() == 1 ? m.depth : 1;
    // One file's share of the result, which can differ from what it stores: a 512 by 512 slice of
    // 16-bit pixels takes 524288 bytes in the file and 1048576 once rescaled to floats.
    const qint64 outBytes = sliceVoxels * frames * voxelTypeBytes(m.fileType);

    // Every file's header first, read again as the scan left it (a file may
    // have changed since): nothing is allocated for pixels that a file does
    // not hold.
    struct Slice
    {
        QString file;
        VoxelType type;
        qint64 bytes; // its pixels as stored
        qint64 offset;
        bool compressed;
        bool swap;
        double slope, intercept;
    };
    QVector<Slice> slices;
    qint64 largest = 0;
    for (const QString &file : m.sliceFiles) {
        if (cancelled && cancelled()) {
            error = QStringLiteral("Reading DICOM series %1 was cancelled").arg(quoted(m.name));
            return QByteArray();
        }
        dicom::File parsed;
        DicomSlice s;
        QString why;
        if (!dicom::readFile(file, sliceTags(), parsed, why) || !sliceOf(parsed, s, why)) {
            error = QStringLiteral("DICOM file %1 could not be read: %2").arg(quoted(file), why);
            return QByteArray();
        }
        VoxelType type;
        // The sizes were worked out from the record, so a file that changed since the scan must be
        // refused before it is read into a place of that size. When slices are rescaled the stored
        // type may differ from the record's, as each is converted from its own type.
        if (s.columns != m.width || s.rows != m.height || s.frames != frames ||
            !pixelTypeOf(s.bitsAllocated, s.pixelRepresentation, type) ||
            (!rescaleEach && type != m.fileType)) {
            error = QStringLiteral("DICOM file %1 no longer matches its series (%2x%3, %4 frames)")
                        .arg(quoted(file))
                        .arg(m.width)
                        .arg(m.height)
                        .arg(frames);
            return QByteArray();
        }
        const qint64 bytes = sliceVoxels * frames * voxelTypeBytes(type);
        // Never more than the element holds: a header that claims more
        // pixels than its Pixel Data has is refused.
        if (parsed.native() && parsed.pixelLength < bytes) {
            error = QStringLiteral("DICOM file %1 holds %2 bytes of pixel data where its %3x%4 "
                                   "pixels%5 need %6")
                        .arg(quoted(file))
                        .arg(parsed.pixelLength)
                        .arg(s.columns)
                        .arg(s.rows)
                        .arg(frames > 1 ? QStringLiteral(" in %1 frames").arg(frames) : QString())
                        .arg(bytes);
            return QByteArray();
        }
        // The swap is needed when the file's byte order differs from the host's, so on a
        // little-endian machine for big-endian files only.
        slices.push_back({file, type, bytes, parsed.pixelOffset, parsed.encapsulated,
                          parsed.bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN), s.slope,
                          s.intercept});
        largest = std::max(largest, bytes);
    }

    QByteArray voxels = fileaccess::allocate(total);
    // Holds one file's pixels as stored until they are rescaled into the result, so it is sized
    // for the largest of them.
    QByteArray scratch = rescaleEach ? fileaccess::allocate(largest) : QByteArray();
    if (voxels.isNull() || (rescaleEach && scratch.isNull())) {
        error =
            QStringLiteral("Not enough memory to read the %1 bytes of the DICOM series").arg(total);
        return QByteArray();
    }
    qint64 done = 0; // bytes read so far, for progress
    QVector<dicomdecoder::Request> requests;
    QVector<int> decoded; // the slice each request is for
    for (int i = 0; i < slices.size(); ++i) {
        const Slice &s = slices.at(i);
        char *target = voxels.data() + i * outBytes;
        // Put off until the stored slices are read. The pointer in the request stays good because
        // neither buffer is resized after this point.
        if (s.compressed) {
            requests.push_back({s.file, rescaleEach ? scratch.data() : target, s.bytes});
            decoded << i;
            continue;
        }
        if (progress)
            progress(done, total);
        if (cancelled && cancelled()) {
            error = QStringLiteral("Reading DICOM series %1 was cancelled").arg(quoted(m.name));
            return QByteArray();
        }
        char *into = rescaleEach ? scratch.data() : target;
        fileaccess::FileHandle handle;
        QString detail;
        // A short read counts as a failure, so a file cut off since its header was checked does
        // not leave part of the slice unfilled.
        if (fileaccess::openRegularFile(s.file, handle, detail) != fileaccess::Opened::Ok ||
            fileaccess::readAt(handle.fd, into, s.bytes, s.offset) != s.bytes) {
            error = QStringLiteral("DICOM file %1 could not be read").arg(quoted(s.file));
            return QByteArray();
        }
        // The bytes must be put in order before the rescale, which reads the values as host
        // numbers.
        if (s.swap)
            swapVoxelBytes(into, s.bytes, voxelTypeBytes(s.type));
        if (rescaleEach)
            rescaleToFloat(s.type, into, sliceVoxels * frames, s.slope, s.intercept, target);
        done += outBytes;
    }
    // Compressed pixel data, in slice order, from the decoder process (into
    // the shared scratch buffer when each slice is rescaled as it comes).
    const auto arrived = [&](int r) {
        // The index given is that of the request, and decoded turns it into the slice: if slices 0
        // and 2 are compressed, request 1 is slice 2. With a shared scratch buffer the pixels must
        // be converted here, before the next request's pixels replace them.
        const Slice &s = slices.at(decoded.at(r));
        if (rescaleEach)
            rescaleToFloat(s.type, scratch.constData(), sliceVoxels * frames, s.slope, s.intercept,
                           voxels.data() + decoded.at(r) * outBytes);
        done += outBytes;
        if (progress)
            progress(done, total);
    };
    if (!dicomdecoder::decode(requests, cancelled, arrived, error))
        return QByteArray();
    if (progress)
        progress(total, total);
    return voxels;
}

} // namespace formatreaders
