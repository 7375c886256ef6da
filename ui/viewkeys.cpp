/*
 * Turns key presses into camera changes on the renderer, and holds the table of keys and mouse
 * actions shown to the user. handle() first sorts out the modifiers, then treats the arrows, then
 * the single keys. Its result tells the caller whether the key was used. The table is plain data
 * that handle() does not read, so a changed key has to be changed in both.
 */
#include "ui/viewkeys.h"

#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"

#include <QKeyEvent>
#include <QVector3D>

#include <algorithm>

namespace viewkeys {

// R, 1 to 6 and Tab are in the View menu, which the list shows already.
const Row rows[14] = {
    {QT_TRANSLATE_NOOP("ViewKeys", "Left, Right"),
     QT_TRANSLATE_NOOP("ViewKeys", "Turn the view about the screen's vertical axis")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Up, Down"),
     QT_TRANSLATE_NOOP("ViewKeys", "Turn the view about the screen's horizontal axis")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Ctrl+arrows"), QT_TRANSLATE_NOOP("ViewKeys", "Move the view")},
    {QT_TRANSLATE_NOOP("ViewKeys", "+, −"), QT_TRANSLATE_NOOP("ViewKeys", "Zoom in, out")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Left drag"),
     QT_TRANSLATE_NOOP("ViewKeys", "Turn the view (about the axis across the drag)")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Middle drag, Shift+left drag"),
     QT_TRANSLATE_NOOP("ViewKeys", "Move the view")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Right drag"), QT_TRANSLATE_NOOP("ViewKeys", "Move the light")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Wheel"),
     QT_TRANSLATE_NOOP("ViewKeys", "Zoom towards the cursor")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Drag a crop handle"),
     QT_TRANSLATE_NOOP("ViewKeys", "Move that face of the crop box")},
    // The slice views handle their own input (SliceViewWidget).
    {QT_TRANSLATE_NOOP("ViewKeys", "Slice view: click, left drag"),
     QT_TRANSLATE_NOOP("ViewKeys", "Put the crosshair there")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Slice view: wheel, Page Up, Page Down"),
     QT_TRANSLATE_NOOP("ViewKeys", "Step one slice")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Slice view: arrows"),
     QT_TRANSLATE_NOOP("ViewKeys", "Move the crosshair one voxel")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Slice view: right drag"),
     QT_TRANSLATE_NOOP("ViewKeys", "Change the window (across: width, down: level)")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Slice view: Ctrl+drag"),
     QT_TRANSLATE_NOOP("ViewKeys", "Measure a distance (Esc removes it)")},
};

bool handle(const QKeyEvent &event, VolumeRenderer &r, const std::function<void()> &togglePanel)
{
    // The keypad flag says where a key sits, not that a modifier is held, so digits and signs on
    // the numeric pad work like the others. Shift is dropped as well, so Shift+arrow turns just as
    // the arrow alone does.
    const Qt::KeyboardModifiers modifiers =
        event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool arrow = event.key() == Qt::Key_Left || event.key() == Qt::Key_Right ||
                       event.key() == Qt::Key_Up || event.key() == Qt::Key_Down;
    // Shift is part of "+" on many layouts; Ctrl moves with the arrows;
    // other modifiers make shortcuts.
    if (modifiers != Qt::NoModifier && !(arrow && modifiers == Qt::ControlModifier))
        return false;
    if (arrow) {
        r.noteInteraction(); // a held key turns in previews, like a drag
        // One event carries one key, so at most one of dx and dy is not zero. That lets the turn
        // below use their sum as its sign: Left gives -1 + 0, a turn by -5 degrees about the
        // vertical axis.
        const int dx = event.key() == Qt::Key_Left ? -1 : event.key() == Qt::Key_Right ? 1 : 0;
        const int dy = event.key() == Qt::Key_Up ? -1 : event.key() == Qt::Key_Down ? 1 : 0;
        if (modifiers == Qt::ControlModifier) {
            // The move is passed on as a drag starting at the middle of the picture. In a viewport
            // of 800 by 600 the step is 0.05 × 600 = 30 pixels, the same in both directions.
            const QPointF centre(r.viewportWidth() / 2.0, r.viewportHeight() / 2.0);
            const double step = panFraction * std::min(r.viewportWidth(), r.viewportHeight());
            r.panBy(centre, centre + QPointF(dx * step, dy * step));
        } else {
            // Right turns the front to the right, down turns it down.
            r.turnAboutView(dx != 0 ? QVector3D(0.0f, 1.0f, 0.0f) : QVector3D(1.0f, 0.0f, 0.0f),
                            float(dx + dy) * turnDegrees);
        }
        return true;
    }
    // The step is added to the camera's distance, so a negative one zooms in.
    auto zoom = [&r](float step) {
        r.noteInteraction();
        r.setDistance(r.distance() + step);
    };
    switch (event.key()) {
    case Qt::Key_Plus:
    // On many layouts "=" is the "+" key without Shift, so zooming in works either way.
    case Qt::Key_Equal:
        zoom(-zoomStep);
        break;
    case Qt::Key_Minus:
        zoom(zoomStep);
        break;
    case Qt::Key_R:
        resetView(r);
        break;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
    case Qt::Key_6:
        // Relies on the key codes of the digits being consecutive and on StandardView counting
        // from 0 in the order of the keys: 3 gives the value 2.
        showStandardView(r, StandardView(event.key() - Qt::Key_1));
        break;
    case Qt::Key_Tab:
        togglePanel();
        break;
    default:
        // Not used here, so the caller can pass the key on.
        return false;
    }
    return true;
}

} // namespace viewkeys
