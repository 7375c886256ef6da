/*
 * Ties a slider and a spin box to one settings row. A change in either control reaches its slot,
 * which sets the other control with signals blocked and then calls the handler; without the
 * blocking, the second control would report back and the handler would run twice. show() sets both
 * the same way but leaves the handler out.
 */
#include "ui/settingbinding.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSlider>

// The row is kept by reference, so it must outlive the binding.
SettingBinding::SettingBinding(const ViewSettingRange &row, QSlider *slider, QDoubleSpinBox *box,
                               float start, Handler changed, QObject *parent)
    : QObject(parent)
    , m_row(row)
    , m_slider(slider)
    , m_box(box)
    , m_changed(std::move(changed))
{
    if (m_slider) {
        // Setting a range can move the current value into it, which would signal to anything
        // already connected.
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(row.sliderLow, row.sliderHigh);
        connect(m_slider, &QSlider::valueChanged, this, &SettingBinding::sliderMoved);
    }
    if (m_box) {
        const QSignalBlocker blocker(m_box);
        m_box->setRange(double(row.low), double(row.high));
        connect(m_box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                &SettingBinding::boxChanged);
    }
    show(start);
}

void SettingBinding::show(float value)
{
    if (m_slider) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(m_row.toSlider(value));
    }
    if (m_box) {
        const QSignalBlocker blocker(m_box);
        m_box->setValue(double(value));
    }
}

void SettingBinding::sliderMoved(int position)
{
    const float value = m_row.fromSlider(position);
    if (m_box) {
        const QSignalBlocker blocker(m_box);
        m_box->setValue(double(value));
    }
    // A slider's value is its step's: the box may show more digits, but
    // the value is the one the slider stands for, as the box reads it back.
    m_changed(m_box ? float(m_box->value()) : value);
}

void SettingBinding::boxChanged(double value)
{
    if (m_slider) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(m_row.toSlider(float(value)));
    }
    // The handler gets the box's value, not the slider's nearest step, so typed precision is kept.
    m_changed(float(value));
}
