/*
 * Reads window titles and posts close requests through plain Xlib calls, keeping no state between
 * calls.
 */
#include "tools/x11/window_manager.h"

#include <X11/Xutil.h>
#include <string.h>

int X11WindowHasTitle(Display* display, Window window, const char* title) {
    XTextProperty property;
    int matches = 0;
    Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    if (XGetTextProperty(display, window, &property, utf8Name) && property.value) {
        matches = strcmp((const char*)property.value, title) == 0;
        XFree(property.value);
    }
    /* Also tried when the UTF-8 name exists but differs, so a match on either property counts. */
    if (!matches && XGetWMName(display, window, &property) && property.value) {
        matches = strcmp((const char*)property.value, title) == 0;
        XFree(property.value);
    }
    return matches;
}

void X11AskWindowToClose(Display* display, Window window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    /* With format 32, Xlib takes the data as longs, even where long has 64 bits. */
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    /* An empty event mask delivers the event to the client that created the window. */
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

int X11IgnoreErrors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    /* Xlib ignores this value; returning at all avoids the default handler's exit. */
    return 0;
}
