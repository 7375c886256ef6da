/*
 * Collects the settings of a movie export and checks them before the dialog closes. The owner
 * fills it through setFileName(), setWindowSize(), setKeyframes() and setSeriesFrames(); the last
 * two also preselect the path and the series option. The widgets hold the choices, and request()
 * reads them into a MovieRequest whenever it is called. accept() runs on Save, and a failed check
 * leaves the dialog open for correction.
 */
#include "ui/exportmoviedialog.h"

#include "window/imagefile.h"
#include "window/moviewriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <algorithm>

namespace {

// Adds .mp4 only when there is no suffix at all: "clip" becomes "clip.mp4", while "take.1" already
// counts as having the suffix "1" and stays as it is.
QString withSuffix(const QString &fileName)
{
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + QStringLiteral(".mp4") : fileName;
}

} // namespace

ExportMovieDialog::ExportMovieDialog(QWidget *parent)
    : QDialog(parent)
    , m_file(new QLineEdit(this))
    , m_path(new QComboBox(this))
    , m_width(new QSpinBox(this))
    , m_height(new QSpinBox(this))
    , m_degrees(new QDoubleSpinBox(this))
    , m_frames(new QSpinBox(this))
    , m_fps(new QDoubleSpinBox(this))
    , m_quality(new QSpinBox(this))
    , m_playSeries(new QCheckBox(tr("Play the frames of the time series"), this))
{
    setWindowTitle(tr("Export movie"));
    setObjectName(QStringLiteral("exportMovieDialog"));
    m_file->setObjectName(QStringLiteral("movieFileEdit"));
    m_file->setMinimumWidth(360);
    m_width->setObjectName(QStringLiteral("movieWidthBox"));
    m_height->setObjectName(QStringLiteral("movieHeightBox"));
    for (QSpinBox *box : {m_width, m_height}) {
        box->setRange(2, largestImageSide);
        box->setSuffix(tr(" px"));
    }
    m_path->setObjectName(QStringLiteral("moviePathBox"));
    m_path->addItem(tr("Turntable"));
    // A placeholder whose text setKeyframes() fills in. The positions matter: index 0 is the
    // turntable and index 1 the keyframe path, here and in request().
    m_path->addItem(QString());
    setKeyframes({});
    // The turn applies to the turntable alone, so its field is greyed out for the keyframe path.
    connect(m_path, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_degrees->setEnabled(index == 0); });
    m_degrees->setObjectName(QStringLiteral("movieDegreesBox"));
    m_degrees->setRange(-36000.0, 36000.0);
    m_degrees->setDecimals(1);
    m_degrees->setValue(360.0);
    m_degrees->setSuffix(tr("°"));
    m_degrees->setToolTip(tr("How far the volume turns about the view's vertical axis; a whole "
                             "number of turns loops."));
    m_frames->setObjectName(QStringLiteral("movieFramesBox"));
    m_frames->setRange(1, 100000);
    m_frames->setValue(72);
    m_fps->setObjectName(QStringLiteral("movieFpsBox"));
    m_fps->setRange(1.0, 120.0);
    m_fps->setDecimals(2);
    m_fps->setValue(25.0);
    m_quality->setObjectName(QStringLiteral("movieQualityBox"));
    m_quality->setRange(1, 100);
    m_quality->setValue(75);
    m_quality->setToolTip(tr("MP4 and WebM: 1 gives the smallest file, 100 the best picture"));

    m_playSeries->setObjectName(QStringLiteral("moviePlaySeriesBox"));
    m_playSeries->setToolTip(tr("One frame of the time series each movie frame, round again from "
                                "the first"));
    // Starts without a series: the checkbox is disabled and unticked until the owner reports at
    // least two frames.
    setSeriesFrames(0);
    // Ticking the box sets the movie's length to one pass through the series. The user can still
    // change it afterwards; a larger number plays the series round again.
    connect(m_playSeries, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_frames->setValue(m_seriesFrames);
    });

    auto *browse = new QPushButton(tr("&Browse…"), this);
    connect(browse, &QPushButton::clicked, this, &ExportMovieDialog::browse);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_width);
    sizeRow->addWidget(new QLabel(QStringLiteral("×"), this));
    sizeRow->addWidget(m_height);
    sizeRow->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportMovieDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportMovieDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(tr("&File:"), fileRow);
    form->addRow(tr("&Size:"), sizeRow);
    form->addRow(tr("&Path:"), m_path);
    form->addRow(tr("&Turn:"), m_degrees);
    form->addRow(tr("Time series:"), m_playSeries);
    form->addRow(tr("F&rames:"), m_frames);
    form->addRow(tr("Frames per &second:"), m_fps);
    form->addRow(tr("&Quality:"), m_quality);
    form->addRow(buttons);
}

void ExportMovieDialog::setFileName(const QString &fileName)
{
    m_file->setText(fileName);
}

QString ExportMovieDialog::fileName() const
{
    return withSuffix(m_file->text().trimmed());
}

void ExportMovieDialog::setWindowSize(const QSize &size)
{
    // MP4 and WebM need even sides: the render area's, rounded down.
    m_width->setValue(std::max(size.width() / 2 * 2, 2));
    m_height->setValue(std::max(size.height() / 2 * 2, 2));
}

void ExportMovieDialog::setKeyframes(const QVector<ViewState> &keyframes)
{
    m_keyframes = keyframes;
    const bool enough = keyframes.size() >= 2;
    m_path->setItemText(1, enough ? tr("Through the %1 keyframes").arg(keyframes.size())
                                  : tr("Through keyframes (View > Add keyframe, at least two)"));
    // Disabled in the model: the item cannot be chosen without two keyframes.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_path->model()))
        model->item(1)->setEnabled(enough);
    // Goes to the keyframe path as soon as it is usable, and back to the turntable otherwise, so
    // that the disabled entry is never left selected.
    m_path->setCurrentIndex(enough ? 1 : 0);
}

void ExportMovieDialog::setSeriesFrames(int frames)
{
    // Must be stored before the checkbox changes, because its toggled handler copies this value
    // into the frame count.
    m_seriesFrames = frames;
    const bool series = frames > 1;
    m_playSeries->setEnabled(series);
    // Unticking first makes the tick below a real change even if the box was already on. Without
    // it, going from a series of 20 frames to one of 30 would emit no toggled signal and leave the
    // frame count at 20.
    m_playSeries->setChecked(false);
    if (series) {
        // A series played once, not turning, unless the user says more.
        m_playSeries->setChecked(true);
        m_degrees->setValue(0.0);
    }
}

// Options that are off keep their MovieRequest defaults: seriesFrames stays 0 and keyframes stays
// empty, which is how a turntable is told from a keyframe path. The degrees are filled in either
// way.
MovieRequest ExportMovieDialog::request() const
{
    MovieRequest r;
    if (m_playSeries->isChecked())
        r.seriesFrames = m_seriesFrames;
    if (m_path->currentIndex() == 1)
        r.keyframes = m_keyframes;
    r.fileName = fileName();
    r.size = QSize(m_width->value(), m_height->value());
    r.framesPerSecond = m_fps->value();
    r.degrees = m_degrees->value();
    r.frames = m_frames->value();
    r.quality = m_quality->value();
    return r;
}

void ExportMovieDialog::browse()
{
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Export movie"), fileName(),
        tr("MP4 movie (*.mp4);;WebM movie (*.webm);;Animated GIF (*.gif);;PNG sequence (*.png)"));
    if (chosen.isEmpty())
        return;
    m_file->setText(withSuffix(chosen));
    // The file dialog asked about replacing the name exactly as chosen. If a suffix was then
    // added, "clip" turning into "clip.mp4", that answer concerned another file, so nothing is
    // remembered and accept() asks itself.
    m_confirmed = chosen == withSuffix(chosen) ? chosen : QString();
}

void ExportMovieDialog::accept()
{
    const MovieRequest r = request();
    // Tests the field's own text, because fileName() turns an empty field into ".mp4", which is
    // not empty.
    if (m_file->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), tr("Please name the movie file."));
        return;
    }
    const std::optional<MovieWriter::Format> format = MovieWriter::formatOf(r.fileName);
    if (!format) {
        QMessageBox::warning(this, windowTitle(),
                             tr("Movies cannot be written as \"%1\"; use .mp4, .webm, .gif or "
                                ".png (a numbered sequence).")
                                 .arg(QFileInfo(r.fileName).suffix()));
        return;
    }
    // Setting the size from the window gives even sides, but the user can type odd ones. A movie
    // of 641 × 480 is refused here as MP4 or WebM and let through as GIF or PNG.
    if ((*format == MovieWriter::Format::Mp4 || *format == MovieWriter::Format::WebM) &&
        (r.size.width() % 2 || r.size.height() % 2)) {
        QMessageBox::warning(this, windowTitle(),
                             tr("MP4 and WebM movies need an even width and height."));
        return;
    }
    // A sequence replaces its first frame's file, and those after it.
    const QString target = *format == MovieWriter::Format::PngSequence
                               ? MovieWriter::sequenceFileName(r.fileName, 0)
                               : r.fileName;
    // The question comes last in the condition, so it appears only for an existing file whose name
    // was not confirmed in browse(). Editing the name after browsing makes it differ from
    // m_confirmed and brings the question back. Any answer but Yes keeps the dialog open.
    if (QFileInfo::exists(target) && r.fileName != m_confirmed &&
        QMessageBox::question(this, windowTitle(),
                              tr("%1 already exists. Replace it?").arg(target)) != QMessageBox::Yes)
        return;
    QDialog::accept();
}
