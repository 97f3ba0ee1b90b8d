#include "display_check.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

WindowSystem ToolkitWindowSystem() {
    // QT_QPA_PLATFORM's first choice, without options, wins.
    const std::string requested = Environment("QT_QPA_PLATFORM");
    const std::string platform = requested.substr(0, requested.find_first_of(";:"));
    if (platform == "xcb") return WindowSystem::X11;
    if (platform.rfind("wayland", 0) == 0) return WindowSystem::Wayland;
    if (!platform.empty())
        return WindowSystem::Other;  // offscreen, vnc, eglfs and the like need no desktop
    // Otherwise Qt 5 takes X11, on a Wayland desktop through XWayland (the Raspberry Pi OS
    // desktop), unless only a Wayland session is there.
    if (Environment("DISPLAY").empty() && !Environment("WAYLAND_DISPLAY").empty() &&
        Environment("XDG_SESSION_TYPE") == "wayland")
        return WindowSystem::Wayland;
    return WindowSystem::X11;
}

std::string DisplayProblem() {
    const WindowSystem system = ToolkitWindowSystem();
    if (system == WindowSystem::Other) return "";

    const std::string xDisplay = Environment("DISPLAY");
    if (xDisplay.empty() && Environment("WAYLAND_DISPLAY").empty())
        return "no display for the camera window: neither DISPLAY nor WAYLAND_DISPLAY is set";
    if (system == WindowSystem::X11) {
        if (xDisplay.empty()) return "no X display for the camera window: DISPLAY is not set";
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return "cannot open X display \"" + xDisplay + "\" for the camera window";
        XCloseDisplay(display);
    }
    return "";
}
