/*
 * Detects changes on an X screen by hashing all its pixels and counting how often the hash differs
 * from the one before. The constructor opens the connection and the destructor closes it.
 * WaitForNewPictures returns false if it could not be opened, before Fingerprint needs it.
 */
#include "screen_watcher.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <string_view>

#include "wait.h"

ScreenWatcher::ScreenWatcher(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
}

ScreenWatcher::~ScreenWatcher() {
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

std::size_t ScreenWatcher::Fingerprint() {
    auto* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    XImage* image =
        XGetImage(display, RootWindow(display, screen), 0, 0,
                  static_cast<unsigned>(DisplayWidth(display, screen)),
                  static_cast<unsigned>(DisplayHeight(display, screen)), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    const std::size_t fingerprint = std::hash<std::string_view>{}(std::string_view(
        image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height));
    XDestroyImage(image);
    return fingerprint;
}

bool ScreenWatcher::WaitForNewPictures(int count) {
    if (display_ == nullptr) {
        return false;
    }
    std::size_t last = Fingerprint();
    // Two changes between polls count as one, and so does a return to an earlier picture, since
    // only the last hash is kept.
    return WaitFor([&] {
        const std::size_t now = Fingerprint();
        if (now != last) {
            last = now;
            --count;
        }
        return count <= 0;
    });
}
