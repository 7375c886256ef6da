#ifndef CALDRITH_SLICEVIEWSET_H
#define CALDRITH_SLICEVIEWSET_H

#include "renderer/sliceview.h"
#include "renderer/viewsettingrange.h"
#include "volume/volumeloader.h"

#include <QObject>

#include <array>
#include <functional>

class QGridLayout;
class QWidget;
class SliceViewWidget;
class ViewState;

// The render area's views: the 3D view and the three slice views, arranged
// as the view's layout says, showing its window, colour map and crosshair,
// and turning their input into changes of the view.
class SliceViewSet : public QObject
{
    Q_OBJECT

public:
    // Changes the view (the picture, then the controls).
    using Change = std::function<void(const std::function<void(ViewState &)> &)>;

    // area: the render area, whose layout this becomes; threeD: the 3D
    // view's widget in it.
    SliceViewSet(QWidget *area, QWidget *threeD, Change change, QObject *parent = nullptr);

    // The views follow a state: its layout, window, colour map, letters and
    // crosshair (none: the volume's centre).
    void showState(const ViewState &state);
    // The shown volume (its record and voxels as the loader handed them on).
    void setVolume(const VolumeMetaData &meta, const QByteArray &voxels);
    // Another frame of the time series shown (SliceViewWidget::setFrameVoxels).
    void setFrameVoxels(const QByteArray &voxels);
    SliceViewWidget *view(sliceview::Plane plane) const;
    viewsetting::Layout layout() const { return m_layout; }

signals:
    // The voxel under the cursor in a slice view; empty when it left.
    void hovered(const QString &readout);
    // A slice view moves the crosshair or the window (the 3D view draws
    // previews meanwhile).
    void interaction();

private:
    void arrange(viewsetting::Layout layout);

    QGridLayout *m_grid;
    QWidget *m_threeD;
    std::array<SliceViewWidget *, 3> m_views{};
    Change m_change;
    viewsetting::Layout m_layout = viewsetting::Layout::ThreeD;
    VolumeMetaData m_meta{};
    bool m_hasVolume = false;
};

#endif
