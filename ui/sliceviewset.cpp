/*
 * Arranges the 3D widget and three slice views in one grid and keeps the slice views in step with
 * the view state. Input travels outwards: a drag in a slice view emits interaction() and then
 * hands a change to m_change, while showState() brings the state back to the views. Volume data
 * arrives separately through setVolume(), and until it has, showState() passes on no crosshair.
 */
#include "ui/sliceviewset.h"

#include "renderer/viewstate.h"
#include "ui/sliceviewwidget.h"

#include <QGridLayout>
#include <QWidget>

// The grid installs itself as the layout of area, which must not have one already.
SliceViewSet::SliceViewSet(QWidget *area, QWidget *threeD, Change change, QObject *parent)
    : QObject(parent)
    , m_grid(new QGridLayout(area))
    , m_threeD(threeD)
    , m_change(std::move(change))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(2);
    for (sliceview::Plane plane : sliceview::allPlanes) {
        auto *view = new SliceViewWidget(plane, area);
        // Hidden to match the starting value of m_layout, ThreeD: a first state with that layout
        // does not trigger arrange().
        view->hide();
        // The plane's numeric value is the array index, so it has to stay within 0 to 2.
        m_views[size_t(plane)] = view;
        connect(view, &SliceViewWidget::crosshairMoved, this, [this](const sliceview::Vector &p) {
            // The planes' outlines follow in previews while it moves.
            emit interaction();
            m_change([&](ViewState &s) { s.setCrosshair(p); });
        });
        connect(view, &SliceViewWidget::windowDragged, this, [this](float lower, float upper) {
            emit interaction();
            // Both ends go into one change, so no state with the new lower end and the old upper
            // end is shown in between.
            m_change([&](ViewState &s) {
                s.setLowerWindow(lower);
                s.setUpperWindow(upper);
            });
        });
        connect(view, &SliceViewWidget::hovered, this, &SliceViewSet::hovered);
    }
    m_grid->addWidget(m_threeD, 0, 0);
}

SliceViewWidget *SliceViewSet::view(sliceview::Plane plane) const
{
    return m_views[size_t(plane)];
}

void SliceViewSet::arrange(viewsetting::Layout layout)
{
    using viewsetting::Layout;
    m_layout = layout;
    // This only takes the widgets out of the grid; they remain children of the render area and can
    // be placed again.
    m_grid->removeWidget(m_threeD);
    for (SliceViewWidget *view : m_views)
        m_grid->removeWidget(view);
    // Stretch factors outlive the widgets. Going from ThreeDAndSlices to Four, row 2 would
    // otherwise keep its stretch of 1 and claim about a third of the height while empty.
    for (int i = 0; i < 3; ++i) {
        m_grid->setRowStretch(i, 0);
        m_grid->setColumnStretch(i, 0);
    }
    SliceViewWidget *axial = view(sliceview::Plane::Axial);
    SliceViewWidget *coronal = view(sliceview::Plane::Coronal);
    SliceViewWidget *sagittal = view(sliceview::Plane::Sagittal);
    switch (layout) {
    case Layout::ThreeD:
        m_grid->addWidget(m_threeD, 0, 0);
        break;
    case Layout::ThreeDAndSlices:
        // The 3D view large, the slices in a column on its right.
        m_grid->addWidget(m_threeD, 0, 0, 3, 1);
        m_grid->addWidget(axial, 0, 1);
        m_grid->addWidget(coronal, 1, 1);
        m_grid->addWidget(sagittal, 2, 1);
        // With stretches 3 and 1 the 3D view gets about three quarters of the width.
        m_grid->setColumnStretch(0, 3);
        m_grid->setColumnStretch(1, 1);
        for (int row = 0; row < 3; ++row)
            m_grid->setRowStretch(row, 1);
        break;
    case Layout::Four:
        // As Slicer's four-up: axial and 3D above, sagittal and coronal below.
        m_grid->addWidget(axial, 0, 0);
        m_grid->addWidget(m_threeD, 0, 1);
        m_grid->addWidget(sagittal, 1, 0);
        m_grid->addWidget(coronal, 1, 1);
        for (int i = 0; i < 2; ++i) {
            m_grid->setRowStretch(i, 1);
            m_grid->setColumnStretch(i, 1);
        }
        break;
    }
    // In the ThreeD layout the slice views are outside the grid but still children of the area, so
    // they must be hidden explicitly.
    for (SliceViewWidget *view : m_views)
        view->setVisible(layout != Layout::ThreeD);
}

void SliceViewSet::showState(const ViewState &state)
{
    // The grid is rebuilt only when the layout differs, so changes of window or crosshair leave it
    // alone.
    if (state.layout() != m_layout)
        arrange(state.layout());
    for (SliceViewWidget *view : m_views) {
        view->setLook(state.lowerWindow(), state.upperWindow(), state.colourMap(),
                      state.orientationLabels());
        // Before the first volume m_meta is blank and has no meaningful centre to fall back on.
        if (m_hasVolume)
            view->setCrosshair(state.crosshair().value_or(sliceview::centreOf(m_meta)));
    }
}

// Only the voxels change: m_meta stays as setVolume() left it, and so does the centre used when a
// state has no crosshair.
void SliceViewSet::setFrameVoxels(const QByteArray &voxels)
{
    for (SliceViewWidget *view : m_views)
        view->setFrameVoxels(voxels);
}

void SliceViewSet::setVolume(const VolumeMetaData &meta, const QByteArray &voxels)
{
    // Kept for the centre that showState() falls back on; from here on it also passes crosshairs
    // to the views.
    m_meta = meta;
    m_hasVolume = true;
    for (SliceViewWidget *view : m_views)
        view->setVolume(meta, voxels);
}
