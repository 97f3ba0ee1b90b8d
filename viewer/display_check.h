#ifndef VV_VIEWER_DISPLAY_CHECK_H
#define VV_VIEWER_DISPLAY_CHECK_H

#include <string>

// Where the window toolkit (Qt) will put the viewer's window.
enum class WindowSystem { X11, Wayland, Other };
WindowSystem ToolkitWindowSystem();

// Why the toolkit would find no display to open the window on, or an empty string when it
// will find one. Asked before the first window call because the toolkit aborts the process
// there instead of reporting an error.
std::string DisplayProblem();

#endif
