/*
 * Builds the crop panel and keeps its six limit fields in step with one CropBox. An edited field
 * goes through spinBoxChanged() into m_box, which may adjust it, and the result returns to the
 * field before cropChanged goes out with the whole box. State from outside enters through show(),
 * with signals blocked so that it is not reported back as a user's change.
 */
#include "ui/cropcontrols.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

CropControls::CropControls(QWidget *parent)
    : QGroupBox(tr("Crop"), parent)
{
    setObjectName(QStringLiteral("cropGroupBox"));
    auto *grid = new QGridLayout(this);
    const QString axes[3] = {tr("Width (X):"), tr("Height (Y):"), tr("Depth (Z):")};
    static const char *const names[3] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) {
        grid->addWidget(new QLabel(axes[a], this), a, 0);
        for (int end = 0; end < 2; ++end) {
            // Faces are numbered in pairs, the start of an axis even and its end odd: the end of Y
            // (a = 1, end = 1) is face 3. m_limits and the CropBox calls share this index.
            const int face = 2 * a + end;
            auto *box = new QDoubleSpinBox(this);
            box->setObjectName(QStringLiteral("crop%1%2").arg(QLatin1String(names[a])).arg(end));
            box->setRange(0.0, 1.0);
            box->setDecimals(3);
            box->setSingleStep(0.01);
            box->setValue(end);
            box->setToolTip(end ? tr("Where the drawn part ends, a fraction of the axis")
                                : tr("Where the drawn part starts, a fraction of the axis"));
            // Typed text is reported once, on Enter or when the field loses focus. Otherwise
            // spinBoxChanged() would rewrite the field after each keystroke.
            box->setKeyboardTracking(false);
            connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    [this, face](double v) { spinBoxChanged(face, v); });
            grid->addWidget(box, a, 1 + end);
            m_limits[size_t(face)] = box;
        }
    }
    m_handles = new QCheckBox(tr("&Handles in the view"), this);
    m_handles->setObjectName(QStringLiteral("cropHandlesCheckbox"));
    m_handles->setToolTip(tr("Drag the handles on the box's faces to crop"));
    connect(m_handles, &QCheckBox::toggled, this, &CropControls::handlesToggled);
    grid->addWidget(m_handles, 3, 0, 1, 2);
    auto *reset = new QPushButton(tr("Reset"), this);
    reset->setObjectName(QStringLiteral("cropResetButton"));
    connect(reset, &QPushButton::clicked, this, [this] {
        m_box = CropBox();
        emit cropChanged(m_box);
    });
    grid->addWidget(reset, 3, 2);
    m_clip = new QCheckBox(tr("&Clip in front of a plane"), this);
    m_clip->setObjectName(QStringLiteral("clipPlaneCheckbox"));
    m_clip->setToolTip(
        tr("The plane is the focal plane, facing you: what lies nearer is not drawn"));
    connect(m_clip, &QCheckBox::toggled, this, &CropControls::clipPlaneChanged);
    grid->addWidget(m_clip, 4, 0, 1, 3);
}

void CropControls::show(const CropBox &box, bool clipPlane)
{
    m_box = box;
    for (int face = 0; face < 6; ++face) {
        // Unblocked, a changed field would run spinBoxChanged(), emitting cropChanged partway and
        // storing the field's three-decimal rounding in m_box: 0.12345 would become 0.123.
        const QSignalBlocker blocker(m_limits[size_t(face)]);
        m_limits[size_t(face)]->setValue(double(box.face(face)));
    }
    const QSignalBlocker blocker(m_clip);
    m_clip->setChecked(clipPlane);
}

bool CropControls::handlesShown() const
{
    return m_handles->isChecked();
}

void CropControls::spinBoxChanged(int face, double value)
{
    // The box keeps each axis open; the field shows where the face went.
    m_box.setFace(face, float(value));
    // Keeps the corrected value from re-entering this slot, so one edit emits cropChanged once.
    const QSignalBlocker blocker(m_limits[size_t(face)]);
    m_limits[size_t(face)]->setValue(double(m_box.face(face)));
    emit cropChanged(m_box);
}
