/*
 * Asks for an image file and a size in pixels, and closes as accepted only once the name has
 * passed the checks in accept(). The line edit holds the text as typed; fileName() trims it and
 * completes the suffix, and both accept() and the caller read the name through it. browse() fills
 * the same edit and notes in m_confirmed a name the file dialog has already asked about, so that
 * accept() does not ask a second time.
 */
#include "ui/saveimagedialog.h"

#include "window/imagefile.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

namespace {

QString withSuffix(const QString &fileName)
{
    // The suffix is what follows the last dot: "head" becomes "head.png", while "scan.v2" counts
    // as having the suffix "v2" and stays as it is.
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + QStringLiteral(".png") : fileName;
}

} // namespace

SaveImageDialog::SaveImageDialog(QWidget *parent)
    : QDialog(parent)
    , m_file(new QLineEdit(this))
    , m_width(new QSpinBox(this))
    , m_height(new QSpinBox(this))
{
    setWindowTitle(tr("Save image"));
    setObjectName(QStringLiteral("saveImageDialog"));
    m_file->setObjectName(QStringLiteral("imageFileEdit"));
    m_file->setMinimumWidth(360);
    m_width->setObjectName(QStringLiteral("imageWidthBox"));
    m_height->setObjectName(QStringLiteral("imageHeightBox"));
    for (QSpinBox *box : {m_width, m_height}) {
        // The range has to be set before any size: a spin box clamps its value, and its default
        // maximum of 99 would cut down every larger window size.
        box->setRange(1, largestImageSide);
        box->setSuffix(tr(" px"));
    }

    auto *browse = new QPushButton(tr("&Browse…"), this);
    connect(browse, &QPushButton::clicked, this, &SaveImageDialog::browse);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);

    auto *windowSize = new QPushButton(tr("&Window size"), this);
    windowSize->setObjectName(QStringLiteral("windowSizeButton"));
    connect(windowSize, &QPushButton::clicked, this, [this] {
        m_width->setValue(m_windowSize.width());
        m_height->setValue(m_windowSize.height());
    });
    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_width);
    sizeRow->addWidget(new QLabel(QStringLiteral("×"), this));
    sizeRow->addWidget(m_height);
    sizeRow->addWidget(windowSize);
    sizeRow->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SaveImageDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SaveImageDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(tr("&File:"), fileRow);
    form->addRow(tr("&Size:"), sizeRow);
    form->addRow(buttons);
}

void SaveImageDialog::setFileName(const QString &fileName)
{
    m_file->setText(fileName);
}

QString SaveImageDialog::fileName() const
{
    return withSuffix(m_file->text().trimmed());
}

void SaveImageDialog::setWindowSize(const QSize &size)
{
    m_windowSize = size;
    m_width->setValue(size.width());
    m_height->setValue(size.height());
}

QSize SaveImageDialog::imageSize() const
{
    return QSize(m_width->value(), m_height->value());
}

void SaveImageDialog::browse()
{
    // PNG first: the default, lossless.
    QStringList filters{tr("PNG image (*.png)")};
    for (const QByteArray &format : QImageWriter::supportedImageFormats()) {
        if (format != "png")
            filters << tr("%1 image (*.%2)")
                           .arg(QString::fromLatin1(format).toUpper(), QString::fromLatin1(format));
    }
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save image"), fileName(),
                                                        filters.join(QStringLiteral(";;")));
    if (chosen.isEmpty())
        return;
    m_file->setText(withSuffix(chosen));
    // The file dialog asked about the name it returned, not about one completed afterwards. If
    // "head" was chosen, the edit gets "head.png" and m_confirmed is emptied, so accept() asks
    // itself when head.png exists.
    m_confirmed = chosen == withSuffix(chosen) ? chosen : QString();
}

void SaveImageDialog::accept()
{
    const QString name = fileName();
    // The edit's own text is tested because fileName() turns an empty one into ".png" and so is
    // never empty.
    if (m_file->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), tr("Please name the image file."));
        return;
    }
    // Checked before the question below, so nobody is asked to replace a file in a format that
    // cannot be written.
    if (!imageFormatWritable(name)) {
        QMessageBox::warning(this, windowTitle(),
                             tr("Images cannot be written as \"%1\"; use for example .png.")
                                 .arg(QFileInfo(name).suffix()));
        return;
    }
    // A name edited after browsing no longer equals m_confirmed and is asked about again. Any
    // answer but Yes leaves the dialog open with its entries intact.
    if (QFileInfo::exists(name) && name != m_confirmed &&
        QMessageBox::question(this, windowTitle(),
                              tr("%1 already exists. Replace it?").arg(name)) != QMessageBox::Yes)
        return;
    QDialog::accept();
}
