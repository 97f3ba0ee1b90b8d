/* Closes a window the way a window manager does: by sending it WM_DELETE_WINDOW, so the
 * program sees an ordinary close request (destroying the window under it would not be).
 *
 *   wm_close "<window title>"     exit 0 when a window of that title was asked to close
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

static int TitleMatches(Display* display, Window window, const char* title) {
    XTextProperty property;
    int matches = 0;
    Atom utf8Name = XInternAtom(display, "_NET_WM_NAME", False);
    if (XGetTextProperty(display, window, &property, utf8Name) && property.value) {
        matches = strcmp((const char*)property.value, title) == 0;
        XFree(property.value);
    }
    if (!matches && XGetWMName(display, window, &property) && property.value) {
        matches = strcmp((const char*)property.value, title) == 0;
        XFree(property.value);
    }
    return matches;
}

static int CloseMatching(Display* display, Window window, const char* title) {
    int closed = 0;
    if (TitleMatches(display, window, title)) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        closed = 1;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            closed |= CloseMatching(display, children[i], title);
        }
        if (children) XFree(children);
    }
    return closed;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, " usage: wm_close \"<window title>\"\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, " wm_close: cannot open the X display\n");
        return 2;
    }
    int closed = CloseMatching(display, DefaultRootWindow(display), argv[1]);
    XSync(display, False);
    XCloseDisplay(display);
    if (!closed) {
        fprintf(stderr, " wm_close: no window titled \"%s\"\n", argv[1]);
    }
    return closed ? 0 : 1;
}
