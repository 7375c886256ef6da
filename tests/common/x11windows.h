#ifndef CALDRITH_X11WINDOWS_H
#define CALDRITH_X11WINDOWS_H

#include <QString>

// Talks to the X server of $DISPLAY as a window manager would, for tests of
// the real program: finds top-level windows by title and asks them to close.
namespace x11windows {

// Sends WM_DELETE_WINDOW to every window titled exactly title, as a click on
// a window's close button does. Returns how many windows were asked.
int requestClose(const QString &title);

// The first window titled exactly title, or 0.
unsigned long find(const QString &title);

// Whether an EWMH window manager runs on the display.
bool windowManagerRunning();

} // namespace x11windows

#endif
