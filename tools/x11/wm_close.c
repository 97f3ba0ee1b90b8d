/* Closes a window the way a window manager does: by sending it WM_DELETE_WINDOW, so the
 * program sees an ordinary close request (destroying the window under it would not be).
 *
 *   wm_close "<window title>"     exit 0 when a window of that title was asked to close
 */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

#include "tools/x11/window_manager.h"

static int CloseMatching(Display* display, Window window, const char* title) {
    int closed = 0;
    if (X11WindowHasTitle(display, window, title)) {
        X11AskWindowToClose(display, window);
        closed = 1;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            closed |= CloseMatching(display, children[i], title);
        }
        if (children) {
            XFree(children);
        }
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
