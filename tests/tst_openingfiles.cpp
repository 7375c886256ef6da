/*
 * Drives a real main window through openVolume, the open dialog and the folder action, and judges
 * the result by what the renderer holds afterwards. The tests with a window first load a small
 * cube, so that a cancelled or failed open has a picture to keep. They then open a folder or file
 * made on the spot, answer the chooser if one is due, and wait for the renderer's metadata to
 * change. Loading runs on the event loop, so results are polled with a timeout rather than read at
 * once. The files share one temporary directory that outlives each test, so folder names must not
 * repeat.
 */
#include "common/dicombuilder.h"
#include "common/gltestcontext.h"
#include "common/modalwatcher.h"
#include "common/volumefixture.h"
#include "renderer/volumerenderer.h"
#include "ui/mainwindow.h"
#include "ui/serieschooser.h"
#include "ui/volumefiledialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Opening files through the window as exports and strangers bring them: a
// DICOM folder of several series asks which to open, a decoder that fails
// leaves the picture as it was, the open dialog offers files without a
// suffix and folders.
class tst_OpeningFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void severalSeriesAskWhichToOpen();
    void chooserCancelledKeepsTheVolume();
    void scanShowsProgressAndCancels();
    void exportWithEchoesThroughTheWindow();
    void oneSeriesOpensWithoutAsking();
    void decoderFailureKeepsTheVolume();
    void openDialogOffersFilesWithoutSuffix();
    void dicomFolderFromTheFileMenu();

private:
    void show(MainWindow &window);
    // A folder of DICOM series named "s<slices>", each of that many slices.
    QString seriesFolder(const QString &name, const QVector<int> &slices);

    QTemporaryDir m_dir;
    VolumeFiles m_files;
    // Path of the cube, written once for the whole run. Tests recognise the kept volume by its
    // name, "cube".
    QString m_volume;
};

void tst_OpeningFiles::initTestCase()
{
    GLTestContext probe;
    CALDRITH_REQUIRE_GL(probe);
    // From here the writable standard locations are test directories, not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Values run from 40 at x = 0 to 180 at x = 7, within eight bits.
    m_volume = m_files.write(QStringLiteral("cube"), 8, 8, 8,
                             voxels8(8, 8, 8, [](int x, int, int) { return 40 + 20 * x; }));
}

void tst_OpeningFiles::init()
{
    // Runs before each test, so settings stored by one window do not reach the next.
    QSettings().clear();
}

// A failed check in here returns from this helper only; the calling test goes on.
void tst_OpeningFiles::show(MainWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.openVolume(m_volume);
    QTRY_VERIFY_WITH_TIMEOUT(window.renderer()->volumeLoaded(), 60000);
}

// For {2, 5, 3} this writes ten files, 0-0.dcm to 2-2.dcm: the first number is the series' place
// in the list, the second its slice, both from zero.
QString tst_OpeningFiles::seriesFolder(const QString &name, const QVector<int> &slices)
{
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder);
    for (int s = 0; s < slices.size(); ++s) {
        for (int z = 0; z < slices[s]; ++z) {
            DicomSliceOptions image;
            // Slices of one series share this UID and differ from the other series by the last
            // part. The hash is a plain number, so the UID keeps to digits and dots.
            image.seriesUid = QStringLiteral("1.2.%1.%2").arg(qHash(name)).arg(s + 1);
            // The description becomes the name that the chooser and the metadata show. Two equal
            // counts in one list would give two series the same name.
            image.description = QStringLiteral("s%1").arg(slices[s]);
            image.z = z;
            image.instance = z + 1;
            dicomSlice(image).write(folder + QStringLiteral("/%1-%2.dcm").arg(s).arg(z));
        }
    }
    return folder;
}

void tst_OpeningFiles::severalSeriesAskWhichToOpen()
{
    MainWindow window;
    show(window);
    const QString folder = seriesFolder(QStringLiteral("three"), {2, 5, 3});
    QStringList rows;
    int selected = -1;
    window.openVolume(folder);
    // The handler only collects and clicks. A QCOMPARE inside it would leave the lambda alone, not
    // the test, so the comparisons wait until it has returned.
    QVERIFY(whenModalOpens<SeriesChooser>([&](SeriesChooser *chooser) {
        auto *table = chooser->findChild<QTableWidget *>(QStringLiteral("seriesTable"));
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->item(r, 0)->text() + QLatin1Char('|') + table->item(r, 3)->text();
        // Read before selectRow below changes it.
        selected = chooser->chosen();
        // Rows count from zero and --series from one, hence the 3 in the command line checked
        // below.
        table->selectRow(2); // the user picks the last one
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();
    }));
    QCOMPARE(rows, (QStringList{"s2|2", "s5|5", "s3|3"}));
    QCOMPARE(selected, 1); // the largest, offered first
    QTRY_COMPARE_WITH_TIMEOUT(window.renderer()->metaData().name, QStringLiteral("s3"), 60000);
    QCOMPARE(window.renderer()->metaData().depth, 3u);
    QTRY_VERIFY(window.windowTitle().startsWith(QLatin1String("three")));
    // The copied command line draws the same volume.
    QVERIFY2(window.viewCommandLine().contains(QLatin1String(" --series=3 ")),
             qPrintable(window.viewCommandLine()));
}

void tst_OpeningFiles::exportWithEchoesThroughTheWindow()
{
    // A CD export: a DICOMDIR at the top, the images three folders down,
    // one series of two echoes. The window offers each echo as a volume.
    const QString root = m_dir.filePath(QStringLiteral("cd"));
    QVERIFY(writeDicomExport(root, 2, 3));

    MainWindow window;
    show(window);
    QStringList rows;
    // The index file itself is opened here, not the folder it lies in.
    window.openVolume(root + QStringLiteral("/DICOMDIR"));
    QVERIFY(whenModalOpens<SeriesChooser>([&](SeriesChooser *chooser) {
        auto *table = chooser->findChild<QTableWidget *>(QStringLiteral("seriesTable"));
        for (int r = 0; r < table->rowCount(); ++r)
            rows << table->item(r, 0)->text();
        table->selectRow(1);
        chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();
    }));
    QCOMPARE(rows, (QStringList{"T2 (echo 1)", "T2 (echo 2)"}));
    QTRY_COMPARE_WITH_TIMEOUT(window.renderer()->metaData().name, QStringLiteral("T2 (echo 2)"),
                              60000);
    // Three slices, not six: the two echoes are not stacked into one volume.
    QCOMPARE(window.renderer()->metaData().depth, 3u);
    QCOMPARE(window.renderer()->metaData().values.toData(0.0), 200.0);
}

void tst_OpeningFiles::chooserCancelledKeepsTheVolume()
{
    MainWindow window;
    show(window);
    const QString folder = seriesFolder(QStringLiteral("cancelled"), {2, 3});
    window.openVolume(folder);
    QVERIFY(whenModalOpens<SeriesChooser>([](SeriesChooser *chooser) { chooser->reject(); }));
    // Checked without waiting: the refusal must already have ended the load.
    QVERIFY(!window.renderer()->isLoading());
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("cube"));
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("loadProgress"))->isHidden());
}

void tst_OpeningFiles::scanShowsProgressAndCancels()
{
    MainWindow window;
    show(window);
    const QString folder = seriesFolder(QStringLiteral("scanned"), {2, 3});
    auto *progress = window.findChild<QWidget *>(QStringLiteral("loadProgress"));
    auto *stage = window.findChild<QLabel *>(QStringLiteral("loadStageLabel"));
    window.openVolume(folder);
    // No events are processed between openVolume and this check, so the progress must appear
    // within the call itself.
    QVERIFY(progress->isVisible());
    QCOMPARE(stage->text(), QStringLiteral("Scanning"));
    // Cancelled before the scan reports: it is dropped, nothing is asked.
    window.findChild<QPushButton *>(QStringLiteral("cancelLoadButton"))->click();
    QVERIFY(progress->isHidden());
    QVERIFY(!window.renderer()->isLoading());
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("cube"));
    // Until the next volume has come, no chooser has opened for the dropped scan.
    bool asked = false;
    QTimer watch;
    // Polls while the wait below runs the event loop. Once a chooser has been seen, asked stays
    // true even if the dialog closes again.
    connect(&watch, &QTimer::timeout, [&] {
        asked = asked || qobject_cast<SeriesChooser *>(QApplication::activeModalWidget());
    });
    watch.start(10);
    QSignalSpy finished(window.renderer(), &VolumeRenderer::loadFinished);
    // A single series gives no reason to ask, so a chooser seen from here on could only belong to
    // the dropped scan.
    window.openVolume(seriesFolder(QStringLiteral("next"), {4}));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("s4"));
    QVERIFY(!asked);
}

void tst_OpeningFiles::oneSeriesOpensWithoutAsking()
{
    // A folder of one series, or one file of a folder of several: nothing
    // to ask.
    MainWindow window;
    show(window);
    const QString folder = seriesFolder(QStringLiteral("one"), {4});
    const QString several = seriesFolder(QStringLiteral("several"), {2, 5});
    // Made after show(), so the cube's own load is not counted.
    QSignalSpy finished(window.renderer(), &VolumeRenderer::loadFinished);
    window.openVolume(folder);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(finished.first().first().toInt(), int(VolumeRenderer::LoadSucceeded));
    QCOMPARE(window.renderer()->metaData().depth, 4u);
    // The second slice of the first series, so s2 is expected and s5 is the one other series the
    // note counts.
    window.openVolume(several + QStringLiteral("/0-1.dcm"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("s2"));
    QVERIFY(window.renderer()->metaData().notes.contains(
        QStringLiteral("1 other series in the folder (see the log)")));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void tst_OpeningFiles::decoderFailureKeepsTheVolume()
{
    // A compressed image that ends GDCM's JPEG codec: the decoder process
    // dies, the window says why, the picture stays.
    const QString file = m_dir.filePath(QStringLiteral("crash.dcm"));
    DicomBuilder crash("1.2.840.10008.1.2.4.50");
    crash.text(0x0008, 0x0060, "CS", QStringLiteral("OT"))
        .text(0x0020, 0x000e, "UI", QStringLiteral("1.2.9"))
        .us(0x0028, 0x0002, 1)
        .us(0x0028, 0x0010, 8)
        .us(0x0028, 0x0011, 8)
        .us(0x0028, 0x0100, 8)
        .us(0x0028, 0x0101, 8)
        .us(0x0028, 0x0103, 0)
        .fragments({QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(400, '\x5a')});
    QVERIFY(crash.write(file));

    MainWindow window;
    show(window);
    // Must exist before openVolume, to be there when the message box comes.
    ModalWatcher boxes;
    window.openVolume(file);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, 60000);
    QVERIFY2(
        boxes.informativeTexts().first().contains(QLatin1String("the DICOM decoder failed on")),
        qPrintable(boxes.informativeTexts().first()));
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("cube"));
    QVERIFY(window.renderer()->volumeLoaded());
}

void tst_OpeningFiles::openDialogOffersFilesWithoutSuffix()
{
    const QString folder = m_dir.filePath(QStringLiteral("offered"));
    QDir().mkpath(folder);
    for (const char *name : {"IM000001", "DICOMDIR", "head.nrrd", "notes.txt"}) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte is enough: the names must decide what is offered, as no content here is a
        // readable volume.
        f.write("x");
    }
    VolumeFileDialog dialog(nullptr, folder);
    dialog.show();
    auto *view = dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
    QVERIFY(view);
    // A name counts as offered only if its entry is enabled; one that is listed but greyed out is
    // left out.
    const auto offered = [&] {
        QStringList names;
        QAbstractItemModel *model = view->model();
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            const QModelIndex i = model->index(r, 0, root);
            if (model->flags(i) & Qt::ItemIsEnabled)
                names << i.data().toString();
        }
        names.sort();
        return names;
    };
    // The model fills in the background, so the list is built anew on each try. Sorting puts
    // capitals before small letters.
    QTRY_COMPARE_WITH_TIMEOUT(offered(), (QStringList{"DICOMDIR", "IM000001", "head.nrrd"}), 20000);
    const QString nrrd = dialog.nameFilters().filter(QStringLiteral("NRRD (")).value(0);
    QVERIFY(!nrrd.isEmpty());
    dialog.selectNameFilter(nrrd);
    // selectNameFilter does not emit this signal, which a user's pick would, so it is sent by
    // hand.
    emit dialog.filterSelected(nrrd);
    QTRY_COMPARE(offered(), QStringList{"head.nrrd"});
    const QString dicom = dialog.nameFilters().filter(QStringLiteral("DICOM (")).value(0);
    QVERIFY(!dicom.isEmpty());
    dialog.selectNameFilter(dicom);
    emit dialog.filterSelected(dicom);
    QTRY_COMPARE(offered(), (QStringList{"DICOMDIR", "IM000001"}));
}

void tst_OpeningFiles::dicomFolderFromTheFileMenu()
{
    MainWindow window;
    show(window);
    const QString folder = seriesFolder(QStringLiteral("menu"), {3});
    auto *action = window.findChild<QAction *>(QStringLiteral("openDicomFolderAction"));
    QVERIFY(action);
    // Triggered from the event loop, because a direct call could block in the dialog before
    // whenModalOpens is reached.
    QTimer::singleShot(0, action, &QAction::trigger);
    bool folders = false;
    QVERIFY(whenModalOpens<QFileDialog>([&](QFileDialog *dialog) {
        folders = dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(folder); // accepted as it is: the folder shown
        // accept is protected in QFileDialog, so it is called by name.
        QMetaObject::invokeMethod(dialog, "accept");
    }));
    QVERIFY(folders);
    // The cube has a depth of 8, so 3 can only come from the folder just opened.
    QTRY_COMPARE_WITH_TIMEOUT(window.renderer()->metaData().depth, 3u, 60000);
    QCOMPARE(window.renderer()->metaData().name, QStringLiteral("s3"));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_OpeningFiles)
#include "tst_openingfiles.moc"
