/*
 * Talks to the X server through XCB to find windows by title, ask them to close and tell whether a
 * window manager is running. Each public function opens a connection of its own and closes it
 * before returning, and gives 0 or false when there is no display to connect to. Titles are
 * matched by walking the window tree and asking for the title of each window found.
 */
#include "common/x11windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The 0 passed along (only_if_exists) lets the server create a name it does not know yet, so
// XCB_ATOM_NONE comes back only when the request itself failed.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// Tries the UTF-8 title first, then the older WM_NAME. A property that is unset or of another type
// arrives with length 0 and so falls through to the next. The limit of 1024 counts 4-byte units,
// so up to 4096 bytes are read.
QString windowTitle(xcb_connection_t *c, xcb_window_t window, xcb_atom_t utf8, xcb_atom_t netName)
{
    for (const auto &[property, type] :
         {std::pair{netName, utf8},
          std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
        if (!reply)
            continue;
        const int length = xcb_get_property_value_length(reply);
        const QString title =
            length > 0 ? QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                           length)
                       : QString();
        free(reply);
        if (!title.isEmpty())
            return title;
    }
    return QString();
}

// Lists each window before its own children. Going below the root's children matters because a
// window manager may put an application's window inside a frame window. One that vanishes during
// the walk yields no tree, and its branch ends there.
void collect(xcb_connection_t *c, xcb_window_t parent, std::vector<xcb_window_t> &out)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        out.push_back(children[i]);
        collect(c, children[i], out);
    }
    free(tree);
}

// Every window of the display titled exactly title.
std::vector<xcb_window_t> windowsTitled(xcb_connection_t *c, const QString &title)
{
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    std::vector<xcb_window_t> all, titled;
    collect(c, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, all);
    for (const xcb_window_t window : all) {
        if (windowTitle(c, window, utf8, netName) == title)
            titled.push_back(window);
    }
    return titled;
}

xcb_connection_t *connect()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c))
        return c;
    // xcb_connect returns an object even on failure, and that object must be disconnected to be
    // freed.
    xcb_disconnect(c);
    return nullptr;
}

} // namespace

unsigned long x11windows::find(const QString &title)
{
    xcb_connection_t *c = connect();
    if (!c)
        return 0;
    const std::vector<xcb_window_t> windows = windowsTitled(c, title);
    xcb_disconnect(c);
    // No window has the id 0, so it can stand for "not found". With several matches, the first in
    // tree order wins.
    return windows.empty() ? 0 : windows.front();
}

int x11windows::requestClose(const QString &title)
{
    xcb_connection_t *c = connect();
    if (!c)
        return 0;
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    int asked = 0;
    for (const xcb_window_t window : windowsTitled(c, title)) {
        // This is the close request a window manager sends: a WM_PROTOCOLS message with
        // WM_DELETE_WINDOW as its first 32-bit word and a time as its second. The application
        // decides what to do with it, so the count returned is of requests sent, not of windows
        // closed.
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client has selected.
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        ++asked;
    }
    // A round trip: the server has handled the requests before the connection goes.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return asked;
}

bool x11windows::windowManagerRunning()
{
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    // An EWMH window manager names its check window on the root window.
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, check,
                         XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    bool running = false;
    // A window id takes 4 bytes; a shorter value means that the property is not set.
    if (reply && xcb_get_property_value_length(reply) >= 4) {
        // The property outlives a manager that ended: its window must still be there.
        const xcb_window_t window =
            *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        running = attributes != nullptr;
        free(attributes);
    }
    free(reply);
    xcb_disconnect(c);
    return running;
}
