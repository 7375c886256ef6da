#include "ui/mainwindow.h"

#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"
#include "ui/exitcode.h"
#include "ui_mainwindow.h"
#include "volume/volumeformats.h"
#include "volume/volumeloader.h"
#include "window/volumerenderwindow.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <optional>

struct MainWindowPrivate
{
    VolumeRenderer *renderer = nullptr;
    VolumeRenderWindow *renderWindow = nullptr;
    VolumeMetaData currentVolume{};
    Ui::MainWindowClass form;
    QString fileWaitingForWindow; // named before the render window was set up
    QString logFilePath;

    // The load in flight: its file (empty when the shown volume is prepared
    // again) and the smoothing it prepares with.
    struct Load
    {
        QString fileName;
        bool smooth = true;
        float sigma = 0.6f;
    } load;
    QTimer *smoothingTimer = nullptr; // restarted by each smoothing change
    QWidget *progress = nullptr;
    QLabel *progressStage = nullptr;
    QProgressBar *progressBar = nullptr;
    // The window limits in the volume's data units, below the sliders and
    // in the information box; the volume's format and what its reader said.
    QLabel *windowValuesLabel = nullptr;
    QLabel *volumeWindowLabel = nullptr;
    QLabel *volumeFormatLabel = nullptr;
    // --window-values waits for the first volume to give its data units.
    std::optional<QPair<double, double>> windowValues;
};

namespace {

// Sets a control's value without its own signal reaching anyone.
template <typename Widget, typename Value>
void setBlocked(Widget *widget, Value value)
{
    const QSignalBlocker blocker(widget);
    widget->setValue(value);
}

// A slider's range and start from its setting's row.
void setUp(QSlider *slider, const ViewSettingRange &setting, float start)
{
    const QSignalBlocker blocker(slider);
    slider->setRange(setting.sliderLow, setting.sliderHigh);
    slider->setValue(setting.toSlider(start));
}

void setUp(QDoubleSpinBox *box, const ViewSettingRange &setting, float start)
{
    const QSignalBlocker blocker(box);
    box->setRange(double(setting.low), double(setting.high));
    box->setValue(double(start));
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
    setUpRanges();
    setUpValueLabels();
    d->form.volumeInfoContainer->hide();
    setupRendering();
    setupProgress();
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

void MainWindow::setUpValueLabels()
{
    Ui::MainWindowClass &f = d->form;
    d->windowValuesLabel = new QLabel(f.windowMaxSpinBox->parentWidget());
    d->windowValuesLabel->setObjectName(QStringLiteral("windowValuesLabel"));
    d->windowValuesLabel->setToolTip(tr("The window's limits in the volume's data units"));
    if (auto *grid = qobject_cast<QGridLayout *>(f.windowMaxSpinBox->parentWidget()->layout()))
        grid->addWidget(d->windowValuesLabel, grid->rowCount(), 0, 1, grid->columnCount());
    d->volumeFormatLabel = new QLabel(f.volumeInfoContainer);
    d->volumeFormatLabel->setObjectName(QStringLiteral("volumeFormatLabel"));
    d->volumeFormatLabel->setWordWrap(true);
    d->volumeWindowLabel = new QLabel(f.volumeInfoContainer);
    d->volumeWindowLabel->setObjectName(QStringLiteral("volumeWindowLabel"));
    if (auto *form = qobject_cast<QFormLayout *>(f.volumeInfoContainer->layout())) {
        form->addRow(tr("Format:"), d->volumeFormatLabel);
        form->addRow(tr("Window:"), d->volumeWindowLabel);
    }
}

void MainWindow::updateWindowValues()
{
    if (d->form.volumeInfoContainer->isHidden())
        return; // no volume yet: no units to show
    const QString text =
        windowValuesText(d->currentVolume.values, double(d->renderer->lowerWindowLimit()),
                         double(d->renderer->upperWindowLimit()));
    d->windowValuesLabel->setText(text);
    d->volumeWindowLabel->setText(text);
}

void MainWindow::setUpRanges()
{
    using namespace viewsetting;
    Ui::MainWindowClass &f = d->form;
    setUp(f.zoomSlider, distance, distance.defaultValue);
    setUp(f.sliceSlider, sliceSpacing, sliceSpacing.defaultValue);
    setUp(f.sliceSpinBox, sliceSpacing, sliceSpacing.defaultValue);
    setUp(f.windowMinSlider, windowLimit, windowLimit.low);
    setUp(f.windowMinSpinBox, windowLimit, windowLimit.low);
    setUp(f.windowMaxSlider, windowLimit, windowLimit.high);
    setUp(f.windowMaxSpinBox, windowLimit, windowLimit.high);
    setUp(f.focalPlaneSlider, focalPlane, focalPlane.defaultValue);
    setUp(f.blurAmountSlider, blurAmount, blurAmount.defaultValue);
    setUp(f.blurAmountSpinBox, blurAmount, blurAmount.defaultValue);
    setUp(f.sigmaSlider, gaussianSigma, gaussianSigma.defaultValue);
    setUp(f.sigmaSpinBox, gaussianSigma, gaussianSigma.defaultValue);
}

void MainWindow::setupRendering()
{
    qDebug() << "Setting up renderer window";
    d->renderWindow = new VolumeRenderWindow(d->renderer);
    connect(d->renderWindow, &GLWindow::initializeFailed, this, &MainWindow::initializeError);

    auto *layout = new QGridLayout(d->form.renderWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *container = QWidget::createWindowContainer(d->renderWindow, d->form.renderWidget);
    layout->addWidget(container);
    container->show();

    connect(d->form.animateCheckbox, &QCheckBox::toggled, d->renderWindow, &GLWindow::setAnimating);
    connect(d->renderer, &VolumeRenderer::distanceChanged, this,
            &MainWindow::rendererDistanceChanged);
    connect(d->form.fixMatrixCheckbox, &QCheckBox::toggled, d->renderer,
            &VolumeRenderer::setFixSlicingMatrix);
    connect(d->form.bbCheckbox, &QCheckBox::toggled, d->renderer,
            &VolumeRenderer::setRenderBoundingBox);
    connect(d->form.aspectCheckbox, &QCheckBox::toggled, d->renderer,
            &VolumeRenderer::setPhysicalProportions);
    connect(d->form.previewCheckbox, &QCheckBox::toggled, d->renderer,
            &VolumeRenderer::setFastPreview);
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

    d->smoothingTimer = new QTimer(this);
    d->smoothingTimer->setObjectName(QStringLiteral("smoothingTimer"));
    d->smoothingTimer->setSingleShot(true);
    d->smoothingTimer->setInterval(smoothingSettleMs);
    connect(d->smoothingTimer, &QTimer::timeout, this, &MainWindow::applySmoothing);
}

void MainWindow::rendererDistanceChanged(float distance)
{
    d->form.zoomSlider->setValue(viewsetting::distance.toSlider(distance));
}

void MainWindow::on_zoomSlider_valueChanged(int value)
{
    d->renderer->setDistance(viewsetting::distance.fromSlider(value));
}

void MainWindow::on_sliceSlider_valueChanged(int value)
{
    d->form.sliceSpinBox->setValue(double(viewsetting::sliceSpacing.fromSlider(value)));
}

void MainWindow::on_sliceSpinBox_valueChanged(double value)
{
    d->renderer->setSliceDelta(float(value));
    setBlocked(d->form.sliceSlider, viewsetting::sliceSpacing.toSlider(float(value)));
}

void MainWindow::on_windowMinSlider_valueChanged(int value)
{
    d->form.windowMinSpinBox->setValue(double(viewsetting::windowLimit.fromSlider(value)));
}

void MainWindow::on_windowMinSpinBox_valueChanged(double value)
{
    // Both limits keep their full ranges; one passing the other takes it along.
    if (value > d->form.windowMaxSpinBox->value())
        d->form.windowMaxSpinBox->setValue(value);
    d->renderer->setLowerWindowLimit(float(value));
    updateWindowValues();
    setBlocked(d->form.windowMinSlider, viewsetting::windowLimit.toSlider(float(value)));
}

void MainWindow::on_windowMaxSlider_valueChanged(int value)
{
    d->form.windowMaxSpinBox->setValue(double(viewsetting::windowLimit.fromSlider(value)));
}

void MainWindow::on_windowMaxSpinBox_valueChanged(double value)
{
    if (value < d->form.windowMinSpinBox->value())
        d->form.windowMinSpinBox->setValue(value);
    d->renderer->setUpperWindowLimit(float(value));
    updateWindowValues();
    setBlocked(d->form.windowMaxSlider, viewsetting::windowLimit.toSlider(float(value)));
}

void MainWindow::on_orthoCheckbox_toggled(bool checked)
{
    d->renderer->setProjectionType(checked ? VolumeRenderer::Orthographic
                                           : VolumeRenderer::Perspective);
}

void MainWindow::on_lightDirectionCheckbox_toggled(bool checked)
{
    d->renderer->setShowLightDirection(checked);
}

void MainWindow::on_dofCheckBox_toggled(bool checked)
{
    d->form.dofGroupBox->setVisible(checked);
    d->renderer->setApplyDOF(checked);
}

void MainWindow::on_focalPlaneSlider_valueChanged(int value)
{
    d->renderer->setFocalPlane(viewsetting::focalPlane.fromSlider(value));
}

void MainWindow::on_blurAmountSlider_valueChanged(int value)
{
    d->form.blurAmountSpinBox->setValue(double(viewsetting::blurAmount.fromSlider(value)));
}

void MainWindow::on_blurAmountSpinBox_valueChanged(double value)
{
    d->renderer->setBlurAmount(float(value));
    setBlocked(d->form.blurAmountSlider, viewsetting::blurAmount.toSlider(float(value)));
}

void MainWindow::on_sigmaSlider_valueChanged(int value)
{
    d->form.sigmaSpinBox->setValue(double(viewsetting::gaussianSigma.fromSlider(value)));
}

void MainWindow::on_sigmaSpinBox_valueChanged(double value)
{
    setBlocked(d->form.sigmaSlider, viewsetting::gaussianSigma.toSlider(float(value)));
    if (smoothingCostsALoad())
        d->smoothingTimer->start();
    else
        d->renderer->setGaussianSigma(float(value));
}

void MainWindow::on_smoothCheckBox_toggled(bool checked)
{
    if (smoothingCostsALoad())
        d->smoothingTimer->start();
    else
        d->renderer->setSmoothVolume(checked);
}

bool MainWindow::smoothingCostsALoad() const
{
    // Without a volume the renderer only stores the values. With one, they
    // cost a reprocessing, which waits until the control has been still
    // (typing "1.5" or clicking the arrows is one change, not several).
    return d->renderer->volumeLoaded() || d->renderer->isLoading();
}

namespace {

// Whether two smoothing settings give the same volume (sigma counts only
// when smoothing is on).
bool sameSmoothing(bool smoothA, float sigmaA, bool smoothB, float sigmaB)
{
    return smoothA == smoothB && (!smoothA || sigmaA == sigmaB);
}

} // namespace

void MainWindow::applySmoothing()
{
    const bool smooth = d->form.smoothCheckBox->isChecked();
    const float sigma = float(d->form.sigmaSpinBox->value());
    if (d->renderer->isLoading()) {
        // A load in flight with other settings starts over with these.
        if (!sameSmoothing(smooth, sigma, d->load.smooth, d->load.sigma))
            startLoad(d->load.fileName, smooth, sigma);
        return;
    }
    if (!d->renderer->volumeLoaded()) {
        d->renderer->setSmoothVolume(smooth);
        d->renderer->setGaussianSigma(sigma);
        return;
    }
    if (!sameSmoothing(smooth, sigma, d->renderer->smoothVolume(), d->renderer->gaussianSigma()))
        startLoad(QString(), smooth, sigma);
}

void MainWindow::on_loadVolumeButton_clicked()
{
    // The sample volumes the build writes beside the program, else a volumes
    // folder here or one level up.
    QString startDirectory;
    for (const QString &candidate :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/volumes"),
          QStringLiteral("volumes"), QStringLiteral("../volumes")}) {
        if (QDir(candidate).exists()) {
            startDirectory = candidate;
            break;
        }
    }
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Select volume to open"), startDirectory,
                                     volumeFileFilters().join(QStringLiteral(";;")));
    if (fileName.isNull()) {
        qDebug() << "User canceled file loading";
        return;
    }
    qDebug().noquote() << "User selected file " + QFileInfo(fileName).absoluteFilePath();
    loadVolume(fileName);
}

void MainWindow::openVolume(const QString &fileName)
{
    if (d->renderWindow->isReady())
        loadVolume(fileName);
    else
        d->fileWaitingForWindow = fileName;
}

void MainWindow::loadVolume(const QString &fileName)
{
    d->smoothingTimer->stop(); // the load takes the controls' values
    startLoad(fileName, d->form.smoothCheckBox->isChecked(), float(d->form.sigmaSpinBox->value()));
}

void MainWindow::startLoad(const QString &fileName, bool smooth, float sigma)
{
    // The renderer cancels the load in flight first.
    d->load = MainWindowPrivate::Load{fileName, smooth, sigma};
    if (fileName.isEmpty())
        d->renderer->startReload(smooth, sigma);
    else
        d->renderer->startLoad(fileName, smooth, sigma);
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
    case VolumeRenderer::LoadSucceeded:
        qDebug() << "Volume successfully loaded";
        // The renderer's copy: processing may have adjusted it (the bits used).
        d->currentVolume = d->renderer->metaData();
        updateVolumeInfo();
        if (d->windowValues) {
            ViewSettings view;
            view.windowValues = std::exchange(d->windowValues, std::nullopt);
            applyWindowValues(view, *d->renderer);
            const double upper = double(d->renderer->upperWindowLimit());
            d->form.windowMinSpinBox->setValue(double(d->renderer->lowerWindowLimit()));
            d->form.windowMaxSpinBox->setValue(upper);
            // The controls round to their steps; the picture keeps the values asked for.
            applyWindowValues(view, *d->renderer);
        }
        updateWindowValues();
        break;
    case VolumeRenderer::LoadFailed:
        qWarning() << "Volume could not be loaded";
        if (load.fileName.isEmpty()) {
            // The controls keep the new setting, and the next load uses it;
            // the user learns why the picture did not change.
            showLoadError(tr("The volume %1 could not be read again for the new smoothing "
                             "settings, so it is still shown as before. Check the log for more "
                             "information.")
                              .arg(d->currentVolume.name));
        } else {
            showLoadError(tr("There was an error loading the volume %1. Check the log for more "
                             "information.")
                              .arg(load.fileName));
        }
        break;
    case VolumeRenderer::LoadCancelled:
        break;
    }
}

void MainWindow::cancelLoad()
{
    if (!d->renderer->isLoading())
        return;
    qDebug() << "User cancelled loading";
    d->smoothingTimer->stop();
    d->renderer->cancelLoad();
    // Everything stays as it was, the smoothing controls included.
    const float sigma = d->renderer->gaussianSigma();
    const QSignalBlocker checkBox(d->form.smoothCheckBox);
    d->form.smoothCheckBox->setChecked(d->renderer->smoothVolume());
    setBlocked(d->form.sigmaSpinBox, double(sigma));
    setBlocked(d->form.sigmaSlider, viewsetting::gaussianSigma.toSlider(sigma));
}

void MainWindow::setLogFilePath(const QString &path)
{
    d->logFilePath = path;
}

void MainWindow::showLoadError(const QString &text)
{
    // The renderer's reason goes below the sentence, so the user sees why
    // without opening the log, and where the log is.
    QString details = d->renderer->lastLoadError();
    if (!d->logFilePath.isEmpty())
        details += QStringLiteral("\n\n") + tr("The log is %1").arg(d->logFilePath);
    QMessageBox box(QMessageBox::Critical, tr("Error loading volume"), text, QMessageBox::Ok, this);
    box.setInformativeText(details);
    box.exec();
}

void MainWindow::updateVolumeInfo()
{
    const VolumeMetaData &m = d->currentVolume;
    Ui::MainWindowClass &f = d->form;
    f.volumeNameLabel->setText(m.name);
    f.volumeDimensionLabel->setText(volumeSizeText(m));
    const QString spacing = QStringLiteral("%1x%2x%3")
                                .arg(double(m.aspectX))
                                .arg(double(m.aspectY))
                                .arg(double(m.aspectZ));
    f.volumeScalingLabel->setText(
        m.spacingUnit.isEmpty() ? spacing : spacing + QLatin1Char(' ') + m.spacingUnit);
    static const QString wide = tr("16-bit unsigned integer");
    static const QString narrow = tr("8-bit unsigned integer");
    const bool mapped = m.fileType != VoxelType::UInt8 && m.fileType != VoxelType::UInt16;
    if (m.format == VolumeFormat::Caldrith) {
        f.volumeDataTypeLabel->setText(tr("%1 (%2 bits used)")
                                           .arg(m.type == USHORT ? wide : narrow)
                                           .arg(unsigned(m.actualbits)));
    } else if (mapped) {
        f.volumeDataTypeLabel->setText(
            tr("%1, mapped onto 16 bits").arg(voxelTypeName(m.fileType)));
    } else {
        f.volumeDataTypeLabel->setText(
            tr("%1 (%2 bits used)").arg(voxelTypeName(m.fileType)).arg(unsigned(m.actualbits)));
    }
    QStringList format{volumeFormatName(m.format)};
    if (m.rescaleSlope != 1.0 || m.rescaleIntercept != 0.0) {
        const bool below = m.rescaleIntercept < 0.0;
        format << tr("rescaled: %1 × stored %2 %3")
                      .arg(dataValueText(m.rescaleSlope, QString()),
                           below ? QString(QChar(0x2212)) : QStringLiteral("+"),
                           dataValueText(std::abs(m.rescaleIntercept), QString()));
    }
    d->volumeFormatLabel->setText((format + m.notes).join(QStringLiteral("; ")));

    // Only web addresses become links: the text comes from the file, and a
    // click must not open local files or other programs.
    QUrl url;
    url.setUrl(m.source, QUrl::StrictMode);
    const bool link = url.isValid() && (url.scheme() == QLatin1String("http") ||
                                        url.scheme() == QLatin1String("https"));
    if (link) {
        f.volumeSourceLabel->setTextFormat(Qt::RichText);
        f.volumeSourceLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                         .arg(QString::fromLatin1(url.toEncoded()).toHtmlEscaped(),
                                              url.toString().toHtmlEscaped()));
    } else {
        f.volumeSourceLabel->setTextFormat(Qt::PlainText);
        f.volumeSourceLabel->setText(m.source);
    }
    f.volumeSourceLabel->setOpenExternalLinks(link);
    f.noVolumeLabel->hide();
    f.volumeInfoContainer->show();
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
    if (d->renderer->isLoading()) {
        qDebug() << "Loading cancelled: the window is closing";
        d->renderer->cancelLoad();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::applyViewSettings(const ViewSettings &view)
{
    ::applyViewSettings(view, *d->renderer);
    d->windowValues = view.windowValues;
    // The controls follow; their slots pass the renderer's own values back.
    const VolumeRenderer *r = d->renderer;
    Ui::MainWindowClass &f = d->form;
    f.zoomSlider->setValue(viewsetting::distance.toSlider(r->distance()));
    f.sliceSpinBox->setValue(double(r->sliceDelta()));
    f.windowMinSpinBox->setValue(double(r->lowerWindowLimit()));
    f.windowMaxSpinBox->setValue(double(r->upperWindowLimit()));
    f.orthoCheckbox->setChecked(r->projectionType() == VolumeRenderer::Orthographic);
    f.dofCheckBox->setChecked(r->applyDOF());
    f.focalPlaneSlider->setValue(viewsetting::focalPlane.toSlider(r->focalPlane()));
    f.blurAmountSpinBox->setValue(double(r->blurAmount()));
    f.smoothCheckBox->setChecked(r->smoothVolume());
    f.sigmaSpinBox->setValue(double(r->gaussianSigma()));
    f.bbCheckbox->setChecked(r->renderBoundingBox());
    f.lightDirectionCheckbox->setChecked(r->showLightDirection());
    f.aspectCheckbox->setChecked(r->physicalProportions());
    f.previewCheckbox->setChecked(r->fastPreview());
}
