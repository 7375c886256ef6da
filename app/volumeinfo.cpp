/*
 * Describes a volume as JSON and prints it. printVolumeInfo detects the format and fills the
 * metadata either from a DICOM scan and the volume chosen in it, or from the loader's reading of
 * the header. Both ways meet where the loader reads the voxels, and volumeInfo then combines
 * metadata, voxels and scan into one object. The steps share one reason string, which is printed
 * when one of them fails.
 */
#include "app/volumeinfo.h"

#include "renderer/viewsettings.h"
#include "ui/exitcode.h"
#include "volume/dicomseries.h"
#include "volume/volumeformats.h"
#include "volume/volumeloader.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

QString compressionName(Compression c)
{
    // Without a default case the compiler can warn about an enumerator that has no name here. The
    // empty string below is for values outside the enumeration.
    switch (c) {
    case Compression::None:
        return QStringLiteral("none");
    case Compression::Gzip:
        return QStringLiteral("gzip");
    case Compression::Zlib:
        return QStringLiteral("zlib");
    }
    return QString();
}

QJsonObject dicomVolumeInfo(const DicomVolume &v, int number)
{
    QJsonObject o{
        {QStringLiteral("number"), number},
        {QStringLiteral("series_uid"), v.seriesUid},
        {QStringLiteral("description"), v.description},
        {QStringLiteral("modality"), v.modality},
        {QStringLiteral("date"), v.date},
        {QStringLiteral("size"), QJsonArray{double(v.columns), double(v.rows), v.sliceCount()}},
        {QStringLiteral("files"), v.slices.size()},
    };
    // The keys part and problem are left out when empty, so readers of the output must test for
    // them.
    if (!v.part.isEmpty())
        o.insert(QStringLiteral("part"), v.part);
    if (!v.problem.isEmpty())
        o.insert(QStringLiteral("problem"), v.problem);
    return o;
}

} // namespace

// scan may be null, which leaves out the dicom key. With a scan, chosen is the index into its
// volumes counted from 0, while the output counts from 1.
QJsonObject volumeInfo(const VolumeMetaData &m, const QByteArray &voxels, const DicomScan *scan,
                       int chosen)
{
    // Taken over the whole of voxels; the ranges of single frames are worked out separately
    // further down.
    const QPair<double, double> range = dataValueRange(m, voxels);
    QJsonObject info{
        {QStringLiteral("format"), volumeFormatName(m.format)},
        {QStringLiteral("name"), m.name},
        {QStringLiteral("source"), m.source},
        {QStringLiteral("size"), QJsonArray{double(m.width), double(m.height), double(m.depth)}},
        {QStringLiteral("voxel_type"), voxelTypeName(m.fileType)},
        // As the file says them, not as the floats' doubles.
        {QStringLiteral("spacing"),
         QJsonArray{shortestDecimal(m.aspectX).toDouble(), shortestDecimal(m.aspectY).toDouble(),
                    shortestDecimal(m.aspectZ).toDouble()}},
        {QStringLiteral("spacing_unit"), m.spacingUnit},
        {QStringLiteral("data_range"), QJsonArray{range.first, range.second}},
        {QStringLiteral("unit"), m.values.unit},
        {QStringLiteral("rescale"), QJsonObject{{QStringLiteral("slope"), m.rescaleSlope},
                                                {QStringLiteral("intercept"), m.rescaleIntercept}}},
        // What the window's limits (intensities 0 to 1) stand for.
        {QStringLiteral("value_mapping"), QJsonObject{{QStringLiteral("offset"), m.values.offset},
                                                      {QStringLiteral("scale"), m.values.scale}}},
        {QStringLiteral("notes"), QJsonArray::fromStringList(m.notes)},
    };
    // This key is present either way, whereas world_matrix appears only for an oriented volume.
    info.insert(QStringLiteral("orientation"),
                m.oriented ? orientationCode(m.world) : QStringLiteral("none"));
    if (m.oriented) {
        QJsonArray rows;
        // Adding 0.0 turns a negative zero into a plain one, so that the output does not show -0.
        for (const auto &row : m.world.m)
            rows.append(QJsonArray{row[0] + 0.0, row[1] + 0.0, row[2] + 0.0, row[3] + 0.0});
        // The last row of an affine matrix, which keeps the w of a mapped point at 1.
        rows.append(QJsonArray{0.0, 0.0, 0.0, 1.0});
        info.insert(QStringLiteral("world_matrix"), rows);
    }
    // For DICOM these three keys are missing from the output.
    if (m.format != VolumeFormat::Dicom) {
        info.insert(QStringLiteral("data_file"), m.dataFile);
        info.insert(QStringLiteral("byte_order"),
                    m.bigEndian ? QStringLiteral("big") : QStringLiteral("little"));
        info.insert(QStringLiteral("compression"), compressionName(m.compression));
    }
    if (m.frames > 1) {
        // Each frame with its time and its own range of data values.
        QJsonArray list;
        const QVector<QByteArray> frames = splitFrames(m, voxels);
        for (int i = 0; i < frames.size(); ++i) {
            const QPair<double, double> r = dataValueRange(m, frames.at(i));
            QJsonObject frame{{QStringLiteral("frame"), i + 1},
                              {QStringLiteral("data_range"), QJsonArray{r.first, r.second}}};
            // An interval of 0 or less counts as no timing: the frames then get no time, and the
            // series below no interval or unit. With an interval of 0.5, the entry numbered 3 has
            // i = 2 and the time 1.0.
            if (m.frameInterval > 0.0)
                frame.insert(QStringLiteral("time"), i * m.frameInterval);
            list.append(frame);
        }
        QJsonObject series{{QStringLiteral("count"), double(m.frames)},
                           {QStringLiteral("list"), list}};
        if (m.frameInterval > 0.0) {
            series.insert(QStringLiteral("interval"), m.frameInterval);
            series.insert(QStringLiteral("unit"), m.frameUnit);
        }
        info.insert(QStringLiteral("frames"), series);
    }
    if (scan) {
        QJsonArray volumes;
        // Numbered like chosen + 1 below, so that the chosen number can be looked up in this list.
        for (int i = 0; i < scan->volumes.size(); ++i)
            volumes.append(dicomVolumeInfo(scan->volumes[i], i + 1));
        info.insert(QStringLiteral("dicom"),
                    QJsonObject{{QStringLiteral("chosen"), chosen + 1},
                                {QStringLiteral("volumes"), volumes},
                                {QStringLiteral("files_read"), scan->filesSeen},
                                {QStringLiteral("files_passed_over"), scan->filesSkipped}});
    }
    return info;
}

int printVolumeInfo(const QString &path, const QString &series, const std::function<bool()> &stop)
{
    const VolumeLoader loader;
    VolumeMetaData m{};
    QString reason;
    DicomScan scan;
    // Stays -1 unless a DICOM volume is chosen, and so also tells further down whether there is a
    // scan to pass on.
    int chosen = -1;
    // Captures by reference, so it prints the reason as the failing step left it.
    const auto failed = [&] {
        QTextStream(stderr)
            << "caldrith: "
            << QCoreApplication::translate("Info", "could not read %1: %2").arg(path, reason)
            << '\n';
        return int(ExitLoadFailed);
    };
    // A path that detection could not read takes the loader's branch, even if its format says
    // DICOM.
    const DetectedFormat detected = detectVolumeFormat(path);
    if (detected.readable && detected.format == VolumeFormat::Dicom) {
        // Scanned here rather than by the loader: the listing is part of
        // the answer.
        if (!scanDicom(path, stop, VolumeLoader::Progress(), scan, reason))
            return failed();
        chosen = chooseDicomVolume(scan, series, reason);
        if (chosen < 0 || !dicomVolumeRecord(scan, chosen, m, reason))
            return failed();
    } else {
        VolumeLoader::ReadOptions options;
        options.cancelled = stop;
        options.series = series;
        if (!loader.readHeader(path, m, &reason, options))
            return failed();
    }
    // An empty result counts as a failure, so volumeInfo is not reached from here without voxels.
    const QByteArray voxels = loader.read(m, stop, &reason);
    if (voxels.isEmpty())
        return failed();
    const QJsonObject info = volumeInfo(m, voxels, chosen >= 0 ? &scan : nullptr, chosen);
    // The compact form puts no line feeds between values, and JSON escapes those inside strings,
    // which keeps the answer on one line.
    QTextStream(stdout) << QJsonDocument(info).toJson(QJsonDocument::Compact) << '\n';
    return ExitOk;
}
