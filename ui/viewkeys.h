#ifndef CALDRITH_VIEWKEYS_H
#define CALDRITH_VIEWKEYS_H

#include <functional>

class QKeyEvent;
class VolumeRenderer;

// Keys that act on the picture while it has the keyboard focus (elsewhere
// they belong to the focused control: arrows move sliders, digits go into
// spin boxes).
namespace viewkeys {

constexpr float turnDegrees = 5.0f;
constexpr float zoomStep = 0.25f;
// Ctrl+arrow moves the view by this part of the picture's shorter side.
constexpr double panFraction = 0.05;

// What a key or a mouse action on the picture does, as the shortcut list
// shows it (untranslated; translate in the "ViewKeys" context).
struct Row
{
    const char *keys;
    const char *what;
};
extern const Row rows[14];

// Turns, moves, zooms, resets or shows a standard view for the key; Tab calls
// togglePanel. False when the key (with its modifiers) is none of these.
bool handle(const QKeyEvent &event, VolumeRenderer &renderer,
            const std::function<void()> &togglePanel);

} // namespace viewkeys

#endif
