/*
 * Draws one slice of the volume and turns mouse, wheel and keys into moves of the crosshair, a
 * ruler and requests for another window. The crosshair is kept as a world point, and the slice
 * shown is worked out from it. Input that moves it goes through moveCrosshair, which keeps it in
 * the volume and announces the change, while setCrosshair takes a point from outside silently. The
 * rendered picture is cached: setters mark it stale and the next paint renders it. A window drag
 * changes nothing here, it emits limits that come into force through setLook.
 */
#include "ui/sliceviewwidget.h"

#include "renderer/orientationmarks.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

QChar letterOf(const sliceview::Vector &direction)
{
    return orientationmarks::sideLetter(
        QVector3D(float(direction[0]), float(direction[1]), float(direction[2])));
}

sliceview::Vector negated(const sliceview::Vector &v)
{
    return {-v[0], -v[1], -v[2]};
}

// Text with a dark rim, readable over any picture.
void drawOutlinedText(QPainter &painter, const QRectF &rect, int flags, const QString &text,
                      const QColor &colour)
{
    // Four dark copies, each a pixel off to one side, go down first and the coloured text last, so
    // that it lies on its own rim. The painter keeps the text's pen afterwards.
    painter.setPen(QColor(0, 0, 0, 200));
    for (const QPointF &offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
        painter.drawText(rect.translated(offset), flags, text);
    painter.setPen(colour);
    painter.drawText(rect, flags, text);
}

} // namespace

QString sliceViewLabel(const sliceview::Geometry &g, int slice, bool oriented)
{
    // The letter is the side the plane's normal points to, so it needs a known orientation. With
    // slice 61 lying at 12.5 along a normal towards S, the oriented axial label reads "Axial 61 ·
    // S 12.5 mm".
    if (!oriented)
        return QStringLiteral("%1 %2").arg(sliceview::planeLabel(g.plane)).arg(slice);
    // The index as --slice-view takes it, and where the slice lies along
    // its axis, as Slicer's offset.
    return QStringLiteral("%1 %2 · %3 %4 mm")
        .arg(sliceview::planeLabel(g.plane))
        .arg(slice)
        .arg(letterOf(g.normal))
        .arg(sliceview::millimetreText(sliceview::slicePosition(g, slice)));
}

void paintSliceView(QPainter &painter, const QRectF &area, const sliceview::Geometry &g,
                    const QImage &picture, const SliceViewMarks &marks)
{
    // The whole area is filled, beside the picture too: the widget declares its paint opaque, so
    // Qt clears nothing beforehand.
    painter.fillRect(area, Qt::black);
    if (!picture.isNull()) {
        // Smooth scaling is confined to the picture by the save and restore. The font set below is
        // not restored, so what the caller draws next with this painter starts from it.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(sliceview::pictureRect(g, area), picture);
        painter.restore();
    }
    QFont font = painter.font();
    // The text grows with the view within limits: a height of 120 gives 10 pixels (5 before the
    // limit), 360 gives 15 and 600 gives 18.
    font.setPixelSize(int(std::clamp(area.height() / 24.0, 10.0, 18.0)));
    font.setBold(true);
    painter.setFont(font);
    const QRectF inner = area.adjusted(6, 4, -6, -4);
    if (!marks.label.isEmpty())
        drawOutlinedText(painter, inner, Qt::AlignLeft | Qt::AlignTop, marks.label,
                         sliceview::planeColour(g.plane));
    if (marks.letters) {
        const QColor letters(255, 255, 204);
        // The geometry holds only the directions to the right and up; the left and bottom edges
        // show the sides opposite to them.
        drawOutlinedText(painter, inner, Qt::AlignLeft | Qt::AlignVCenter,
                         QString(letterOf(negated(g.right))), letters);
        drawOutlinedText(painter, inner, Qt::AlignRight | Qt::AlignVCenter,
                         QString(letterOf(g.right)), letters);
        // Below the label where a narrow view's label reaches the middle.
        const QFontMetricsF metrics(font);
        const QString top(letterOf(g.up));
        // The top letter is centred, so its left edge lies at half of what remains of the width.
        // With 188 pixels inside, a letter 10 wide starts at 89; a label of 80 plus a gap of one
        // text height, 14, reaches 94, so the letter moves down a line.
        const bool crowded =
            !marks.label.isEmpty() && metrics.horizontalAdvance(marks.label) + metrics.height() >
                                          (inner.width() - metrics.horizontalAdvance(top)) / 2;
        drawOutlinedText(painter, inner.adjusted(0, crowded ? metrics.height() : 0, 0, 0),
                         Qt::AlignHCenter | Qt::AlignTop, top, letters);
        drawOutlinedText(painter, inner, Qt::AlignHCenter | Qt::AlignBottom,
                         QString(letterOf(negated(g.up))), letters);
    }
}

SliceViewWidget::SliceViewWidget(sliceview::Plane plane, QWidget *parent)
    : QWidget(parent)
{
    // The geometry is the one place the plane is kept; plane() reads it from there, so it has to
    // be set before a volume comes.
    m_geometry.plane = plane;
    setObjectName(sliceview::planeName(plane) + QStringLiteral("SliceView"));
    // Without tracking, moves with no button down would not arrive, and the readout under the
    // cursor would change only during drags.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Promises Qt that paintEvent covers every pixel, which both its branches do by filling the
    // area with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(80, 80);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SliceViewWidget::setVolume(const VolumeMetaData &meta, const QByteArray &voxels)
{
    m_meta = meta;
    m_voxels = voxels;
    m_hasVolume = true;
    // The argument plane() is read from the old geometry before the new one replaces it, so the
    // view keeps its plane from volume to volume. The crosshair is left as it was.
    m_geometry = sliceview::geometryOf(meta, plane());
    m_rulerStart.reset();
    m_rulerEnd.reset();
    m_pictureStale = true;
    update();
}

void SliceViewWidget::setFrameVoxels(const QByteArray &voxels)
{
    // The record and the geometry stay, so the new voxels must have the grid and the value type
    // that m_meta describes.
    m_voxels = voxels;
    m_pictureStale = true;
    update();
    // The value under a still pointer is the new frame's.
    if (underMouse())
        emit hovered(
            sliceview::readout(m_meta, m_voxels, worldAtWidget(mapFromGlobal(QCursor::pos()))));
}

void SliceViewWidget::clearVolume()
{
    // The record, the geometry and the ruler stay behind; painting and input look at m_hasVolume
    // first and do not use them until setVolume replaces them.
    m_hasVolume = false;
    m_voxels.clear();
    m_picture = QImage();
    m_pictureStale = true;
    update();
}

void SliceViewWidget::setLook(float lower, float upper, const QString &colourMap, bool letters)
{
    if (lower == m_lower && upper == m_upper && colourMap == m_colourMap && letters == m_letters)
        return;
    // Compared before the new values are stored. A mark set earlier and not yet painted is kept,
    // and the letters do not count, since they are drawn over the picture and are not part of it.
    m_pictureStale =
        m_pictureStale || lower != m_lower || upper != m_upper || colourMap != m_colourMap;
    m_lower = lower;
    m_upper = upper;
    m_colourMap = colourMap;
    m_letters = letters;
    update();
}

void SliceViewWidget::setCrosshair(const sliceview::Vector &world)
{
    // No signal goes out, so views can be given each other's crosshair without answering one
    // another in a circle.
    if (world == m_crosshair)
        return;
    m_crosshair = world;
    update();
}

int SliceViewWidget::slice() const
{
    return sliceview::sliceAt(m_geometry, m_crosshair);
}

QImage SliceViewWidget::picture()
{
    if (!m_hasVolume)
        return QImage();
    const int current = slice();
    // Rendering waits until the picture is asked for, so several changes between two paints cost
    // one render. The slice is compared as well because a crosshair move sets no stale mark; a
    // move within the slice reuses the picture.
    if (m_pictureStale || current != m_pictureSlice) {
        m_picture =
            sliceview::render(m_meta, m_voxels, m_geometry, current, m_lower, m_upper, m_colourMap);
        m_pictureSlice = current;
        m_pictureStale = false;
    }
    return m_picture;
}

QRectF SliceViewWidget::pictureRect() const
{
    return sliceview::pictureRect(m_geometry, QRectF(rect()));
}

QPointF SliceViewWidget::widgetPointOf(const sliceview::Vector &world) const
{
    const QRectF r = pictureRect();
    const QPointF p = sliceview::pixelOf(m_geometry, world);
    // Scales grid pixels to the drawn rectangle: with 100 columns over 200 widget pixels starting
    // at 10, column 25 lies at 10 + 25 * 200 / 100 = 60.
    return {r.left() + p.x() * r.width() / m_geometry.columns,
            r.top() + p.y() * r.height() / m_geometry.rows};
}

sliceview::Vector SliceViewWidget::worldAtWidget(const QPointF &point) const
{
    const QRectF r = pictureRect();
    // The inverse of widgetPointOf: 60 in the widget gives (60 - 10) * 100 / 200 = column 25. A
    // point beside the picture gives a pixel outside the grid, as nothing is clamped here. A pixel
    // has two coordinates only, hence the crosshair handed along.
    const QPointF pixel((point.x() - r.left()) * m_geometry.columns / r.width(),
                        (point.y() - r.top()) * m_geometry.rows / r.height());
    return sliceview::worldAt(m_geometry, pixel, m_crosshair);
}

std::optional<double> SliceViewWidget::rulerLength() const
{
    if (!m_rulerStart || !m_rulerEnd)
        return std::nullopt;
    return sliceview::distance(*m_rulerStart, *m_rulerEnd);
}

QString SliceViewWidget::rulerText() const
{
    const std::optional<double> length = rulerLength();
    return length ? tr("%1 mm").arg(*length, 0, 'f', 1) : QString();
}

void SliceViewWidget::moveCrosshair(const sliceview::Vector &world)
{
    // Within the volume: a click beside the picture takes the nearest edge.
    const sliceview::Vector kept = sliceview::stepped(m_geometry, world, 0, 0, 0);
    // Compared after the clamping, so a drag going on beyond the edge emits nothing further once
    // the crosshair has arrived there.
    if (kept == m_crosshair)
        return;
    // Stored before the signal, so a slot that reads crosshair() sees the new point, and one that
    // sets the same point again returns at once.
    setCrosshair(kept);
    emit crosshairMoved(kept);
}

void SliceViewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF area(rect());
    if (!m_hasVolume) {
        painter.fillRect(area, Qt::black);
        return;
    }
    const int current = slice();
    const bool oriented = sliceview::hasOrientation(m_meta);
    // The picture is rendered here if it is out of date. The letters need both the user's wish and
    // a volume with an orientation.
    paintSliceView(painter, area, m_geometry, picture(),
                   {sliceViewLabel(m_geometry, current, oriented), m_letters && oriented});
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The crosshair, across the picture.
    const QRectF r = pictureRect();
    const QPointF c = widgetPointOf(m_crosshair);
    QColor cross(255, 230, 80, 170);
    painter.setPen(QPen(cross, 1.0));
    painter.drawLine(QPointF(r.left(), c.y()), QPointF(r.right(), c.y()));
    painter.drawLine(QPointF(c.x(), r.top()), QPointF(c.x(), r.bottom()));
    if (m_rulerStart && m_rulerEnd) {
        // The ends are kept as world points and converted at each paint, so the ruler follows when
        // the widget is resized.
        const QPointF a = widgetPointOf(*m_rulerStart), b = widgetPointOf(*m_rulerEnd);
        painter.setPen(QPen(QColor(80, 220, 255), 2.0));
        painter.drawLine(a, b);
        for (const QPointF &end : {a, b})
            painter.drawEllipse(end, 3.0, 3.0);
        QFont font = painter.font();
        font.setBold(true);
        painter.setFont(font);
        // The text starts 8 pixels right of and above the middle, its box raised by half its
        // height to centre it there. From (100, 100) to (140, 100) the middle is (120, 100), the
        // text starts at (128, 92) and the box spans 72 to 112.
        const QPointF at = (a + b) / 2 + QPointF(8, -8);
        drawOutlinedText(painter, QRectF(at, QSizeF(200, 40)).translated(0, -20),
                         Qt::AlignLeft | Qt::AlignVCenter, rulerText(), QColor(80, 220, 255));
    }
    if (hasFocus()) {
        painter.setPen(QPen(sliceview::planeColour(plane()), 2.0));
        painter.setBrush(Qt::NoBrush);
        // Drawn a pixel inwards, so that both halves of the 2 pixel line fall within the widget.
        painter.drawRect(area.adjusted(1, 1, -1, -1));
    }
}

void SliceViewWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_hasVolume)
        return;
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->localPos();
    if (event->button() == Qt::RightButton) {
        m_drag = Drag::Window;
        // The limits at the press are kept, since each move is worked out from them and not from
        // the last move. Going back to the press point thus restores the old window.
        m_pressLower = m_lower;
        m_pressUpper = m_upper;
    } else if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        m_drag = Drag::Ruler;
        m_rulerStart = worldAtWidget(m_pressPoint);
        // Both ends start at the press, so the ruler exists at once with a length of zero.
        m_rulerEnd = m_rulerStart;
        update();
    } else if (event->button() == Qt::LeftButton) {
        m_drag = Drag::Crosshair;
        m_rulerStart.reset();
        m_rulerEnd.reset();
        moveCrosshair(worldAtWidget(m_pressPoint));
    }
}

void SliceViewWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_hasVolume)
        return;
    const QPointF point = event->localPos();
    switch (m_drag) {
    case Drag::Crosshair:
        moveCrosshair(worldAtWidget(point));
        break;
    case Drag::Ruler:
        m_rulerEnd = worldAtWidget(point);
        update();
        break;
    case Drag::Window: {
        // The whole range of intensities across the view's width: right
        // widens the window, down raises its level (darker), as in most
        // medical viewers.
        const double dx = (point.x() - m_pressPoint.x()) / std::max(1, width());
        const double dy = (point.y() - m_pressPoint.y()) / std::max(1, height());
        // The minimum keeps a long drag to the left from turning the width to zero or negative.
        const double width = std::max(1.0 / 4096, double(m_pressUpper - m_pressLower) + dx);
        const double level = (double(m_pressLower) + double(m_pressUpper)) / 2 + dy;
        const float lower = float(std::clamp(level - width / 2, 0.0, 1.0));
        const float upper = float(std::clamp(level + width / 2, 0.0, 1.0));
        // Only announced: m_lower and m_upper stay until setLook brings the new limits.
        if (lower != m_lower || upper != m_upper)
            emit windowDragged(lower, upper);
        break;
    }
    case Drag::None:
        break;
    }
    emit hovered(sliceview::readout(m_meta, m_voxels, worldAtWidget(point)));
}

void SliceViewWidget::mouseReleaseEvent(QMouseEvent *)
{
    // The ruler's ends stay, so a finished measurement remains drawn.
    m_drag = Drag::None;
}

void SliceViewWidget::wheelEvent(QWheelEvent *event)
{
    if (!m_hasVolume)
        return;
    // A notch is a slice; a touchpad's small steps add up to one.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        moveCrosshair(sliceview::stepped(m_geometry, m_crosshair, 0, 0, steps));
    // Taken even when no step was made, so that a scrolling parent does not move at the last
    // slice.
    event->accept();
}

void SliceViewWidget::keyPressEvent(QKeyEvent *event)
{
    if (!m_hasVolume) {
        QWidget::keyPressEvent(event);
        return;
    }
    int dx = 0, dy = 0, slices = 0;
    switch (event->key()) {
    case Qt::Key_PageUp:
        slices = 1;
        break;
    case Qt::Key_PageDown:
        slices = -1;
        break;
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        // Rows count downwards from the picture's top, so up is the negative direction.
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    case Qt::Key_Escape:
        // Escape first removes the ruler. Without one it goes on to the base class, so a parent
        // can use it.
        if (m_rulerStart) {
            m_rulerStart.reset();
            m_rulerEnd.reset();
            update();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    moveCrosshair(sliceview::stepped(m_geometry, m_crosshair, dx, dy, slices));
}

void SliceViewWidget::leaveEvent(QEvent *)
{
    emit hovered(QString());
}
