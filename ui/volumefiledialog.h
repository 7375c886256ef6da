#ifndef CALDRITH_VOLUMEFILEDIALOG_H
#define CALDRITH_VOLUMEFILEDIALOG_H

#include <QFileDialog>

// The open dialog: the formats' filters, and besides the files they name,
// files without a suffix under "All volumes" and "DICOM" (as scanners and
// CD exports name DICOM files: IM000001, DICOMDIR), which the reader tells
// by their content.
class VolumeFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    VolumeFileDialog(QWidget *parent, const QString &folder);
};

#endif
