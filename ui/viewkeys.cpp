#include "ui/viewkeys.h"

#include "renderer/viewsettings.h"
#include "renderer/volumerenderer.h"

#include <QKeyEvent>

namespace viewkeys {

const Row rows[9] = {
    {QT_TRANSLATE_NOOP("ViewKeys", "Left, Right"),
     QT_TRANSLATE_NOOP("ViewKeys", "Turn the view about its vertical axis")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Up, Down"),
     QT_TRANSLATE_NOOP("ViewKeys", "Turn the view about its horizontal axis")},
    {QT_TRANSLATE_NOOP("ViewKeys", "+, −"), QT_TRANSLATE_NOOP("ViewKeys", "Zoom in, out")},
    {"R", QT_TRANSLATE_NOOP("ViewKeys", "Reset the view (camera, light and zoom)")},
    {"1 … 6", QT_TRANSLATE_NOOP("ViewKeys", "View from the anterior, posterior, left, right, "
                                            "superior, inferior side")},
    {"Tab", QT_TRANSLATE_NOOP("ViewKeys", "Show or hide the controls")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Left drag"), QT_TRANSLATE_NOOP("ViewKeys", "Turn the view")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Right drag"), QT_TRANSLATE_NOOP("ViewKeys", "Move the light")},
    {QT_TRANSLATE_NOOP("ViewKeys", "Wheel"), QT_TRANSLATE_NOOP("ViewKeys", "Zoom")},
};

bool handle(const QKeyEvent &event, VolumeRenderer &r, const std::function<void()> &togglePanel)
{
    // Shift is part of "+" on many layouts; other modifiers make shortcuts.
    if (event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    auto turn = [&r](float x, float y) {
        r.noteInteraction(); // a held key turns in previews, like a drag
        r.setRotation(r.xRot() + x, r.yRot() + y);
    };
    auto zoom = [&r](float step) {
        r.noteInteraction();
        r.setDistance(r.distance() + step);
    };
    switch (event.key()) {
    case Qt::Key_Left:
        turn(0.0f, -turnDegrees);
        break;
    case Qt::Key_Right:
        turn(0.0f, turnDegrees);
        break;
    case Qt::Key_Up:
        turn(-turnDegrees, 0.0f);
        break;
    case Qt::Key_Down:
        turn(turnDegrees, 0.0f);
        break;
    case Qt::Key_Plus:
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
        showStandardView(r, StandardView(event.key() - Qt::Key_1));
        break;
    case Qt::Key_Tab:
        togglePanel();
        break;
    default:
        return false;
    }
    return true;
}

} // namespace viewkeys
