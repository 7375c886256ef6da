/*
 * Builds small folders of generated DICOM files in a temporary directory, scans them with
 * scanDicom and checks the volumes found, the preferred one and the record and voxels made from
 * it. The _data methods describe such folders or the expected answers as table rows. A Layout is
 * plain data until writeLayout puts it on disk, and folder() gives the path it goes to. All
 * folders share one temporary directory, so their names must differ or the files of one check
 * would turn up in another.
 */
#include "common/dicombuilder.h"
#include "common/logcapture.h"
#include "volume/dicomseries.h"
#include "volume/volumeloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <sys/stat.h>

// DICOM as exports arrive: folders nested, DICOMDIRs, hidden and foreign
// files beside the images, series that repeat positions and are split by
// echo, time or acquisition, several series to choose from.
class tst_DicomSeries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs the private slots in declared order. A slot ending in _data only fills a table,
    // and the slot of the same name without the ending then runs once per row.
    void exports_data();
    void exports();
    void labels_data();
    void labels();
    void choosing_data();
    void choosing();
    void scanReportsProgressAndCanBeCancelled();
    void dicomdirNeverLeavesItsFolder();
    void repeatedPositionsNothingTellsApart();
    void loaderOpensTheChosenVolume();

private:
    QString folder(const QString &name);
    // Removed with its contents when the test object is destroyed, so the tests need no clean-up
    // of their own.
    QTemporaryDir m_dir;
};

namespace {

// A layout of files: relative path -> slice (or other content).
struct Entry
{
    // Uses forward slashes. Folders in it that do not exist yet are created by writeLayout.
    QString path;
    // Ignored when content is set or fifo is true.
    DicomSliceOptions slice;
    QByteArray content; // when not empty: written instead of a slice
    // Makes a named pipe instead of a file and wins over both slice and content.
    bool fifo = false;
};
using Layout = QVector<Entry>;

} // namespace

// The macro specialises a Qt template and has to stand at global scope, which is why the anonymous
// namespace is closed before it and opened again after. Without it a Layout could not be a column
// of a test table.
Q_DECLARE_METATYPE(Layout)

namespace {

// Makes an entry for one slice at position z. The default UID puts entries into one series unless
// a caller names another. The instance number follows from z, so z 0 gives 1 and z 4 gives 5, and
// two slices at the same z share a number as well as a position.
Entry slice(const QString &path, double z, const QString &echo = QString(),
            const QString &temporal = QString(), const QString &acquisition = QString(),
            const QString &uid = QStringLiteral("1.2.3.4.5"))
{
    Entry e;
    e.path = path;
    e.slice.z = z;
    e.slice.instance = int(z) + 1;
    e.slice.echo = echo;
    e.slice.temporal = temporal;
    e.slice.acquisition = acquisition;
    e.slice.seriesUid = uid;
    return e;
}

// Writes the entries in order and stops at the first failure, leaving the files already written in
// place. For each entry the pipe is tried first, then content, then the slice.
bool writeLayout(const QString &root, const Layout &layout)
{
    for (const Entry &e : layout) {
        const QString path = root + QLatin1Char('/') + e.path;
        // mkpath also succeeds when the folder exists, so entries may share one.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        if (e.fifo) {
            // Fails if the path exists, so a layout with a pipe can be written only once into the
            // same root. Nothing writes to the pipe, so a scan that opened it for blocking reads
            // would hang instead of passing it over.
            if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                return false;
            continue;
        }
        if (!e.content.isEmpty()) {
            QFile f(path);
            // A short write counts as a failure, so a full disk is not mistaken for a file that
            // was cut on purpose.
            if (!f.open(QIODevice::WriteOnly) || f.write(e.content) != e.content.size())
                return false;
            continue;
        }
        if (!dicomSlice(e.slice).write(path))
            return false;
    }
    return true;
}

// A DICOMDIR that lists files by their IDs ("A\B\IM1").
QByteArray dicomdir(const QStringList &ids)
{
    QList<QByteArray> records;
    for (const QString &id : ids) {
        // Each ID becomes one IMAGE record, with no patient, study or series records around it.
        // The backslash is DICOM's separator between values, so "A\B\IM1" is stored as three path
        // components.
        records << DicomBuilder()
                       .text(0x0004, 0x1430, "CS", QStringLiteral("IMAGE"))
                       .text(0x0004, 0x1500, "CS", id)
                       .dataSet();
    }
    return DicomBuilder().sequence(0x0004, 0x1220, records).file("1.2.840.10008.1.3.10");
}

} // namespace

// If this check fails, Qt Test runs none of the other tests, which would have nowhere to write.
void tst_DicomSeries::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Only computes a path and creates nothing. Spaces become underscores and commas are dropped, so
// "echoes, then temporal positions" gives "echoes_then_temporal_positions". Two names that differ
// only in these characters would share a folder.
QString tst_DicomSeries::folder(const QString &name)
{
    QString tag = name;
    tag.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(','));
    return m_dir.filePath(tag);
}

void tst_DicomSeries::exports_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("open");        // relative to the folder; "" the folder itself
    // Written as "part:count" in the order the scan returns them, as in "echo 2:4". The part is
    // empty when the series was not split.
    QTest::addColumn<QStringList>("volumes"); // each volume's part and slice count
    // Index into the volumes above, counted from 0.
    QTest::addColumn<int>("preferred");
    // Empty means that the notes are not checked.
    QTest::addColumn<QString>("note"); // a note of the preferred volume's record

    Layout nested;
    for (int z = 0; z < 5; ++z)
        nested << slice(
            QStringLiteral("PATIENT1/STUDY1/SERIES1/IM%1").arg(z, 5, 10, QLatin1Char('0')), z);
    QTest::newRow("nested export folder")
        << nested << QString() << QStringList{":5"} << 0 << QString();

    // The third ID is in lower case while the file on disk is in upper case, so on a
    // case-sensitive file system it is found only by a match that ignores case. Three slices
    // instead of five show that the two unlisted files are left out.
    Layout listed = nested;
    listed << Entry{
        QStringLiteral("DICOMDIR"),
        {},
        dicomdir({"PATIENT1\\STUDY1\\SERIES1\\IM00000", "PATIENT1\\STUDY1\\SERIES1\\IM00001",
                  "patient1\\study1\\series1\\im00002"}),
        false};
    QTest::newRow("a DICOMDIR lists three of five (any case)")
        << listed << QString() << QStringList{":3"} << 0 << QString();
    QTest::newRow("the DICOMDIR opened as a file")
        << listed << QStringLiteral("DICOMDIR") << QStringList{":3"} << 0 << QString();
    // Neither listed ID exists in the folder, so following the DICOMDIR alone would give no
    // volume. The search finds all five slices, and the note still tells of the two missing files.
    Layout stale = nested;
    stale << Entry{QStringLiteral("DICOMDIR"), {}, dicomdir({"OLD\\IM1", "OLD\\IM2"}), false};
    QTest::newRow("a DICOMDIR whose files are gone: the folder is searched")
        << stale << QString() << QStringList{":5"} << 0 << "2 files the DICOMDIR lists are missing";

    Layout mixed;
    for (int z = 0; z < 3; ++z)
        mixed << slice(QStringLiteral("IM%1").arg(z), z);
    mixed << Entry{QStringLiteral(".hidden.dcm"), {}, QByteArray(), false};
    // A series of its own makes a mistake visible: if the hidden file were read, a second volume
    // ":1" would appear in the list.
    mixed.last().slice.seriesUid = QStringLiteral("9.9.9");
    mixed << Entry{QStringLiteral("README.txt"), {}, "an export's readme\n", false};
    mixed << Entry{QStringLiteral("pipe.dcm"), {}, QByteArray(), true};
    mixed << Entry{QStringLiteral("truncated.dcm"), {}, QByteArray(200, '\0') + "DICM", false};
    QTest::newRow("hidden, foreign, cut and pipe files passed over")
        << mixed << QString() << QStringList{":3"} << 0 << QString();

    // Both echoes cover the same four positions, so only the echo number keeps them apart. With
    // four slices on each side, the first volume is preferred.
    Layout echoes;
    for (int e = 1; e <= 2; ++e) {
        for (int z = 0; z < 4; ++z)
            echoes << slice(QStringLiteral("e%1z%2.dcm").arg(e).arg(z), z, QString::number(e));
    }
    QTest::newRow("two echoes") << echoes << QString() << QStringList{"echo 1:4", "echo 2:4"} << 0
                                << "the series holds 2 volumes; shown: echo 1; not shown: echo 2";

    Layout phases;
    for (const int t : {2, 1, 3}) { // time order is not the files' order
        for (int z = 0; z < 2; ++z) {
            phases << slice(QStringLiteral("t%1z%2.dcm").arg(t).arg(z), z, QString(),
                            QString::number(t));
            // Ties the pixels to the time: 100, 200 and 300 for positions 1, 2 and 3. exports()
            // reads them back to see that the frames were put in time order, although the files
            // are written as 2, 1, 3.
            phases.last().slice.value = qint16(100 * t);
        }
    }
    // The same slices at each temporal position: one time series.
    QTest::newRow("three temporal positions")
        << phases << QString() << QStringList{"3 temporal positions:2"} << 0 << QString();
    Layout triggers;
    for (const int ms : {0, 40, 80, 120}) {
        for (int z = 0; z < 3; ++z) {
            // The "t" before the number, as in "t40", is what differs from the plain numbers of
            // the temporal positions above, and the part is expected to speak of trigger times.
            // The spacing of 40 is checked in exports() as the frame interval.
            triggers << slice(QStringLiteral("t%1z%2.dcm").arg(ms).arg(z), z, QString(),
                              QStringLiteral("t%1").arg(ms));
            triggers.last().slice.value = qint16(100 + ms);
        }
    }
    QTest::newRow("four trigger times")
        << triggers << QString() << QStringList{"4 trigger times:3"} << 0 << QString();
    // Other slices at one of them: each is a volume of its own.
    Layout uneven = phases;
    // Position 3 now has three slices and the others two, so they cannot be frames of one
    // equal-sized time series. The largest volume, at index 2, becomes the preferred one.
    uneven << slice(QStringLiteral("t3z2.dcm"), 2, QString(), QStringLiteral("3"));
    QTest::newRow("temporal positions of different slices")
        << uneven << QString()
        << QStringList{"temporal position 1:2", "temporal position 2:2", "temporal position 3:3"}
        << 2
        << "the series holds 3 volumes; shown: temporal position 3; not shown: temporal "
           "position 1; temporal position 2";

    // Twelve files give two volumes, not four: the echoes are split first, then the two temporal
    // positions within each echo become frames of three slices.
    Layout both;
    for (int e = 1; e <= 2; ++e) {
        for (int t = 1; t <= 2; ++t) {
            for (int z = 0; z < 3; ++z) {
                both << slice(QStringLiteral("e%1t%2z%3.dcm").arg(e).arg(t).arg(z), z,
                              QString::number(e), QString::number(t));
                both.last().slice.value = qint16(100 * t);
            }
        }
    }
    QTest::newRow("echoes, then temporal positions")
        << both << QString()
        << QStringList{"echo 1, 2 temporal positions:3", "echo 2, 2 temporal positions:3"} << 0
        << "the series holds 2 volumes; shown: echo 1, 2 temporal positions; not shown: echo 2, "
           "2 temporal positions";

    Layout acquisitions;
    for (int a = 1; a <= 2; ++a) {
        for (int z = 0; z < 3; ++z)
            acquisitions << slice(QStringLiteral("a%1z%2.dcm").arg(a).arg(z), z, QString(),
                                  QString(), QString::number(a));
    }
    QTest::newRow("two acquisitions")
        << acquisitions << QString() << QStringList{"acquisition 1:3", "acquisition 2:3"} << 0
        << QString();

    // Echo 10 after echo 2: the numbers' order, not the text's.
    Layout tenth;
    // Echo 10 is written first and would also come first if the numbers were compared as text,
    // since "1" sorts before "2".
    for (const QString &e : {QStringLiteral("10"), QStringLiteral("2")}) {
        for (int z = 0; z < 2; ++z)
            tenth << slice(QStringLiteral("e%1z%2.dcm").arg(e).arg(z), z, e);
    }
    QTest::newRow("echo numbers in their order")
        << tenth << QString() << QStringList{"echo 2:2", "echo 10:2"} << 0 << QString();

    // The positions 0 and 1 occur in both series, but the UIDs differ, so the slices are neither
    // mixed nor treated as repeats. Five slices against two make index 1 the preferred one.
    Layout twoSeries;
    for (int z = 0; z < 2; ++z)
        twoSeries << slice(QStringLiteral("a%1.dcm").arg(z), z, {}, {}, {}, QStringLiteral("1.1"));
    for (int z = 0; z < 5; ++z)
        twoSeries << slice(QStringLiteral("b%1.dcm").arg(z), z, {}, {}, {}, QStringLiteral("2.2"));
    QTest::newRow("two series: the larger preferred")
        << twoSeries << QString() << QStringList{":2", ":5"} << 1
        << "1 other series in the folder (see the log)";
    // Opening one file still lists both series of the folder. The preference moves to the series
    // of that file, index 0, although it is the smaller.
    QTest::newRow("a file opened: its series preferred")
        << twoSeries << QStringLiteral("a1.dcm") << QStringList{":2", ":5"} << 0
        << "1 other series in the folder (see the log)";
}

void tst_DicomSeries::exports()
{
    QFETCH(Layout, layout);
    QFETCH(QString, open);
    QFETCH(QStringList, volumes);
    QFETCH(int, preferred);
    QFETCH(QString, note);
    const QString root = folder(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(writeLayout(root, layout));

    // Has to exist before the scan, because the check for warnings below asks it what was logged
    // meanwhile.
    const LogCapture log;
    DicomScan scan;
    QString error;
    QVERIFY2(scanDicom(open.isEmpty() ? root : root + QLatin1Char('/') + open,
                       VolumeLoader::CancelCheck(), VolumeLoader::Progress(), scan, error),
             qPrintable(error));
    QStringList found;
    for (const DicomVolume &v : qAsConst(scan.volumes))
        found << QStringLiteral("%1:%2").arg(v.part).arg(v.sliceCount());
    QCOMPARE(found, volumes);
    // Has to pass before preferred is used as an index below. A failed comparison leaves the
    // function, so a wrong index is not used.
    QCOMPARE(scan.preferred, preferred);
    // Files that are not images are passed over without a word.
    QCOMPARE(log.messages(QtWarningMsg), QStringList());

    VolumeMetaData m{};
    QVERIFY2(dicomVolumeRecord(scan, scan.preferred, m, error), qPrintable(error));
    QCOMPARE(int(m.depth), scan.volumes[preferred].sliceCount());
    QCOMPARE(m.aspectZ, 1.0f); // one slice per millimetre in every part
    if (!note.isEmpty())
        QVERIFY2(m.notes.contains(note), qPrintable(m.notes.join(QStringLiteral(" | "))));
    // Each volume's slices lie at distinct positions, in order.
    VolumeLoader loader;
    QString reason;
    const QByteArray voxels = loader.read(m, VolumeLoader::CancelCheck(), &reason);
    // Two bytes per voxel over all frames. With three temporal positions of two slices that is
    // width * height * 2 * 3 * 2 bytes. A failed read that returned nothing would be caught here
    // too.
    QCOMPARE(voxels.size(), int(m.width * m.height * m.depth * m.frames * 2));
    QCOMPARE(int(m.frames), scan.volumes[preferred].timeFrames);
    if (m.frames > 1) {
        // The frames in time order: their pixels' values rise with time.
        const QVector<QByteArray> frames = splitFrames(m, voxels);
        QCOMPARE(frames.size(), int(m.frames));
        // Below the range of quint16, so the first frame passes whatever its value.
        int previous = -1;
        for (const QByteArray &frame : frames) {
            quint16 value = 0;
            // Takes the first voxel of the frame. Copying the bytes avoids reading a quint16
            // through a pointer that may not be aligned for it.
            std::memcpy(&value, frame.constData(), 2);
            QVERIFY(value > previous);
            previous = value;
        }
    }
    // Tied to the row's name in exports_data(): if that row is renamed, these two checks are
    // silently skipped. Times of 0, 40, 80 and 120 give an interval of 40.
    if (QByteArray(QTest::currentDataTag()) == "four trigger times") {
        QCOMPARE(m.frameInterval, 40.0);
        QCOMPARE(m.frameUnit, QStringLiteral("ms"));
    }
}

// The rows go down the order of preference: the description, then number and date together, then
// either one alone, and last the series UID. A date such as 20240501 is shown as 2024-05-01. The
// UID and the "MR" come from the defaults of DicomSliceOptions, as labels() sets neither.
void tst_DicomSeries::labels_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("label");
    QTest::newRow("its description") << "T2 axial"
                                     << "3"
                                     << "20240501"
                                     << "T2 axial (MR, 1 files)";
    QTest::newRow("no description: number and date") << ""
                                                     << "3"
                                                     << "20240501"
                                                     << "Series 3 of 2024-05-01 (MR, 1 files)";
    QTest::newRow("no description: the number") << ""
                                                << "12"
                                                << ""
                                                << "Series 12 (MR, 1 files)";
    QTest::newRow("no description: the date") << ""
                                              << ""
                                              << "20240501"
                                              << "Series of 2024-05-01 (MR, 1 files)";
    QTest::newRow("nothing but the UID") << ""
                                         << ""
                                         << ""
                                         << "1.2.3.4.5 (MR, 1 files)";
}

void tst_DicomSeries::labels()
{
    // What the information box and messages call a volume.
    QFETCH(QString, description);
    QFETCH(QString, number);
    QFETCH(QString, date);
    // The prefix keeps these folders apart from those that exports() names after its own rows.
    const QString root =
        folder(QStringLiteral("label-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(root));
    DicomSliceOptions options;
    options.description = description;
    options.seriesNumber = number;
    options.date = date;
    QVERIFY(dicomSlice(options).write(root + QStringLiteral("/one.dcm")));
    DicomScan scan;
    QString error;
    QVERIFY2(scanDicom(root, {}, {}, scan, error), qPrintable(error));
    QCOMPARE(scan.volumes.size(), 1);
    // QTEST compares with the "label" column of the current row, so that column needs no QFETCH.
    QTEST(scan.volumes.first().label(), "label");
}

void tst_DicomSeries::choosing_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<int>("index");      // -1: refused
    QTest::addColumn<QString>("reason"); // part of the reason when refused
    QTest::newRow("nothing: the preferred") << QString() << 1 << QString();
    QTest::newRow("by number") << "1" << 0 << QString();
    QTest::newRow("by UID") << "1.1" << 0 << QString();
    QTest::newRow("a number past the last") << "3" << -1 << "there is no volume 3";
    QTest::newRow("zero") << "0" << -1 << "there is no volume 0";
    QTest::newRow("an unknown UID") << "7.7" << -1 << "holds no DICOM series with the UID 7.7";
}

void tst_DicomSeries::choosing()
{
    QFETCH(QString, choice);
    QFETCH(int, index);
    QFETCH(QString, reason);
    const QString root = folder(QStringLiteral("choosing"));
    // The rows share one folder, since they differ only in the choice. The first row to run writes
    // it and later rows find it there.
    if (!QFileInfo::exists(root)) {
        Layout two;
        for (int z = 0; z < 2; ++z)
            two << slice(QStringLiteral("a%1.dcm").arg(z), z, {}, {}, {}, QStringLiteral("1.1"));
        for (int z = 0; z < 3; ++z)
            two << slice(QStringLiteral("b%1.dcm").arg(z), z, {}, {}, {}, QStringLiteral("2.2"));
        QVERIFY(writeLayout(root, two));
    }
    DicomScan scan;
    QString error;
    QVERIFY(scanDicom(root, {}, {}, scan, error));
    QCOMPARE(chooseDicomVolume(scan, choice, error), index);
    // For an accepted choice the text in error is not looked at.
    if (index < 0)
        QVERIFY2(error.contains(reason), qPrintable(error));
}

void tst_DicomSeries::scanReportsProgressAndCanBeCancelled()
{
    const QString root = folder(QStringLiteral("progress"));
    Layout many;
    for (int z = 0; z < 20; ++z)
        many << slice(QStringLiteral("s%1.dcm").arg(z, 2, 10, QLatin1Char('0')), z);
    QVERIFY(writeLayout(root, many));

    QVector<qint64> seen;
    DicomScan scan;
    QString error;
    QVERIFY(scanDicom(
        root, {},
        [&](qint64 done, qint64 total) {
            // A failure here leaves only the lambda. It is recorded, but the scan goes on to its
            // end.
            QCOMPARE(total, qint64(20));
            seen << done;
        },
        scan, error));
    // Progress starts at 0, before a file is done, and ends at the full count. The sort check
    // allows the same number to be reported twice but no step back.
    QCOMPARE(seen.first(), qint64(0));
    QCOMPARE(seen.last(), qint64(20));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));

    // Asked between files: the scan stops at once and says so.
    int asked = 0;
    // The first three calls answer no and the fourth answers yes. The limit of 5 below leaves room
    // for one more question, while a scan that went on through the 20 files would exceed it.
    QVERIFY(!scanDicom(
        root, [&] { return ++asked > 3; }, {}, scan, error));
    QVERIFY2(error.contains(QLatin1String("cancelled")), qPrintable(error));
    QVERIFY(asked <= 5);
}

void tst_DicomSeries::dicomdirNeverLeavesItsFolder()
{
    // A DICOMDIR names files by IDs: ".." or a path of its own is not followed
    // (a file outside the export is never opened for it).
    const QString outside = folder(QStringLiteral("outside"));
    // A real, readable slice beside the export folder. If the ID with ".." were followed it would
    // be found and would raise the counts below, so the test does not pass merely because the file
    // is absent.
    QVERIFY(writeLayout(outside, {slice(QStringLiteral("secret.dcm"), 0)}));
    const QString root = folder(QStringLiteral("export"));
    Layout layout{slice(QStringLiteral("IM1"), 0)};
    layout << Entry{QStringLiteral("DICOMDIR"),
                    {},
                    dicomdir({"IM1", "..\\outside\\secret.dcm", "/etc/passwd"}),
                    false};
    QVERIFY(writeLayout(root, layout));
    DicomScan scan;
    QString error;
    QVERIFY2(scanDicom(root + QStringLiteral("/DICOMDIR"), {}, {}, scan, error), qPrintable(error));
    QCOMPARE(scan.volumes.size(), 1);
    QCOMPARE(scan.volumes.first().slices.size(), 1);
    // Only IM1 counts as seen. The two IDs that are not followed are reported in the same note as
    // files that do not exist.
    QCOMPARE(scan.filesSeen, 1);
    QVERIFY(scan.notes.contains(QStringLiteral("2 files the DICOMDIR lists are missing")));
}

void tst_DicomSeries::repeatedPositionsNothingTellsApart()
{
    // Two slices at each position and no echo, time or acquisition to part
    // them: refused with the reason, not interleaved into one volume whose
    // slices lie 0 mm apart.
    const QString root = folder(QStringLiteral("repeated"));
    // Sorted by position the slices lie at 0, 0, 1 and 1, so the first gap is already 0 mm.
    QVERIFY(
        writeLayout(root, {slice(QStringLiteral("a.dcm"), 0), slice(QStringLiteral("b.dcm"), 0),
                           slice(QStringLiteral("c.dcm"), 1), slice(QStringLiteral("d.dcm"), 1)}));
    DicomScan scan;
    QString error;
    // The scan itself succeeds and returns the four slices as one volume. The refusal comes when a
    // record is made from it.
    QVERIFY(scanDicom(root, {}, {}, scan, error));
    QCOMPARE(scan.volumes.size(), 1);
    VolumeMetaData m{};
    QVERIFY(!dicomVolumeRecord(scan, 0, m, error));
    QVERIFY2(error.contains(QLatin1String("lie at the same position (0 mm along the slice "
                                          "normal)")),
             qPrintable(error));
    VolumeLoader loader;
    // The same folder opened through the loader has to fail as well, with a message that names
    // what was missing to part the slices.
    QVERIFY(!loader.readHeader(root, m, &error));
    QVERIFY2(error.contains(QLatin1String("neither Echo Number")), qPrintable(error));
}

void tst_DicomSeries::loaderOpensTheChosenVolume()
{
    // The loader's series option reaches the scan; other formats refuse it.
    const QString root = folder(QStringLiteral("loader"));
    Layout echoes;
    for (int e = 1; e <= 2; ++e) {
        for (int z = 0; z < 3; ++z) {
            Entry s = slice(QStringLiteral("e%1z%2.dcm").arg(e).arg(z), z, QString::number(e));
            // Makes the echoes distinguishable by their pixels: 100 for echo 1 and 200 for echo 2.
            s.slice.value = qint16(100 * e);
            echoes << s;
        }
    }
    QVERIFY(writeLayout(root, echoes));
    VolumeLoader loader;
    VolumeLoader::ReadOptions options;
    // Picks the second volume by its number. The echoes have equal slice counts, so a loader that
    // ignored the option would be expected to open echo 1, and the name and value below would
    // differ.
    options.series = QStringLiteral("2");
    VolumeMetaData m{};
    QString reason;
    QVERIFY2(loader.readHeader(root, m, &reason, options), qPrintable(reason));
    QCOMPARE(m.name, QStringLiteral("test series (echo 2)"));
    QVERIFY(loader.read(m, {}, &reason).size() > 0);
    QCOMPARE(m.values.toData(0.0), 200.0); // every pixel of echo 2 is 200

    const LogCapture log;
    QFile text(m_dir.filePath(QStringLiteral("plain.qzvolume")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("[CaldrithVolume]\nWidth=1\n");
    // Flushes the buffered text to disk before the loader opens the file by its name.
    text.close();
    // The options still ask for series 2, which a file of this format cannot answer. The reason
    // has to name that request, not the sparse header.
    QVERIFY(!loader.readHeader(text.fileName(), m, &reason, options));
    QVERIFY2(reason.contains(QLatin1String("A DICOM series (2) was asked for")),
             qPrintable(reason));
}

// Runs the tests without a display, as they need no windows. The include after it brings in the
// code that moc generates, which is necessary because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_DicomSeries)
#include "tst_dicomseries.moc"
