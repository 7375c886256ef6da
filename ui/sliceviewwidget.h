#ifndef CALDRITH_SLICEVIEWWIDGET_H
#define CALDRITH_SLICEVIEWWIDGET_H

#include "renderer/sliceview.h"
#include "volume/volumeloader.h"

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

class QPainter;

// What a slice view draws besides the slice: its name and slice number, and
// the patient's sides at its edges (for volumes with an orientation).
struct SliceViewMarks
{
    QString label;
    bool letters = false;
};
// Paints a slice view into an area (the window's views and --slice-view
// snapshots alike): black, the slice's picture as large as fits in its
// physical proportions (linear between pixels), its label and letters.
void paintSliceView(QPainter &painter, const QRectF &area, const sliceview::Geometry &g,
                    const QImage &picture, const SliceViewMarks &marks);
// The label of a view at a slice: its index and where it lies along the
// view's axis ("Axial 61 · S 12.5 mm"); the index alone without
// orientation.
QString sliceViewLabel(const sliceview::Geometry &g, int slice, bool oriented);

// One of the slice views beside the 3D view: the shown volume's slice
// through the crosshair, through the view's window and colour map, with the
// crosshair, a ruler and the patient's sides. A left click or drag sets the
// crosshair, the wheel and Page Up/Down step one slice, the arrow keys move
// the crosshair a voxel, a right drag changes the window (across: width,
// down: level), Ctrl+left drag measures; the voxel under the cursor is
// reported as it moves.
class SliceViewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SliceViewWidget(sliceview::Plane plane, QWidget *parent = nullptr);

    sliceview::Plane plane() const { return m_geometry.plane; }
    // The shown volume: its record and voxels as the loader handed them on.
    void setVolume(const VolumeMetaData &meta, const QByteArray &voxels);
    // Another frame of the time series shown: its voxels, the rest (the
    // slice, a ruler) as it is.
    void setFrameVoxels(const QByteArray &voxels);
    void clearVolume();
    bool hasVolume() const { return m_hasVolume; }
    // The window (intensities 0 to 1), the colour map and whether the
    // patient's sides are shown.
    void setLook(float lower, float upper, const QString &colourMap, bool letters);
    void setCrosshair(const sliceview::Vector &world);
    const sliceview::Vector &crosshair() const { return m_crosshair; }
    int slice() const;
    const sliceview::Geometry &geometry() const { return m_geometry; }
    // Where the slice's picture is drawn in the widget, and where a world
    // point lies on it.
    QRectF pictureRect() const;
    QPointF widgetPointOf(const sliceview::Vector &world) const;
    // The ruler's length in millimetres, if one is drawn, and its text
    // ("23.5 mm").
    std::optional<double> rulerLength() const;
    QString rulerText() const;
    // The slice's picture at the grid's resolution, as last drawn.
    QImage picture();

signals:
    void crosshairMoved(const sliceview::Vector &world);
    // A right drag moved the window to these limits (intensities 0 to 1).
    void windowDragged(float lower, float upper);
    // The voxel under the cursor (sliceview::readout); empty when the cursor
    // left the volume.
    void hovered(const QString &readout);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    sliceview::Vector worldAtWidget(const QPointF &point) const;
    void moveCrosshair(const sliceview::Vector &world);

    VolumeMetaData m_meta{};
    QByteArray m_voxels;
    bool m_hasVolume = false;
    sliceview::Geometry m_geometry;
    sliceview::Vector m_crosshair{};
    float m_lower = 0.0f, m_upper = 1.0f;
    QString m_colourMap;
    bool m_letters = true;
    // The picture is drawn again only when what it shows changed.
    QImage m_picture;
    bool m_pictureStale = true;
    int m_pictureSlice = -1;

    enum class Drag
    {
        None,
        Crosshair,
        Window,
        Ruler
    } m_drag = Drag::None;
    QPointF m_pressPoint;
    float m_pressLower = 0.0f, m_pressUpper = 1.0f;
    std::optional<sliceview::Vector> m_rulerStart, m_rulerEnd;
};

#endif
