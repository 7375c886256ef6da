/*
 * Lists the volumes of a scan in a table and lets the user pick one to open. Rows are filled in
 * the scan's order and sorting is not switched on, so a row number is also the index into
 * scan.volumes, which is what chosen() returns. The Open button and the double click both depend
 * on chosen(), so neither accepts the dialog without a selected row. The scan is read only during
 * construction and no reference to it is kept.
 */
#include "ui/serieschooser.h"

#include "volume/dicomseries.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

SeriesChooser::SeriesChooser(const DicomScan &scan, QWidget *parent)
    : QDialog(parent)
    , m_table(new QTableWidget(this))
{
    setObjectName(QStringLiteral("seriesChooser"));
    setWindowTitle(tr("Choose a DICOM series"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("%1 holds %2 volumes. Which one should be opened?")
                                .arg(QFileInfo(scan.path).fileName())
                                .arg(scan.volumes.size()),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    m_table->setObjectName(QStringLiteral("seriesTable"));
    m_table->setColumnCount(5);
    m_table->setHorizontalHeaderLabels(
        {tr("Series"), tr("Modality"), tr("Size"), tr("Slices"), tr("Date")});
    m_table->setRowCount(scan.volumes.size());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    for (int row = 0; row < scan.volumes.size(); ++row) {
        const DicomVolume &v = scan.volumes[row];
        // The series UID stands in when there is no description, so the row can still be told
        // apart. The part and the problem note are appended to either one, as in "Head (2) (cannot
        // be opened)".
        QString name = v.description.isEmpty() ? v.seriesUid : v.description;
        if (!v.part.isEmpty())
            name += QStringLiteral(" (%1)").arg(v.part);
        if (!v.problem.isEmpty())
            name += QLatin1Char(' ') + tr("(cannot be opened)");
        const QStringList cells = {name, v.modality,
                                   QStringLiteral("%1 × %2").arg(v.columns).arg(v.rows),
                                   QString::number(v.sliceCount()), v.date};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            if (!v.problem.isEmpty()) {
                // Without these flags the user cannot select the row, which keeps chosen() from
                // returning a volume that has a problem.
                item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
                item->setToolTip(tr("Cannot be opened: %1").arg(v.problem));
            } else {
                item->setToolTip(v.seriesUid);
            }
            // The table takes ownership of the item.
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // A negative index means no preference and must be ruled out before it is used to look up the
    // volume. If the preferred volume has a problem, nothing is selected and the user has to
    // choose.
    if (scan.preferred >= 0 && scan.volumes[scan.preferred].problem.isEmpty())
        m_table->selectRow(scan.preferred);
    layout->addWidget(m_table);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
    QPushButton *open = buttons->button(QDialogButtonBox::Open);
    const auto update = [this, open] { open->setEnabled(chosen() >= 0); };
    connect(m_table, &QTableWidget::itemSelectionChanged, this, update);
    connect(m_table, &QTableWidget::itemDoubleClicked, this, [this] {
        if (chosen() >= 0)
            accept();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The row was selected before the signal was connected, so the button's first state has to be
    // set by hand.
    update();
    resize(std::max(sizeHint().width(), 640), sizeHint().height());
}

int SeriesChooser::chosen() const
{
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    // Selecting a row selects its cells, up to five items that share one row number, so the first
    // is enough.
    return selected.isEmpty() ? -1 : selected.first()->row();
}
