#ifndef VV_VIEWER_DISPLAY_CHECK_H
#define VV_VIEWER_DISPLAY_CHECK_H

#include <string>

// Where the window toolkit (Qt) will put the viewer's window.
enum class WindowSystem { X11, Wayland, Other };
WindowSystem ToolkitWindowSystem();

// Where Qt would try its Wayland platform first and fail there (no plugin, no compositor)
// while an X display opens, points Qt at X for this process. Called before DisplayProblem.
void FallBackToXWhereWaylandFails();

// Why the toolkit would find no display to open the window on, or an empty string when it
// will find one. Asked before the first window call because the toolkit aborts the process
// there instead of reporting an error.
std::string DisplayProblem();

#endif
