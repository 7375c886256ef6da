#ifndef CALDRITH_VOLUMEINFOBOX_H
#define CALDRITH_VOLUMEINFOBOX_H

#include "volume/volumeloader.h"

#include <QObject>

class QLabel;
namespace Ui {
class MainWindowClass;
}

// The box of the main window's form that describes the shown volume (name,
// size, spacing, voxel type, format with what its reader said, the window
// in data units, the source in full), and the window's limits in data units
// below the sliders. Hidden until a volume is shown.
class VolumeInfoBox : public QObject
{
    Q_OBJECT

public:
    VolumeInfoBox(Ui::MainWindowClass &form, QObject *parent);

    void show(const VolumeMetaData &metaData);
    bool volumeShown() const;
    // The window's limits (intensities 0 to 1) in the shown volume's units.
    void showWindow(const ValueMapping &values, double lower, double upper);

private:
    // As high as the source's text, up to a few lines; beyond that it scrolls.
    void fitSourceHeight();

    Ui::MainWindowClass &m_form;
    QLabel *m_windowValues = nullptr; // below the sliders
    QLabel *m_window = nullptr;       // in the box
    QLabel *m_format = nullptr;
};

#endif
