#ifndef CALDRITH_CROPCONTROLS_H
#define CALDRITH_CROPCONTROLS_H

#include "renderer/cropbox.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QDoubleSpinBox;

// The side panel's "Crop" group: from and to along the volume's width,
// height and depth (fractions 0 to 1), handles in the view, the clip plane
// at the focal plane, and a reset. Says what the user changed; show() puts
// a state in without saying anything.
class CropControls : public QGroupBox
{
    Q_OBJECT

public:
    explicit CropControls(QWidget *parent = nullptr);

    void show(const CropBox &box, bool clipPlane);
    bool handlesShown() const;

signals:
    void cropChanged(const CropBox &box);
    void clipPlaneChanged(bool on);
    void handlesToggled(bool shown);

private:
    void spinBoxChanged(int face, double value);

    std::array<QDoubleSpinBox *, 6> m_limits{};
    QCheckBox *m_handles;
    QCheckBox *m_clip;
    CropBox m_box;
};

#endif
