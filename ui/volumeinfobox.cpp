/*
 * Fills the side panel's labels about the shown volume: size, spacing, orientation, data type,
 * format, source and window. The constructor adds the labels that the form lacks and prepares the
 * source text. show() then writes a volume's data and reveals the container, and showWindow() does
 * nothing while that container is hidden. So for a first volume, show() has to come before
 * showWindow(). The source text's height follows its layout through a signal.
 */
#include "ui/volumeinfobox.h"

#include "ui_mainwindow.h"
#include "volume/volumeformats.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>
#include <QtMath>

#include <cmath>

VolumeInfoBox::VolumeInfoBox(Ui::MainWindowClass &form, QObject *parent)
    : QObject(parent)
    , m_form(form)
{
    Ui::MainWindowClass &f = m_form;
    // The labels made here are children of the form's widgets, which delete them. This object just
    // keeps pointers for later updates.
    m_windowValues = new QLabel(f.windowMaxSpinBox->parentWidget());
    m_windowValues->setObjectName(QStringLiteral("windowValuesLabel"));
    m_windowValues->setToolTip(tr("The window's limits in the volume's data units"));
    // rowCount() is the index of the first row past those in use, so the label goes below the
    // existing controls, across all columns.
    if (auto *grid = qobject_cast<QGridLayout *>(f.windowMaxSpinBox->parentWidget()->layout()))
        grid->addWidget(m_windowValues, grid->rowCount(), 0, 1, grid->columnCount());
    m_format = new QLabel(f.volumeInfoContainer);
    m_format->setObjectName(QStringLiteral("volumeFormatLabel"));
    m_format->setWordWrap(true);
    m_window = new QLabel(f.volumeInfoContainer);
    m_window->setObjectName(QStringLiteral("volumeWindowLabel"));
    if (auto *form = qobject_cast<QFormLayout *>(f.volumeInfoContainer->layout())) {
        form->addRow(tr("Format:"), m_format);
        form->addRow(tr("Window:"), m_window);
    }
    for (QLabel *label : {f.volumeNameLabel, f.volumeDimensionLabel, f.volumeScalingLabel,
                          f.volumeDataTypeLabel, m_window}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    QTextBrowser *source = f.volumeSourceText;
    source->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Without a margin the document's height is that of the text alone, which fitSourceHeight()
    // counts on.
    source->document()->setDocumentMargin(0);
    QPalette palette = source->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    source->setPalette(palette);
    connect(source, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });
    // The document's size changes with a new text and also when a new width wraps it differently,
    // so the height is fitted again in both cases.
    connect(source->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, &VolumeInfoBox::fitSourceHeight);
    fitSourceHeight();
}

void VolumeInfoBox::showWindow(const ValueMapping &values, double lower, double upper)
{
    if (!volumeShown())
        return; // no volume yet: no units to show
    const QString text = windowValuesText(values, lower, upper);
    m_windowValues->setText(text);
    m_window->setText(text);
}

// isHidden() tells whether the container itself was hidden, unlike isVisible(), which is also
// false while a parent is hidden. The labels thus keep being updated in a panel that is not on
// screen.
bool VolumeInfoBox::volumeShown() const
{
    return !m_form.volumeInfoContainer->isHidden();
}

void VolumeInfoBox::show(const VolumeMetaData &m)
{
    Ui::MainWindowClass &f = m_form;
    f.volumeNameLabel->setText(m.name);
    QString size = volumeSizeText(m);
    if (m.frames > 1) {
        // Five frames with an interval of 0.5 and the unit "s" add ", 5 frames 0.5 s apart".
        // Without an interval above zero just the count is added.
        size += tr(", %1 frames").arg(m.frames);
        if (m.frameInterval > 0.0)
            size += tr(" %1%2 apart")
                        .arg(m.frameInterval, 0, 'g', 6)
                        .arg(m.frameUnit.isEmpty() ? QString() : QLatin1Char(' ') + m.frameUnit);
    }
    f.volumeDimensionLabel->setText(size);
    const QString spacing = QStringLiteral("%1x%2x%3")
                                .arg(double(m.aspectX))
                                .arg(double(m.aspectY))
                                .arg(double(m.aspectZ));
    f.volumeScalingLabel->setText(
        m.spacingUnit.isEmpty() ? spacing : spacing + QLatin1Char(' ') + m.spacingUnit);
    // The side each voxel axis points to, as Slicer and nibabel name it.
    f.volumeOrientationLabel->setText(m.oriented ? orientationCode(m.world)
                                                 : tr("not given (shown along the axes)"));
    static const QString wide = tr("16-bit unsigned integer");
    static const QString narrow = tr("8-bit unsigned integer");
    // True for every stored type but the two unsigned ones named here. For those two the label
    // gives the number of bits used instead, such as 12 of 16.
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
    // A slope of 1 with an intercept of 0 changes no value and is left out.
    if (m.rescaleSlope != 1.0 || m.rescaleIntercept != 0.0) {
        // The sign is written apart from the amount: an intercept of -1024 shows as a minus sign
        // and 1024, not as a plus followed by a negative number.
        const bool below = m.rescaleIntercept < 0.0;
        format << tr("rescaled: %1 × stored %2 %3")
                      .arg(dataValueText(m.rescaleSlope, QString()),
                           below ? QString(QChar(0x2212)) : QStringLiteral("+"),
                           dataValueText(std::abs(m.rescaleIntercept), QString()));
    }
    m_format->setText((format + m.notes).join(QStringLiteral("; ")));

    // Only web addresses become links: the text comes from the file, and a
    // click must not open local files or other programs. The whole text
    // shows, wrapped anywhere (an address has no spaces), and can be selected.
    QUrl url;
    // Strict parsing makes a text with characters not allowed in an address invalid, so it ends up
    // as plain text below.
    url.setUrl(m.source, QUrl::StrictMode);
    const bool link = url.isValid() && (url.scheme() == QLatin1String("http") ||
                                        url.scheme() == QLatin1String("https"));
    if (link) {
        // Both parts are escaped, so a quote or an ampersand in the address cannot end the
        // attribute or turn into markup. They are also filled in by one arg() call: an encoded
        // address may hold "%20", which a second call would take for a place marker.
        f.volumeSourceText->setHtml(QStringLiteral("<a href=\"%1\">%2</a>")
                                        .arg(QString::fromLatin1(url.toEncoded()).toHtmlEscaped(),
                                             url.toString().toHtmlEscaped()));
    } else {
        f.volumeSourceText->setPlainText(m.source);
    }
    f.volumeSourceText->setToolTip(m.source);
    f.noVolumeLabel->hide();
    // From here on volumeShown() is true and showWindow() takes effect.
    f.volumeInfoContainer->show();
}

void VolumeInfoBox::fitSourceHeight()
{
    // As high as its text, up to a few lines; beyond that it scrolls.
    QTextBrowser *source = m_form.volumeSourceText;
    // Rounded up, since a fraction cut off would make the text slightly higher than its box.
    const int text = qCeil(source->document()->size().height());
    const int most = source->fontMetrics().lineSpacing() * 6;
    source->setVerticalScrollBarPolicy(text > most ? Qt::ScrollBarAsNeeded
                                                   : Qt::ScrollBarAlwaysOff);
    // With a line spacing of 16 and a frame of 1, a text 40 high gives 42, one 200 high gives 96 +
    // 2 = 98 and scrolls, and an empty one still gets at least a line, 18.
    source->setFixedHeight(qMax(source->fontMetrics().lineSpacing(), qMin(text, most)) +
                           2 * source->frameWidth());
}
