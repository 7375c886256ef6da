#include "ui/mainwindow.h"

#include "renderer/colourmaps.h"
#include "renderer/viewsettings.h"
#include "renderer/viewstate.h"
#include "renderer/volumerenderer.h"
#include "ui/cropcontrols.h"
#include "ui/dicomscantask.h"
#include "ui/exitcode.h"
#include "ui/exportmoviedialog.h"
#include "ui/helpdialogs.h"
#include "ui/recentfiles.h"
#include "ui/saveimagedialog.h"
#include "ui/serieschooser.h"
#include "ui/settingbinding.h"
#include "ui/sliceviewset.h"
#include "ui/sliceviewwidget.h"
#include "ui/smoothingcontroller.h"
#include "ui/timeseriescontrols.h"
#include "ui/transferfunctioneditor.h"
#include "ui/viewfileactions.h"
#include "ui/viewkeys.h"
#include "ui/volumefiledialog.h"
#include "ui/volumeinfobox.h"
#include "ui_mainwindow.h"
#include "volume/dicomseries.h"
#include "volume/volumeformats.h"
#include "volume/volumeloader.h"
#include "window/imagefile.h"
#include "window/moviewriter.h"
#include "window/volumerenderwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

struct MainWindowPrivate
{
    VolumeRenderer *renderer = nullptr;
    VolumeRenderWindow *renderWindow = nullptr;
    VolumeMetaData currentVolume{};
    Ui::MainWindowClass form;
    QString fileWaitingForWindow; // named before the render window was set up
    QString seriesChoice;         // --series, for the volume opened first
    QString logFilePath;

    // The load in flight: its file (empty when the shown volume is prepared
    // again), the header already read (a DICOM folder's volume the user
    // chose), the DICOM volume asked for, and the smoothing it prepares with.
    struct Load
    {
        QString fileName;
        std::optional<VolumeMetaData> record;
        QString series;
        int frame = 0; // of a time series, the one shown first
    } load;
    int frameChoice = 0; // the frame the next file opened shows first
    TimeSeriesControls *timeSeries = nullptr;
    QAction *playAction = nullptr;
    QAction *nextFrameAction = nullptr;
    QAction *previousFrameAction = nullptr;
    DicomScanTask *scan = nullptr; // a DICOM folder's scan before its load
    SmoothingController *smoothing = nullptr;
    CropControls *crop = nullptr;
    QComboBox *colourMap = nullptr;
    TransferFunctionEditor *transfer = nullptr;
    // The controls of the settings rows, each showing its value.
    struct Bindings
    {
        SettingBinding *zoom = nullptr;
        SettingBinding *slices = nullptr;
        SettingBinding *windowMin = nullptr;
        SettingBinding *windowMax = nullptr;
        SettingBinding *focalPlane = nullptr;
        SettingBinding *blur = nullptr;
        SettingBinding *sigma = nullptr;
    } bindings;
    QWidget *progress = nullptr;
    QLabel *progressStage = nullptr;
    QProgressBar *progressBar = nullptr;
    // The shown volume described, and the window in its data units.
    VolumeInfoBox *info = nullptr;
    // --window-values and --preset wait for the first volume to give its
    // data units; what the run set keeps the first volume from giving its own.
    ViewSettings pendingVolume;
    KeptSettings keptOnce;

    QString currentFile;   // the shown volume's file or folder, absolute
    QString currentSeries; // which of its DICOM volumes, when it holds several
    QScrollArea *panel = nullptr;
    QWidget *renderContainer = nullptr;
    RecentFiles *recentFiles = nullptr;
    ViewFileActions *viewFiles = nullptr;
    QAction *saveImageAction = nullptr;
    QAction *exportMovieAction = nullptr;
    QAction *clearKeyframesAction = nullptr;
    QVector<ViewState> keyframes; // View > Add keyframe: what a movie can go through
    QAction *copyViewAction = nullptr;
    QAction *saveTransferAction = nullptr;
    QAction *showPanelAction = nullptr;
    QAction *fullScreenAction = nullptr;
    QList<QAction *> shortcutActions; // listed in the shortcuts help
    SliceViewSet *views = nullptr;    // the 3D view and the slice views
    QVector<QPair<viewsetting::Layout, QAction *>> layoutActions;
    QAction *slicePlanesAction = nullptr;
};

namespace {

// Starts a load with the requested smoothing (the renderer cancels the one
// in flight first). An empty file name prepares the shown volume again.
void beginLoad(MainWindowPrivate &d, const MainWindowPrivate::Load &load)
{
    d.load = load;
    d.smoothing->loadStarted();
    const bool smooth = d.smoothing->smooth();
    const float sigma = d.smoothing->sigma();
    if (load.record)
        d.renderer->startLoad(*load.record, smooth, sigma);
    else if (load.fileName.isEmpty())
        d.renderer->startReload(smooth, sigma);
    else
        d.renderer->startLoad(load.fileName, smooth, sigma, load.series, load.frame);
}

} // namespace

namespace settingkey {
const QString lastFolder = QStringLiteral("lastFolder");
const QString lastImageFolder = QStringLiteral("lastImageFolder");
} // namespace settingkey

namespace {

// Sets a check box without its own signal reaching anyone.
void setCheckedBlocked(QAbstractButton *button, bool checked)
{
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

} // namespace

MainWindow::MainWindow()
    : QMainWindow(nullptr)
    , d(new MainWindowPrivate)
{
    d->renderer = new VolumeRenderer;
    // The form's start values equal the renderer's defaults; its slots are
    // connected only at the end of setupUi, so nothing is sent now.
    d->form.setupUi(this);
    setUpControls();
    d->info = new VolumeInfoBox(d->form, this);
    d->form.volumeInfoContainer->hide();
    setupRendering();
    setupProgress();
    setUpLayout();
    setUpActions();
    setAcceptDrops(true);
    // The view keys work from the start (after the layout: moving a widget
    // that has the focus hands it on).
    d->renderContainer->setFocus();
    // Dialogs closing are seen application-wide: without a window manager
    // nothing hands the keys back.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    delete d;
}

VolumeRenderer *MainWindow::renderer() const
{
    return d->renderer;
}

VolumeRenderWindow *MainWindow::renderWindow() const
{
    return d->renderWindow;
}

void MainWindow::setUpControls()
{
    using namespace viewsetting;
    Ui::MainWindowClass &f = d->form;
    d->smoothing = new SmoothingController(d->renderer, this);
    d->colourMap = new QComboBox(f.groupBox);
    d->colourMap->setObjectName(QStringLiteral("colourMapComboBox"));
    d->colourMap->setToolTip(tr("The colours intensities are shown in, from the lowest to the "
                                "highest"));
    for (const colourmaps::ColourMap &map : colourmaps::all())
        d->colourMap->addItem(QCoreApplication::translate("ColourMap", map.label),
                              QLatin1String(map.name));
    auto *colourLabel = new QLabel(tr("Colou&r map:"), f.groupBox);
    colourLabel->setBuddy(d->colourMap);
    const int row = f.gridLayout_3->rowCount();
    f.gridLayout_3->addWidget(colourLabel, row, 0);
    f.gridLayout_3->addWidget(d->colourMap, row, 1);
    connect(d->colourMap, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        const QString name = d->colourMap->itemData(i).toString();
        changeView([&](ViewState &s) { s.setColourMap(name); });
    });
    d->transfer = new TransferFunctionEditor(f.frame);
    f.verticalLayout->insertWidget(f.verticalLayout->indexOf(f.groupBox) + 1, d->transfer);
    connect(d->transfer, &TransferFunctionEditor::functionChanged, this,
            [this](const transferpresets::Function &function) {
                changeView([&](ViewState &s) { setFunction(s, function); });
            });
    // A point dragged is interaction, as a slider dragged.
    connect(d->transfer, &TransferFunctionEditor::interacting, d->renderer,
            &VolumeRenderer::noteInteraction);
    connect(d->transfer, &TransferFunctionEditor::presetChosen, this,
            [this](const transferpresets::Preset &preset) { applyPreset(preset); });
    d->timeSeries = new TimeSeriesControls(f.frame);
    f.verticalLayout->insertWidget(f.verticalLayout->indexOf(f.groupBox), d->timeSeries);
    connect(d->timeSeries, &TimeSeriesControls::frameRequested, d->renderer, [this](int frame) {
        // Playing or dragging the slider is interaction: previews keep up
        // with the frames, a full frame follows once they stop.
        d->renderer->noteInteraction();
        d->renderer->showFrame(frame);
    });
    connect(d->renderer, &VolumeRenderer::frameShown, this, [this](int frame) {
        d->timeSeries->showFrame(frame);
        // The slice views and the value readout show the frame's voxels
        // (a new series' record reaches them once its load has finished).
        d->views->setFrameVoxels(d->renderer->voxels());
    });
    connect(d->renderer, &VolumeRenderer::frameFailed, this, [this](int frame) {
        d->timeSeries->frameFailed(frame);
        statusBar()->showMessage(
            tr("Frame %1 could not be prepared; the log says why").arg(frame + 1), 8000);
    });
    d->crop = new CropControls(f.frame);
    f.verticalLayout->insertWidget(f.verticalLayout->indexOf(f.dofGroupBox) + 1, d->crop);
    connect(d->crop, &CropControls::cropChanged, this,
            [this](const CropBox &box) { changeView([&](ViewState &s) { s.setCrop(box); }); });
    connect(d->crop, &CropControls::clipPlaneChanged, this,
            [this](bool on) { changeView([&](ViewState &s) { s.setClipPlane(on); }); });
    connect(d->crop, &CropControls::handlesToggled, d->renderer,
            &VolumeRenderer::setCropHandlesShown);
    connect(d->smoothing, &SmoothingController::loadNeeded, this, [this] {
        beginLoad(*d, d->renderer->isLoading() ? d->load : MainWindowPrivate::Load());
    });
    const ViewState start;
    auto bind = [this](const ViewSettingRange &row, QSlider *slider, QDoubleSpinBox *box,
                       float value, void (*set)(ViewState &, float)) {
        return new SettingBinding(
            row, slider, box, value,
            [this, set](float v) { changeView([&](ViewState &s) { set(s, v); }); }, this);
    };
    MainWindowPrivate::Bindings &b = d->bindings;
    b.zoom = bind(distance, f.zoomSlider, nullptr, start.distance(),
                  [](ViewState &s, float v) { s.setDistance(v); });
    b.slices = bind(sliceSpacing, f.sliceSlider, f.sliceSpinBox, start.sliceSpacing(),
                    [](ViewState &s, float v) { s.setSliceSpacing(v); });
    // Both limits keep their full ranges; one passing the other takes it along.
    b.windowMin = bind(windowLimit, f.windowMinSlider, f.windowMinSpinBox, start.lowerWindow(),
                       [](ViewState &s, float v) {
                           s.setLowerWindow(v);
                           if (v > s.upperWindow())
                               s.setUpperWindow(v);
                       });
    b.windowMax = bind(windowLimit, f.windowMaxSlider, f.windowMaxSpinBox, start.upperWindow(),
                       [](ViewState &s, float v) {
                           s.setUpperWindow(v);
                           if (v < s.lowerWindow())
                               s.setLowerWindow(v);
                       });
    b.focalPlane = bind(focalPlane, f.focalPlaneSlider, nullptr, start.focalPlane(),
                        [](ViewState &s, float v) { s.setFocalPlane(v); });
    b.blur = bind(blurAmount, f.blurAmountSlider, f.blurAmountSpinBox, start.blur(),
                  [](ViewState &s, float v) { s.setBlur(v); });
    b.sigma = new SettingBinding(
        gaussianSigma, f.sigmaSlider, f.sigmaSpinBox, start.sigma(),
        [this](float v) { d->smoothing->request(d->smoothing->smooth(), v); }, this);
    connect(f.smoothCheckBox, &QCheckBox::toggled, this,
            [this](bool on) { d->smoothing->request(on, d->smoothing->sigma()); });

    const std::pair<QCheckBox *, void (*)(ViewState &, bool)> switches[] = {
        {f.orthoCheckbox,
         [](ViewState &s, bool on) {
             s.setProjection(on ? ViewState::Projection::Orthographic
                                : ViewState::Projection::Perspective);
         }},
        {f.lightDirectionCheckbox, [](ViewState &s, bool on) { s.setShowLight(on); }},
        {f.dofCheckBox, [](ViewState &s, bool on) { s.setDepthOfField(on); }},
        {f.fixMatrixCheckbox, [](ViewState &s, bool on) { s.setFixSlicingMatrix(on); }},
        {f.bbCheckbox, [](ViewState &s, bool on) { s.setBoundingBox(on); }},
        {f.aspectCheckbox, [](ViewState &s, bool on) { s.setPhysicalProportions(on); }},
        {f.previewCheckbox, [](ViewState &s, bool on) { s.setFastPreview(on); }},
        {f.orientationLabelsCheckbox, [](ViewState &s, bool on) { s.setOrientationLabels(on); }},
        {f.orientationMarkerCheckbox, [](ViewState &s, bool on) { s.setOrientationMarker(on); }},
    };
    for (const auto &[box, set] : switches) {
        connect(box, &QCheckBox::toggled, this,
                [this, set = set](bool on) { changeView([&](ViewState &s) { set(s, on); }); });
    }
}

void MainWindow::changeView(const std::function<void(ViewState &)> &change)
{
    ViewState state = d->renderer->viewState();
    change(state);
    d->renderer->setViewState(state);
    showViewState(state);
}

void MainWindow::setupRendering()
{
    qDebug() << "Setting up renderer window";
    d->renderWindow = new VolumeRenderWindow(d->renderer);
    connect(d->renderWindow, &GLWindow::initializeFailed, this, &MainWindow::initializeError);

    QWidget *container = QWidget::createWindowContainer(d->renderWindow, d->form.renderWidget);
    container->setObjectName(QStringLiteral("renderContainer"));
    container->setFocusPolicy(Qt::StrongFocus);
    d->renderContainer = container;
    // The container passes its focus on to the picture's own window; by
    // itself it would hand it to the next control when the picture had it
    // last (which is what happens after every dialog).
    container->installEventFilter(this);
    // The window's frame takes the keys (a window manager after full screen,
    // or when the window is activated while the picture had them): unless a
    // control took them, they go back to the picture.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *now) {
        if (!now || now != windowHandle())
            return;
        QTimer::singleShot(0, this, [this] {
            const QWidget *control = QApplication::focusWidget();
            if (QGuiApplication::focusWindow() == windowHandle() &&
                (!control || control == d->renderContainer))
                focusPicture();
        });
    });
    d->views = new SliceViewSet(
        d->form.renderWidget, container,
        [this](const std::function<void(ViewState &)> &change) { changeView(change); }, this);
    connect(d->views, &SliceViewSet::hovered, this, [this](const QString &readout) {
        if (readout.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(readout);
    });
    connect(d->views, &SliceViewSet::interaction, d->renderer, &VolumeRenderer::noteInteraction);
    // Changes the renderer makes itself (a volume's own window) reach the
    // slice views too.
    connect(d->renderer, &VolumeRenderer::requestDraw, this,
            [this] { d->views->showState(d->renderer->viewState()); });
    container->show();
    // Keys and drops that reach the picture itself (it is a window of its own).
    d->renderWindow->installEventFilter(this);

    connect(d->form.animateCheckbox, &QCheckBox::toggled, d->renderWindow, &GLWindow::setAnimating);
    // The slider shows the distance to its step; the view keeps it exactly.
    connect(d->renderer, &VolumeRenderer::distanceChanged, this,
            [this](float distance) { d->bindings.zoom->show(distance); });
    // A crop handle dragged in the picture: the fields follow.
    connect(d->renderer, &VolumeRenderer::cropChanged, this, [this] {
        d->crop->show(d->renderer->viewState().crop(), d->renderer->viewState().clipPlane());
    });
    // A slider dragged is interaction: frames are previews until it rests.
    // (Moved before the value changes, so the frame that follows is one.)
    const Ui::MainWindowClass &f = d->form;
    for (QSlider *slider : {f.zoomSlider, f.sliceSlider, f.windowMinSlider, f.windowMaxSlider,
                            f.focalPlaneSlider, f.blurAmountSlider})
        connect(slider, &QSlider::sliderMoved, d->renderer, &VolumeRenderer::noteInteraction);
    // Queued: the window reports readiness from inside its first frame.
    connect(
        d->renderWindow, &VolumeRenderWindow::ready, this,
        [this] {
            if (!d->fileWaitingForWindow.isEmpty())
                loadVolume(std::exchange(d->fileWaitingForWindow, QString()));
        },
        Qt::QueuedConnection);
    startTimer(1000, Qt::VeryCoarseTimer);
}

void MainWindow::setupProgress()
{
    // In the status bar, shown only while a load runs: the stage, how far it
    // is, and a way out.
    d->progress = new QWidget(this);
    d->progress->setObjectName(QStringLiteral("loadProgress"));
    auto *layout = new QHBoxLayout(d->progress);
    layout->setContentsMargins(0, 0, 0, 0);
    d->progressStage = new QLabel(d->progress);
    d->progressStage->setObjectName(QStringLiteral("loadStageLabel"));
    d->progressBar = new QProgressBar(d->progress);
    d->progressBar->setObjectName(QStringLiteral("loadProgressBar"));
    d->progressBar->setRange(0, 100);
    d->progressBar->setMaximumWidth(200);
    auto *cancel = new QPushButton(tr("Cancel"), d->progress);
    cancel->setObjectName(QStringLiteral("cancelLoadButton"));
    layout->addWidget(d->progressStage);
    layout->addWidget(d->progressBar);
    layout->addWidget(cancel);
    statusBar()->addPermanentWidget(d->progress);
    d->progress->hide();
    connect(cancel, &QPushButton::clicked, this, &MainWindow::cancelLoad);
    connect(d->renderer, &VolumeRenderer::loadProgress, this, &MainWindow::loadProgress);
    connect(d->renderer, &VolumeRenderer::loadFinished, this, &MainWindow::loadFinished);
}

void MainWindow::on_loadVolumeButton_clicked()
{
    VolumeFileDialog dialog(this, openDialogFolder());
    const QString fileName =
        dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    if (fileName.isEmpty()) {
        qDebug() << "User canceled file loading";
        return;
    }
    qDebug().noquote() << "User selected file " + QFileInfo(fileName).absoluteFilePath();
    QSettings().setValue(settingkey::lastFolder, QFileInfo(fileName).absolutePath());
    loadVolume(fileName);
}

QString MainWindow::openDialogFolder() const
{
    // The last volume's folder, else the sample volumes the build writes
    // beside the program, else a volumes folder here or one level up.
    return firstExistingFolder({QSettings().value(settingkey::lastFolder).toString(),
                                QCoreApplication::applicationDirPath() + QStringLiteral("/volumes"),
                                QStringLiteral("volumes"), QStringLiteral("../volumes")});
}

void MainWindow::openDicomFolderAsked()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Open DICOM folder"), openDialogFolder());
    if (folder.isEmpty())
        return;
    qDebug().noquote() << "User selected folder " + folder;
    QSettings().setValue(settingkey::lastFolder, QFileInfo(folder).absolutePath());
    loadVolume(folder);
}

void MainWindow::openVolume(const QString &fileName, const QString &series, int frame)
{
    d->seriesChoice = series;
    d->frameChoice = frame;
    if (d->renderWindow->isReady())
        loadVolume(fileName);
    else
        d->fileWaitingForWindow = fileName;
}

void MainWindow::loadVolume(const QString &fileName)
{
    stopScan();
    MainWindowPrivate::Load load;
    load.fileName = fileName;
    load.series = std::exchange(d->seriesChoice, QString());
    load.frame = std::exchange(d->frameChoice, 0);
    // A DICOM folder may hold several volumes: it is scanned first, and the
    // user asked which one (unless the command line named it).
    const DetectedFormat format = detectVolumeFormat(fileName);
    if (format.readable && format.format == VolumeFormat::Dicom && load.series.isEmpty()) {
        d->renderer->cancelLoad();
        d->scan = new DicomScanTask(fileName, this);
        connect(d->scan, &DicomScanTask::progress, this,
                [this](double fraction) { loadProgress(VolumeRenderer::LoadScanning, fraction); });
        connect(d->scan, &DicomScanTask::finished, this, &MainWindow::scanFinished);
        loadProgress(VolumeRenderer::LoadScanning, 0.0);
        d->scan->start();
        return;
    }
    beginLoad(*d, load);
}

void MainWindow::stopScan()
{
    if (DicomScanTask *scan = std::exchange(d->scan, nullptr)) {
        scan->cancel();
        scan->deleteLater();
        d->progress->hide();
    }
}

void MainWindow::scanFinished()
{
    DicomScanTask *scan = std::exchange(d->scan, nullptr);
    if (!scan)
        return;
    scan->deleteLater();
    d->progress->hide();
    if (scan->wasCancelled())
        return;
    const QString path = scan->path();
    if (!scan->succeeded()) {
        qWarning().noquote() << scan->error();
        showLoadError(path, scan->error());
        return;
    }
    const DicomScan &found = scan->scan();
    int index = found.preferred;
    // One file opened names its series; a folder or a DICOMDIR names several.
    if (found.volumes.size() > 1 && found.opened.isEmpty()) {
        SeriesChooser chooser(found, this);
        if (chooser.exec() != QDialog::Accepted || chooser.chosen() < 0) {
            qDebug() << "User chose no DICOM series";
            return;
        }
        index = chooser.chosen();
    }
    MainWindowPrivate::Load load;
    load.fileName = path;
    VolumeMetaData record{};
    QString error;
    if (!dicomVolumeRecord(found, index, record, error)) {
        qWarning().noquote() << error;
        showLoadError(path, error);
        return;
    }
    load.record = record;
    if (found.volumes.size() > 1 && found.opened.isEmpty())
        load.series = QString::number(index + 1); // for the command line that redraws it
    beginLoad(*d, load);
}

void MainWindow::loadProgress(int stage, double fraction)
{
    d->progressStage->setText(VolumeRenderer::loadStageName(stage));
    d->progressBar->setValue(qRound(fraction * 100.0));
    d->progress->show();
}

void MainWindow::loadFinished(int result)
{
    d->progress->hide();
    const MainWindowPrivate::Load load = d->load;
    switch (result) {
    case VolumeRenderer::LoadSucceeded: {
        qDebug() << "Volume successfully loaded";
        // The renderer's copy: processing may have adjusted it (the bits used).
        d->currentVolume = d->renderer->metaData();
        // Drawn at a coarser level: said beside the file's own notes.
        VolumeMetaData described = d->currentVolume;
        const QString levelNote = d->renderer->levelNote();
        if (!levelNote.isEmpty()) {
            described.notes << levelNote;
            statusBar()->showMessage(levelNote);
        }
        d->info->show(described);
        d->views->setVolume(d->currentVolume, d->renderer->voxels());
        // A new volume's frames (with other smoothing the series stays).
        if (!load.fileName.isEmpty() || load.record) {
            d->timeSeries->setSeries(d->renderer->frameCount(), d->currentVolume.frameInterval,
                                     d->currentVolume.frameUnit);
            for (QAction *a : {d->playAction, d->nextFrameAction, d->previousFrameAction})
                a->setEnabled(d->renderer->frameCount() > 1);
        }
        d->timeSeries->showFrame(d->renderer->currentFrame());
        // A crosshair outside the new volume (another volume's, a view
        // file's) goes to its centre.
        const std::optional<sliceview::Vector> &crosshair = d->renderer->viewState().crosshair();
        if (crosshair && !sliceview::voxelAt(d->currentVolume, *crosshair)) {
            ViewState state = d->renderer->viewState();
            state.setCrosshair(std::nullopt);
            d->renderer->setViewState(state);
        }
        if (!load.fileName.isEmpty()) {
            d->currentSeries = load.series;
            volumeShown(load.fileName);
        }
        QString shownPreset;
        if (!load.fileName.isEmpty() || load.record) {
            // A new volume: its own window, curve and spacing, unless kept.
            KeptSettings keep = std::exchange(d->keptOnce, KeptSettings());
            keep.function = keep.function || d->transfer->keepWindow();
            const ViewSettings asked = std::exchange(d->pendingVolume, ViewSettings());
            QString why;
            const bool fitted = applyVolumeDefaults(asked, keep, *d->renderer, &why);
            if (!fitted) {
                qWarning().noquote() << why;
                statusBar()->showMessage(why);
            }
            // The list names the preset the volume now shows.
            if (asked.preset && fitted)
                shownPreset = asked.preset->name;
            else if (!keep.function)
                shownPreset = transferpresets::defaultName(d->currentVolume);
        }
        showViewState(d->renderer->viewState());
        if (!shownPreset.isEmpty())
            d->transfer->showPreset(shownPreset);
        break;
    }
    case VolumeRenderer::LoadFailed:
        qWarning() << "Volume could not be loaded";
        if (load.fileName.isEmpty()) {
            // The controls keep the new setting, and the next load uses it;
            // the user learns why the picture did not change.
            showLoadErrorText(tr("The volume %1 could not be read again for the new smoothing "
                                 "settings, so it is still shown as before. Check the log for "
                                 "more information.")
                                  .arg(d->currentVolume.name),
                              d->renderer->lastLoadError());
        } else {
            showLoadError(load.fileName, d->renderer->lastLoadError());
        }
        break;
    case VolumeRenderer::LoadCancelled:
        break;
    }
}

void MainWindow::cancelLoad()
{
    if (d->scan) {
        qDebug() << "User cancelled scanning the DICOM folder";
        stopScan();
        return;
    }
    if (!d->renderer->isLoading())
        return;
    qDebug() << "User cancelled loading";
    d->renderer->cancelLoad();
    // Everything stays as it was, the smoothing controls included.
    d->smoothing->revert();
    showViewState(d->renderer->viewState());
}

void MainWindow::setGLDebugLogging(bool on)
{
    d->renderWindow->setGLDebugLogging(on);
}

void MainWindow::setLogFilePath(const QString &path)
{
    d->logFilePath = path;
}

void MainWindow::showLoadError(const QString &fileName, const QString &reason)
{
    showLoadErrorText(tr("There was an error loading the volume %1. Check the log for more "
                         "information.")
                          .arg(fileName),
                      reason);
}

void MainWindow::showLoadErrorText(const QString &text, QString details)
{
    // The reason goes below the sentence, so the user sees why without
    // opening the log, and where the log is.
    if (!d->logFilePath.isEmpty())
        details += QStringLiteral("\n\n") + tr("The log is %1").arg(d->logFilePath);
    QMessageBox box(QMessageBox::Critical, tr("Error loading volume"), text, QMessageBox::Ok, this);
    box.setInformativeText(details);
    box.exec();
}

void MainWindow::initializeError(const QString &error)
{
    qCritical().noquote() << QStringLiteral("Error during setup: ") + error;
    QMessageBox::critical(this, tr("Error during setup"),
                          tr("Error during OpenGL setup:\n%1").arg(error));
    QCoreApplication::exit(ExitSetupFailed);
}

void MainWindow::timerEvent(QTimerEvent *)
{
    updateFrameRate();
}

void MainWindow::updateFrameRate()
{
    // While frames keep coming, their rate; otherwise what the last full frame
    // cost to draw (the time between frames then says nothing about drawing).
    VolumeRenderer *r = d->renderer;
    const QString slices = tr("(%1/%2 slices)").arg(r->numDrawnSlices()).arg(r->numSlices());
    if (d->form.animateCheckbox->isChecked() || r->isPreviewing()) {
        d->form.fpsLabel->setText(
            tr("FPS: %1 %2").arg(QString::number(r->recentFrameRate(), 'f', 1), slices));
        return;
    }
    const qint64 ns = r->lastFullFrameDrawTime();
    d->form.fpsLabel->setText(ns > 0
                                  ? tr("last frame: %1 ms %2").arg(qRound64(ns / 1e6)).arg(slices)
                                  : tr("last frame: not measured yet"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A load in flight is of no use any more; it must not keep the program
    // (or its error box) alive.
    stopScan();
    if (d->renderer->isLoading()) {
        qDebug() << "Loading cancelled: the window is closing";
        d->renderer->cancelLoad();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::applyViewSettings(const ViewSettings &view)
{
    ViewState state = d->renderer->viewState();
    ::applyViewSettings(view, state);
    setViewState(state, view.windowValues);
}

void MainWindow::setViewState(const ViewState &state,
                              const std::optional<QPair<double, double>> &windowValues)
{
    // Smoothing goes through its controller (a load, in the background,
    // when a volume is shown); the rest reaches the picture at once.
    ViewState now = state;
    now.setSmoothing(d->renderer->smoothVolume());
    now.setSigma(d->renderer->gaussianSigma());
    d->renderer->setViewState(now);
    d->smoothing->requestNow(state.smoothing(), state.sigma());
    if (windowValues) {
        ViewSettings values;
        values.windowValues = windowValues;
        if (d->info->volumeShown())
            applyWindowValues(values, *d->renderer);
        else
            d->pendingVolume.windowValues = windowValues;
    }
    showViewState(d->renderer->viewState());
}

void MainWindow::showViewState(const ViewState &s)
{
    Ui::MainWindowClass &f = d->form;
    const MainWindowPrivate::Bindings &b = d->bindings;
    b.zoom->show(s.distance());
    b.slices->show(s.sliceSpacing());
    b.windowMin->show(s.lowerWindow());
    b.windowMax->show(s.upperWindow());
    b.focalPlane->show(s.focalPlane());
    b.blur->show(s.blur());
    // The smoothing asked for, which the shown volume may not have yet.
    b.sigma->show(d->smoothing->sigma());
    setCheckedBlocked(f.smoothCheckBox, d->smoothing->smooth());
    setCheckedBlocked(f.orthoCheckbox, s.projection() == ViewState::Projection::Orthographic);
    setCheckedBlocked(f.dofCheckBox, s.depthOfField());
    f.dofGroupBox->setVisible(s.depthOfField());
    setCheckedBlocked(f.bbCheckbox, s.boundingBox());
    setCheckedBlocked(f.lightDirectionCheckbox, s.showLight());
    setCheckedBlocked(f.aspectCheckbox, s.physicalProportions());
    setCheckedBlocked(f.previewCheckbox, s.fastPreview());
    setCheckedBlocked(f.fixMatrixCheckbox, s.fixSlicingMatrix());
    d->crop->show(s.crop(), s.clipPlane());
    d->transfer->show(functionOf(s), d->currentVolume);
    {
        const QSignalBlocker blocker(d->colourMap);
        d->colourMap->setCurrentIndex(d->colourMap->findData(s.colourMap()));
    }
    setCheckedBlocked(f.orientationLabelsCheckbox, s.orientationLabels());
    setCheckedBlocked(f.orientationMarkerCheckbox, s.orientationMarker());
    d->info->showWindow(d->currentVolume.values, double(s.lowerWindow()), double(s.upperWindow()));
    for (const auto &[layout, action] : d->layoutActions)
        action->setChecked(layout == s.layout());
    if (d->slicePlanesAction)
        d->slicePlanesAction->setChecked(s.slicePlanes());
    if (d->views)
        d->views->showState(s);
}

bool MainWindow::saveView(const QString &fileName, QString *error)
{
    return d->viewFiles->save(fileName, error);
}

bool MainWindow::openView(const QString &fileName, QString *error)
{
    return d->viewFiles->open(fileName, error);
}

namespace {

// About what the menu, tool and status bars and the margins take from the
// window's height.
constexpr int chromeHeight = 120;
// About what a volume's information adds to the controls' height.
constexpr int infoGrowth = 150;

} // namespace

void MainWindow::setUpLayout()
{
    Ui::MainWindowClass &f = d->form;
    // The picture and the controls side by side with a movable border; the
    // controls scroll when the window is lower than they are, so the window
    // can be made small without squeezing the picture.
    f.horizontalLayout->removeWidget(f.renderWidget);
    f.horizontalLayout->removeWidget(f.frame);
    d->panel = new QScrollArea(f.centralWidget);
    d->panel->setObjectName(QStringLiteral("controlPanel"));
    d->panel->setFrameShape(QFrame::NoFrame);
    d->panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->panel->setWidgetResizable(true);
    d->panel->setWidget(f.frame);
    const int panelWidth =
        f.frame->sizeHint().width() + d->panel->verticalScrollBar()->sizeHint().width();
    d->panel->setMinimumWidth(panelWidth);
    f.renderWidget->setMinimumSize(panelWidth, panelWidth / 2);

    auto *splitter = new QSplitter(Qt::Horizontal, f.centralWidget);
    splitter->setObjectName(QStringLiteral("viewSplitter"));
    splitter->addWidget(f.renderWidget);
    splitter->addWidget(d->panel);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setChildrenCollapsible(false);
    f.horizontalLayout->addWidget(splitter);

    // The information box keeps its place while empty, in the same cell as
    // the "no volume" line, so that the first volume neither moves the
    // controls nor widens the panel; its values wrap instead of widening it.
    QSizePolicy policy = f.volumeInfoContainer->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    f.volumeInfoContainer->setSizePolicy(policy);
    f.verticalLayout_2->removeWidget(f.noVolumeLabel);
    f.verticalLayout_2->removeWidget(f.volumeInfoContainer);
    auto *info = new QGridLayout;
    info->setContentsMargins(0, 0, 0, 0);
    info->addWidget(f.noVolumeLabel, 0, 0, Qt::AlignTop);
    info->addWidget(f.volumeInfoContainer, 0, 0, Qt::AlignTop);
    f.verticalLayout_2->insertLayout(0, info);
    // The picture as wide as it is high, which frames a cube at the default
    // distance however it is turned, and high enough for the controls to
    // show without scrolling, as far as the screen allows.
    int side = qMax(700, f.frame->sizeHint().height() + infoGrowth);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableGeometry().size() * 0.9;
        side = qMax(200, std::min({side, available.height() - chromeHeight,
                                   available.width() - panelWidth - 40}));
    }
    splitter->setSizes({side, panelWidth});
    resize(side + panelWidth + 40, side + chromeHeight);
}

void MainWindow::setUpActions()
{
    auto add = [this](QMenu *menu, const QString &text, const char *name,
                      const QList<QKeySequence> &keys, auto slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, slot);
        d->shortcutActions << action;
        return action;
    };

    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *open = add(file, tr("&Open volume…"), "openAction", {QKeySequence::Open},
                        [this] { on_loadVolumeButton_clicked(); });
    open->setIconText(tr("Open"));
    add(file, tr("Open &DICOM folder…"), "openDicomFolderAction", {},
        [this] { openDicomFolderAsked(); });
    d->recentFiles = new RecentFiles(file->addMenu(tr("Open &recent")), this);
    connect(d->recentFiles, &RecentFiles::openRequested, this,
            [this](const QString &file) { openVolume(file); });
    file->addSeparator();
    d->saveImageAction = add(file, tr("&Save image…"), "saveImageAction", {QKeySequence::Save},
                             [this] { saveImageAsked(); });
    d->saveImageAction->setIconText(tr("Save image"));
    d->exportMovieAction =
        add(file, tr("Export &movie…"), "exportMovieAction", {}, [this] { exportMovieAsked(); });
    d->copyViewAction =
        add(file, tr("&Copy view as command line"), "copyViewAction",
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, [this] { copyViewCommandLine(); });
    // Nothing to save or reproduce before a volume is shown.
    d->saveImageAction->setEnabled(false);
    d->exportMovieAction->setEnabled(false);
    d->copyViewAction->setEnabled(false);
    file->addSeparator();
    d->viewFiles = new ViewFileActions(
        this,
        [this] {
            ViewState state = d->renderer->viewState();
            state.setSmoothing(d->smoothing->smooth());
            state.setSigma(d->smoothing->sigma());
            return state;
        },
        [this](const ViewState &state) { setViewState(state); },
        [this] {
            return d->currentFile.isEmpty() ? QString()
                                            : QFileInfo(d->currentFile).completeBaseName();
        });
    add(file, tr("Save &view…"), "saveViewAction", {}, [this] { d->viewFiles->saveAsked(); });
    add(file, tr("Open vie&w…"), "openViewAction", {}, [this] { d->viewFiles->openAsked(); });
    d->saveTransferAction = add(file, tr("Save &transfer function…"), "saveTransferFunctionAction",
                                {}, [this] { saveTransferFunctionAsked(); });
    d->saveTransferAction->setEnabled(false);
    add(file, tr("Open transfer f&unction…"), "openTransferFunctionAction", {},
        [this] { openTransferFunctionAsked(); });
    file->addSeparator();
    add(file, tr("&Quit"), "quitAction", {QKeySequence::Quit}, [this] { close(); });

    // Single keys act on the picture only (see viewkeys::handle); the menu
    // names them after a tab, which shows them without claiming them.
    QMenu *view = menuBar()->addMenu(tr("&View"));
    QAction *reset = add(view, tr("&Reset view") + QStringLiteral("\tR"), "resetViewAction", {},
                         [this] { resetView(*d->renderer); });
    reset->setIconText(tr("Reset view"));
    for (const StandardViewRow &row : standardViews()) {
        add(view,
            QCoreApplication::translate("StandardView", row.label) + QLatin1Char('\t') +
                QLatin1Char(row.key),
            (QByteArray(row.name) + "ViewAction").constData(), {},
            [this, v = row.view] { showStandardView(*d->renderer, v); });
    }
    view->addSeparator();
    add(view, tr("Add &keyframe"), "addKeyframeAction", {QKeySequence(Qt::CTRL | Qt::Key_K)},
        [this] { addKeyframe(); });
    d->clearKeyframesAction = add(view, tr("&Clear keyframes"), "clearKeyframesAction", {}, [this] {
        d->keyframes.clear();
        d->clearKeyframesAction->setEnabled(false);
        statusBar()->showMessage(tr("Keyframes cleared"), 4000);
    });
    d->clearKeyframesAction->setEnabled(false);
    view->addSeparator();
    // A time series' frames, as video players step them.
    d->playAction = add(view, tr("&Play time series"), "playAction", {QKeySequence(Qt::Key_Space)},
                        [this] { d->timeSeries->setPlaying(!d->timeSeries->isPlaying()); });
    d->nextFrameAction = add(view, tr("&Next frame"), "nextFrameAction",
                             {QKeySequence(Qt::Key_Period)}, [this] { stepFrame(1); });
    d->previousFrameAction = add(view, tr("P&revious frame"), "previousFrameAction",
                                 {QKeySequence(Qt::Key_Comma)}, [this] { stepFrame(-1); });
    d->playAction->setCheckable(true);
    connect(d->timeSeries, &TimeSeriesControls::playingChanged, d->playAction,
            &QAction::setChecked);
    for (QAction *a : {d->playAction, d->nextFrameAction, d->previousFrameAction})
        a->setEnabled(false);
    view->addSeparator();
    // Layouts: one of them checked, chosen by the view (and its files).
    QMenu *layouts = view->addMenu(tr("&Layout"));
    auto *layoutGroup = new QActionGroup(this);
    const std::tuple<viewsetting::Layout, QString, const char *, Qt::Key> layoutRows[] = {
        {viewsetting::Layout::ThreeD, tr("&3D only"), "layout3dAction", Qt::Key_1},
        {viewsetting::Layout::ThreeDAndSlices, tr("3D and &slices"), "layout3dSlicesAction",
         Qt::Key_2},
        {viewsetting::Layout::Four, tr("&Four views"), "layoutFourAction", Qt::Key_3},
    };
    for (const auto &[layout, text, name, key] : layoutRows) {
        QAction *action = add(
            layouts, text, name, {QKeySequence(Qt::CTRL | Qt::ALT | key)},
            [this, layout = layout] { changeView([&](ViewState &s) { s.setLayout(layout); }); });
        action->setCheckable(true);
        action->setChecked(layout == viewsetting::Layout::ThreeD);
        layoutGroup->addAction(action);
        d->layoutActions << qMakePair(layout, action);
    }
    layouts->addSeparator();
    d->slicePlanesAction =
        add(layouts, tr("Slice &planes in 3D"), "slicePlanesAction", {},
            [this](bool on) { changeView([&](ViewState &s) { s.setSlicePlanes(on); }); });
    d->slicePlanesAction->setCheckable(true);
    d->slicePlanesAction->setChecked(true);
    d->slicePlanesAction->setToolTip(
        tr("Outline the slice views' planes in the 3D view while they are shown"));
    view->addSeparator();
    d->showPanelAction = add(view, tr("Show &controls") + QStringLiteral("\tTab"),
                             "showPanelAction", {}, [this](bool on) { setPanelShown(on); });
    d->showPanelAction->setCheckable(true);
    d->showPanelAction->setChecked(true);
    d->showPanelAction->setIconText(tr("Controls"));
    d->fullScreenAction = add(view, tr("F&ull screen"), "fullScreenAction",
                              {QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::Key_F)},
                              [this](bool on) { on ? showFullScreen() : showNormal(); });
    d->fullScreenAction->setCheckable(true);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    add(help, tr("&Keyboard shortcuts"), "shortcutsAction", {QKeySequence::HelpContents},
        [this] { showShortcutList(this, d->shortcutActions); });
    add(help, tr("&About Caldrith"), "aboutAction", {}, [this] { showAboutBox(this); });

    QToolBar *tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("mainToolBar"));
    tools->setMovable(false);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tools->addActions({open, d->saveImageAction, reset, d->showPanelAction});
    tools->toggleViewAction()->setEnabled(false); // never lost by a click on its context menu
}

void MainWindow::changeEvent(QEvent *event)
{
    // Full screen may also end through the window manager.
    if (event->type() == QEvent::WindowStateChange && d->fullScreenAction) {
        const QSignalBlocker blocker(d->fullScreenAction);
        d->fullScreenAction->setChecked(isFullScreen());
        // The window is made again on some platforms: the keys go back to
        // the picture (not to a window that is not on screen).
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !isMinimized())
                focusPicture();
        });
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::focusPicture()
{
    d->renderContainer->setFocus(Qt::OtherFocusReason);
    d->renderWindow->requestActivate();
}

void MainWindow::setPanelShown(bool shown)
{
    d->panel->setVisible(shown);
    const QSignalBlocker blocker(d->showPanelAction);
    d->showPanelAction->setChecked(shown);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog of this window closed: the keys go back to the picture (once
    // no other dialog is open).
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        const auto *dialog = qobject_cast<const QDialog *>(watched);
        if (dialog && dialog->isWindow() && dialog->parentWidget() &&
            dialog->parentWidget()->window() == this) {
            QTimer::singleShot(0, this, [this] {
                if (QApplication::activeModalWidget() || !isVisible())
                    return;
                activateWindow();
                focusPicture();
            });
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == d->renderContainer) {
        if (event->type() == QEvent::FocusIn) {
            d->renderWindow->requestActivate();
            return true;
        }
        // Keys that reach the container before its window has the focus.
        if (event->type() == QEvent::KeyPress &&
            viewkeys::handle(*static_cast<QKeyEvent *>(event), *d->renderer,
                             [this] { setPanelShown(d->panel->isHidden()); }))
            return true;
    }
    if (watched == d->renderWindow) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (viewkeys::handle(*static_cast<QKeyEvent *>(event), *d->renderer,
                                 [this] { setPanelShown(d->panel->isHidden()); }))
                return true;
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove:
            // Where drops reach the picture's own window, they open as on the rest.
            acceptDragOfVolume(static_cast<QDropEvent *>(event));
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent *>(event));
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    acceptDragOfVolume(event);
}

void MainWindow::acceptDragOfVolume(QDropEvent *event)
{
    // Several files are taken too, to say at the drop why they do not open.
    if (droppedLocalFiles(event->mimeData()) > 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString file = droppedVolume(event->mimeData());
    if (file.isEmpty()) {
        const int files = droppedLocalFiles(event->mimeData());
        if (files > 1) {
            event->acceptProposedAction();
            const QString text =
                tr("%1 files were dropped; one volume file or folder can be opened at a time.")
                    .arg(files);
            qWarning().noquote() << text;
            statusBar()->showMessage(text, 10000);
            return;
        }
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    qDebug().noquote() << "User dropped file " + file;
    openVolume(file);
}

QStringList MainWindow::recentFiles() const
{
    return d->recentFiles->files();
}

void MainWindow::volumeShown(const QString &fileName)
{
    const QFileInfo info(fileName);
    d->currentFile = info.absoluteFilePath();
    d->recentFiles->add(d->currentFile);
    // A DICOM folder's parent, like a file's: the dialog shows the series.
    QSettings().setValue(settingkey::lastFolder, info.absolutePath());
    setWindowTitle(tr("%1 — Caldrith").arg(info.fileName()));
    d->saveImageAction->setEnabled(true);
    d->exportMovieAction->setEnabled(true);
    // Views of another volume are not this one's.
    d->keyframes.clear();
    d->clearKeyframesAction->setEnabled(false);
    d->copyViewAction->setEnabled(true);
    d->saveTransferAction->setEnabled(true);
}

QImage MainWindow::drawImage(const QSize &size, QProgressDialog &progress, int from, int to,
                             QString *error)
{
    QImage image;
    QEventLoop drawing;
    QObject scope; // the connections end with this call
    connect(d->renderWindow, &VolumeRenderWindow::imageProgress, &scope,
            [&](double fraction) { progress.setValue(from + qRound(fraction * (to - from))); });
    connect(&progress, &QProgressDialog::canceled, &scope,
            [this] { d->renderWindow->cancelImage(); });
    connect(d->renderWindow, &VolumeRenderWindow::imageFinished, &scope,
            [&](const QImage &drawn, const QString &why) {
                image = drawn;
                *error = why;
                drawing.quit();
            });
    if (d->renderWindow->startImage(size, error))
        drawing.exec();
    return image;
}

namespace {

// A progress dialog for drawing into a file: modal to the window, shown
// once the work takes a moment, kept open until the work ends.
void setUpProgress(QProgressDialog &progress, const char *objectName, const QString &title)
{
    progress.setObjectName(QLatin1String(objectName));
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
}

} // namespace

bool MainWindow::saveImage(const QString &fileName, const QSize &size, QString *error)
{
    QImage image;
    if (!imageFormatWritable(fileName)) {
        *error = unknownImageFormatText(fileName);
    } else {
        // Drawn in steps, as the window's full frames: the window keeps
        // answering, and a large image can be cancelled.
        QProgressDialog progress(
            tr("Drawing the %1x%2 image…").arg(size.width()).arg(size.height()), tr("Cancel"), 0,
            1000, this);
        setUpProgress(progress, "saveImageProgress", tr("Save image"));
        image = drawImage(size, progress, 0, 1000, error);
        if (image.isNull() && error->isEmpty()) {
            qDebug().noquote() << QStringLiteral("Saving the image %1 was cancelled").arg(fileName);
            return false;
        }
    }
    if (!image.isNull() &&
        writeImageFile(image.convertToFormat(QImage::Format_RGB32), fileName, error)) {
        qDebug().noquote() << QStringLiteral("Saved image %1 (%2x%3)")
                                  .arg(fileName)
                                  .arg(size.width())
                                  .arg(size.height());
        return true;
    }
    qWarning().noquote() << QStringLiteral("Could not save the image %1: %2").arg(fileName, *error);
    return false;
}

bool MainWindow::exportMovie(const MovieRequest &request, QString *error)
{
    error->clear();
    MovieWriter writer;
    bool ok = writer.open(request.fileName,
                          {request.size, request.framesPerSecond, request.quality}, error);
    if (ok) {
        // Every frame a full one, drawn in steps as an image is.
        QProgressDialog progress(QString(), tr("Cancel"), 0, request.frames * 1000, this);
        setUpProgress(progress, "exportMovieProgress", tr("Export movie"));
        VolumeRenderer *r = renderer();
        const ViewState start = r->viewState();
        const int startFrame = r->currentFrame();
        d->timeSeries->setPlaying(false);
        for (int i = 0; ok && i < request.frames; ++i) {
            progress.setLabelText(tr("Drawing frame %1 of %2…").arg(i + 1).arg(request.frames));
            r->setViewState(
                viewpath::movieFrame(start, request.keyframes, request.degrees, i, request.frames));
            if (request.seriesFrames > 1 && !progress.wasCanceled())
                ok = showSeriesFrame((startFrame + i) % request.seriesFrames, progress, error);
            const QImage frame =
                !ok || progress.wasCanceled()
                    ? QImage()
                    : drawImage(request.size, progress, i * 1000, (i + 1) * 1000, error);
            ok = !frame.isNull() && writer.write(frame, error);
        }
        r->setViewState(start); // the view as it was
        if (request.seriesFrames > 1)
            r->showFrame(startFrame);
        ok = ok && writer.finish(error);
    }
    if (ok) {
        qDebug().noquote() << QStringLiteral("Exported the movie %1 (%2 frames of %3x%4)")
                                  .arg(request.fileName)
                                  .arg(request.frames)
                                  .arg(request.size.width())
                                  .arg(request.size.height());
        return true;
    }
    writer.cancel();
    if (error->isEmpty())
        qDebug().noquote()
            << QStringLiteral("Exporting the movie %1 was cancelled").arg(request.fileName);
    else
        qWarning().noquote()
            << QStringLiteral("Could not export the movie %1: %2").arg(request.fileName, *error);
    return false;
}

void MainWindow::stepFrame(int step)
{
    // From the frame asked for last (a step before it is shown goes on
    // from there), round the ends.
    const int count = d->renderer->frameCount();
    if (count < 2)
        return;
    d->timeSeries->setPlaying(false);
    const int from = d->timeSeries->requestedFrame();
    d->timeSeries->requestFrame((from + step + count) % count);
}

bool MainWindow::showSeriesFrame(int frame, QProgressDialog &progress, QString *error)
{
    // Prepared in the background, as playing does: the window keeps
    // answering, and Cancel stops the wait.
    VolumeRenderer *r = renderer();
    r->showFrame(frame);
    if (r->currentFrame() == frame)
        return true;
    QEventLoop waiting;
    QObject scope;
    bool failed = false;
    connect(r, &VolumeRenderer::frameShown, &scope, [&](int shown) {
        if (shown == frame)
            waiting.quit();
    });
    connect(r, &VolumeRenderer::frameFailed, &scope, [&](int which) {
        failed = which == frame;
        waiting.quit();
    });
    connect(&progress, &QProgressDialog::canceled, &waiting, &QEventLoop::quit);
    waiting.exec();
    if (failed)
        *error = tr("frame %1 of the time series could not be prepared: %2")
                     .arg(frame + 1)
                     .arg(r->lastLoadError());
    return r->currentFrame() == frame;
}

QString MainWindow::suggestedPictureFile(const QString &suffix) const
{
    // The volume's name in the folder the last image or movie went to.
    const QString folder = firstExistingFolder(
        {QSettings().value(settingkey::lastImageFolder).toString(), QDir::homePath()});
    return folder + QLatin1Char('/') + QFileInfo(d->currentFile).baseName() + QLatin1Char('.') +
           suffix;
}

void MainWindow::addKeyframe()
{
    d->keyframes << d->renderer->viewState();
    d->clearKeyframesAction->setEnabled(true);
    statusBar()->showMessage(
        tr("Keyframe %1 added: File > Export movie can go through the keyframes")
            .arg(d->keyframes.size()),
        6000);
}

void MainWindow::exportMovieAsked()
{
    QSettings settings;
    ExportMovieDialog dialog(this);
    dialog.setKeyframes(d->keyframes);
    dialog.setSeriesFrames(d->renderer->frameCount());
    dialog.setFileName(suggestedPictureFile(QStringLiteral("mp4")));
    dialog.setWindowSize(d->renderWindow->pixelSize());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const MovieRequest request = dialog.request();
    QString error;
    if (!exportMovie(request, &error)) {
        if (error.isEmpty()) {
            statusBar()->showMessage(tr("Exporting %1 was cancelled").arg(request.fileName), 8000);
            return;
        }
        QMessageBox::critical(
            this, tr("Could not export the movie"),
            tr("The movie %1 could not be exported: %2").arg(request.fileName, error));
        return;
    }
    settings.setValue(settingkey::lastImageFolder, QFileInfo(request.fileName).absolutePath());
    statusBar()->showMessage(tr("Exported %1").arg(request.fileName), 8000);
}

void MainWindow::saveImageAsked()
{
    QSettings settings;
    SaveImageDialog dialog(this);
    dialog.setFileName(suggestedPictureFile(QStringLiteral("png")));
    dialog.setWindowSize(d->renderWindow->pixelSize());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString fileName = dialog.fileName();
    QString error;
    if (!saveImage(fileName, dialog.imageSize(), &error)) {
        if (error.isEmpty()) {
            statusBar()->showMessage(tr("Saving %1 was cancelled").arg(fileName), 8000);
            return;
        }
        QMessageBox::critical(this, tr("Could not save the image"),
                              tr("The image %1 could not be saved: %2").arg(fileName, error));
        return;
    }
    settings.setValue(settingkey::lastImageFolder, QFileInfo(fileName).absolutePath());
    statusBar()->showMessage(tr("Saved %1").arg(fileName), 8000);
}

void MainWindow::setStartingFunction(const std::optional<transferpresets::Preset> &preset,
                                     KeptSettings kept)
{
    d->pendingVolume.preset = preset;
    d->keptOnce = kept;
}

bool MainWindow::applyPreset(const transferpresets::Preset &preset, QString *error)
{
    QString why;
    const std::optional<transferpresets::Function> function =
        transferpresets::toFunction(preset, d->currentVolume, &why);
    if (!function) {
        qWarning().noquote() << why;
        if (error)
            *error = why;
        return false;
    }
    qDebug().noquote() << "Transfer function" << preset.name;
    changeView([&](ViewState &s) { setFunction(s, *function); });
    d->transfer->showPreset(preset.name);
    return true;
}

bool MainWindow::saveTransferFunction(const QString &fileName, QString *error)
{
    const QString label = QFileInfo(fileName).completeBaseName();
    const transferpresets::Preset preset = transferpresets::fromFunction(
        functionOf(d->renderer->viewState()), d->currentVolume.values, label);
    if (!transferpresets::write(fileName, preset, error)) {
        qWarning().noquote()
            << QStringLiteral("Could not save the transfer function %1: %2").arg(fileName, *error);
        return false;
    }
    qDebug().noquote() << "Saved the transfer function" << fileName;
    d->transfer->reloadPresets();
    return true;
}

bool MainWindow::openTransferFunction(const QString &fileName, QString *error)
{
    const std::optional<transferpresets::Preset> preset = transferpresets::read(fileName, error);
    if (!preset) {
        qWarning().noquote() << *error;
        return false;
    }
    return applyPreset(*preset, error);
}

void MainWindow::saveTransferFunctionAsked()
{
    const QString folder = transferpresets::userFolder();
    QDir().mkpath(folder);
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save transfer function"),
        folder + QLatin1Char('/') + QFileInfo(d->currentFile).completeBaseName() +
            QStringLiteral(".json"),
        tr("Transfer functions (*.json)"));
    if (fileName.isEmpty())
        return;
    QString error;
    if (!saveTransferFunction(fileName, &error)) {
        QMessageBox::critical(
            this, tr("Could not save the transfer function"),
            tr("The transfer function %1 could not be saved: %2").arg(fileName, error));
        return;
    }
    statusBar()->showMessage(tr("Saved %1").arg(fileName), 8000);
}

void MainWindow::openTransferFunctionAsked()
{
    const QString fileName = QFileDialog::getOpenFileName(
        this, tr("Open transfer function"), transferpresets::userFolder(),
        tr("Transfer functions (*.json);;All files (*)"));
    if (fileName.isEmpty())
        return;
    QString error;
    if (!openTransferFunction(fileName, &error))
        QMessageBox::critical(this, tr("Could not open the transfer function"), error);
}

QString MainWindow::viewCommandLine() const
{
    const QSize size = d->renderWindow->pixelSize();
    QStringList words{QCoreApplication::applicationFilePath(), d->currentFile,
                      QStringLiteral("--size=%1x%2").arg(size.width()).arg(size.height())};
    if (!d->currentSeries.isEmpty())
        words << QStringLiteral("--series=%1").arg(d->currentSeries);
    if (d->renderer->frameCount() > 1)
        words << QStringLiteral("--frame=%1").arg(d->renderer->currentFrame() + 1);
    words << viewSettingsArguments(viewSettingsOf(*d->renderer))
          << QStringLiteral("--snapshot=view.png");
    for (QString &word : words)
        word = shellQuoted(word);
    return words.join(QLatin1Char(' '));
}

void MainWindow::copyViewCommandLine()
{
    const QString text = viewCommandLine();
    QGuiApplication::clipboard()->setText(text);
    qDebug().noquote() << "Copied the view as a command line: " + text;
    // A command line is longer than the bar: shortened in its middle to the
    // room left of the load's progress, which would otherwise be drawn over it.
    QStatusBar *bar = statusBar();
    int room = bar->width() - 24;
    if (d->progress->isVisible())
        room -= d->progress->width();
    const QString message = tr("Copied: %1").arg(text);
    bar->showMessage(bar->fontMetrics().elidedText(message, Qt::ElideMiddle, std::max(room, 40)),
                     10000);
}

QString firstExistingFolder(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo info(folder);
        if (info.isDir())
            return info.absoluteFilePath();
    }
    return QDir::homePath();
}

int droppedLocalFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return 0;
    const QList<QUrl> urls = data->urls();
    return int(std::count_if(urls.cbegin(), urls.cend(),
                             [](const QUrl &url) { return url.isLocalFile(); }));
}

QString droppedVolume(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    return urls.first().toLocalFile();
}
