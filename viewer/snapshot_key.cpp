#include "viewer/snapshot_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "viewer/display_check.h"

namespace {

constexpr int kUpperS = 83;
constexpr int kLowerS = 115;

}  // namespace

// The Qt back end of highgui reports every letter in lower case (Shift arrives as a key of
// its own), so for an 's' the X server is asked whether the keyboard gives upper case right
// now: Shift held or Caps Lock on, not both. The state is the one when the key is handled,
// a pass after the press at most; a Shift let go before then reads as lower case.
// Every 's' counts where there is nothing to ask: a window not on X11 (native Wayland, where
// XWayland does not see the keys), no X display that opens, or one without the keyboard
// extension. A snapshot key that never works would be worse.
bool IsSnapshotKey(int key) {
    if (key == kUpperS) {
        return true;
    }
    if (key != kLowerS) {
        return false;
    }
    if (ToolkitWindowSystem() != WindowSystem::X11) {
        return true;
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return true;
    }
    XkbStateRec state{};
    const bool known = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
    XCloseDisplay(display);
    if (!known) {
        return true;
    }
    const bool shift = (state.mods & ShiftMask) != 0;
    const bool capsLock = (state.mods & LockMask) != 0;
    return shift != capsLock;
}
