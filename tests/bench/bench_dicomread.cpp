// What reading DICOM costs now that no library parses in the viewer's
// process: for the CT phantom (160x160x64) and a 512x512x300 series, the
// whole read (headers, pixels, mapping onto 16 bits) of the series stored as
// it is and compressed (JPEG-LS lossless, decoded in the caldrith-dicom
// process), beside GDCM alone reading and decoding the same files in this
// process; and what decoding in another process adds to the read. Median of
// three reads each. Prints figures; never fails on speed.
//
//   bench_dicomread [--slices N] [--keep FOLDER]

#include "tools/formatwriters.h"
#include "tools/samplevolumes.h"
#include "volume/volumeloader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Measures how long two series of generated CT slices take to read, each once uncompressed and
// once as JPEG-LS. main builds a voxel block for each series, writeSeries turns it into two
// folders of files with the same names, and measure times both readers on both folders through
// timed. The stream below is shared by readWithCaldrith, which prints why a header could not be
// read, and measure, which prints the figures and flushes both. The folders must stay in place
// until measure has returned, since each timed run reads them from disk again.
QTextStream out(stdout);

// Sorts its own copy, so the caller's order is kept. The list must not be empty; of three values,
// as timed passes, the one at index 1 is taken.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the work three times and gives the median in milliseconds. The first run that fails ends
// the timing with -1, which no real duration can be, so a partial set of runs is not mistaken for
// a result.
double timed(const std::function<bool()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        if (!work())
            return -1.0;
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return median(ms);
}

// The header pass comes first because it fills the metadata that the pixel pass takes. Both lie
// inside the timed work, so the figure covers the whole read; an empty voxel array counts as
// failure.
bool readWithCaldrith(const QString &folder)
{
    const VolumeLoader loader;
    VolumeMetaData m{};
    QString reason;
    if (!loader.readHeader(folder, m, &reason)) {
        out << "  " << reason << "\n";
        return false;
    }
    return !loader.read(m, {}, &reason).isEmpty();
}

// Takes the files one by one in directory order and keeps no pixels: nothing is sorted into a
// volume or mapped to 16 bits. That leaves GDCM's parsing and decoding as the cost, which measure
// uses as its baseline.
bool readWithGdcm(const QString &folder)
{
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        gdcm::ImageReader reader;
        reader.SetFileName(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
        if (!reader.Read())
            return false;
        // GDCM says how many bytes the decoded image needs; the buffer has to be that large before
        // GetBuffer writes the pixels into it.
        std::vector<char> buffer(reader.GetImage().GetBufferLength());
        if (!reader.GetImage().GetBuffer(buffer.data()))
            return false;
    }
    return true;
}

void measure(const QString &label, const QString &folder, const QString &packed)
{
    const double plain = timed([&] { return readWithCaldrith(folder); });
    const double plainGdcm = timed([&] { return readWithGdcm(folder); });
    const double jls = timed([&] { return readWithCaldrith(packed); });
    const double jlsGdcm = timed([&] { return readWithGdcm(packed); });
    // What decoding in another process adds: the compressed read beyond the
    // same read of uncompressed files plus GDCM's own decoding time.
    const double added = jls - plain - (jlsGdcm - plainGdcm);
    // Each arg call fills the lowest place marker still left, so the calls must stay in the order
    // of the numbers in the text.
    out << QStringLiteral("%1\n"
                          "  stored as it is: read %2 ms (GDCM alone, in this process: %3 ms)\n"
                          "  JPEG-LS lossless: read %4 ms (GDCM alone, in this process: %5 ms)\n"
                          "  the decoder process adds %6 ms, %7 % of the compressed read\n")
               .arg(label)
               .arg(plain, 0, 'f', 1)
               .arg(plainGdcm, 0, 'f', 1)
               .arg(jls, 0, 'f', 1)
               .arg(jlsGdcm, 0, 'f', 1)
               .arg(added, 0, 'f', 1)
               .arg(100.0 * added / jls, 0, 'f', 1);
    // Shows the phantom's figures before the far longer work on the large series begins.
    out.flush();
}

// Writes the uncompressed series, then copies each file and compresses the copy in place, so both
// folders hold the same slices under the same names. QFile::copy does not overwrite, so the packed
// folder must not already contain these names.
bool writeSeries(const formatwriters::Volume &v, const QString &folder, const QString &packed)
{
    QString error;
    if (!formatwriters::writeDicomSeries(v, folder, QStringLiteral("1.2.3.77"), &error))
        return false;
    QDir().mkpath(packed);
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        const QString target = packed + QLatin1Char('/') + name;
        if (!QFile::copy(folder + QLatin1Char('/') + name, target) ||
            !formatwriters::compressDicomFile(target, QStringLiteral("1.2.840.10008.1.2.4.80"),
                                              &error))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption slices(QStringLiteral("slices"),
                                    QStringLiteral("Slices of the large series"),
                                    QStringLiteral("N"), QStringLiteral("300"));
    parser.addOption(slices);
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Write the series into FOLDER and keep them"),
                                  QStringLiteral("FOLDER"));
    parser.addOption(keep);
    parser.process(app);
    gdcm::Trace::WarningOff();
    QTemporaryDir temporary;
    const QDir dir(parser.isSet(keep) ? parser.value(keep) : temporary.path());
    // Creates the folder itself, as one named with --keep may not exist yet.
    dir.mkpath(QStringLiteral("."));

    formatwriters::Volume phantom;
    phantom.type = VoxelType::Int16;
    phantom.width = 160;
    phantom.height = 160;
    phantom.depth = 64;
    phantom.voxels = formatwriters::convertVoxels(samplevolumes::ctPhantomVolume(160, 160, 64),
                                                  USHORT, VoxelType::Int16, 1.0, -1024.0);
    phantom.intercept = -1024.0;
    if (writeSeries(phantom, dir.filePath(QStringLiteral("phantom")),
                    dir.filePath(QStringLiteral("phantom-jls"))))
        measure(QStringLiteral("CT phantom, 160x160x64"), dir.filePath(QStringLiteral("phantom")),
                dir.filePath(QStringLiteral("phantom-jls")));

    const int depth = parser.value(slices).toInt();
    // Takes over the voxel type and intercept; the size and the voxels are replaced together,
    // since they must agree. At 300 slices this is 512 x 512 x 300 x 2 bytes, 150 MiB against the
    // phantom's 3.
    formatwriters::Volume large = phantom;
    large.width = 512;
    large.height = 512;
    large.depth = depth;
    large.voxels = formatwriters::convertVoxels(samplevolumes::ctPhantomVolume(512, 512, depth),
                                                USHORT, VoxelType::Int16, 1.0, -1024.0);
    if (writeSeries(large, dir.filePath(QStringLiteral("large")),
                    dir.filePath(QStringLiteral("large-jls"))))
        measure(QStringLiteral("CT phantom, 512x512x%1").arg(depth),
                dir.filePath(QStringLiteral("large")), dir.filePath(QStringLiteral("large-jls")));
    return 0;
}
