#ifndef CALDRITH_SERIESCHOOSER_H
#define CALDRITH_SERIESCHOOSER_H

#include <QDialog>

struct DicomScan;
class QTableWidget;

// Asks which of the volumes a DICOM folder holds to open: a table of their
// descriptions, modalities, sizes, slices and dates, the largest selected.
// Volumes that cannot be opened are listed, greyed, with the reason as
// their tool tip. Remembers nothing.
class SeriesChooser : public QDialog
{
    Q_OBJECT

public:
    SeriesChooser(const DicomScan &scan, QWidget *parent = nullptr);

    // The index (into the scan's volumes) of the chosen one; -1 for none.
    int chosen() const;

private:
    QTableWidget *m_table;
};

#endif
