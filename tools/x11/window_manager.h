#ifndef VV_TOOLS_X11_WINDOW_MANAGER_H
#define VV_TOOLS_X11_WINDOW_MANAGER_H

/* What the tests and benchmarks need of a window manager, on a server that has none. */
#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the window's title is exactly `title`: the UTF-8 name toolkits set, else the
 * older WM_NAME. */
int X11WindowHasTitle(Display* display, Window window, const char* title);

/* Asks the window to close with WM_DELETE_WINDOW, as a window manager does, so the program
 * sees an ordinary close request rather than its window destroyed under it. */
void X11AskWindowToClose(Display* display, Window window);

/* An error handler for clients that look at other programs' windows, which can vanish
 * between an event and the next question about them. */
int X11IgnoreErrors(Display* display, XErrorEvent* error);

#ifdef __cplusplus
}
#endif

#endif
