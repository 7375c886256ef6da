#ifndef CALDRITH_SETTINGBINDING_H
#define CALDRITH_SETTINGBINDING_H

#include "renderer/viewsettingrange.h"

#include <QObject>

#include <functional>

class QDoubleSpinBox;
class QSlider;

// One settings row shown by a slider, a spin box or both. What the user
// sets in one reaches the other (to its step) and the handler, once, as the
// row's value; show() sets both from a value without calling anyone, so
// the controls can follow the state they drive without sending it back.
// Ranges and slider scaling come from the row.
class SettingBinding : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(float value)>;

    // Either control may be null. start: the value shown first.
    SettingBinding(const ViewSettingRange &row, QSlider *slider, QDoubleSpinBox *box, float start,
                   Handler changed, QObject *parent);

    void show(float value);

private:
    void sliderMoved(int position);
    void boxChanged(double value);

    const ViewSettingRange &m_row;
    QSlider *m_slider;
    QDoubleSpinBox *m_box;
    Handler m_changed;
};

#endif
