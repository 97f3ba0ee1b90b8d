/*
 * Works out which window system Qt would use here, from the environment, the Qt library loaded in
 * the process and real connection attempts, before a window exists. The public functions walk the
 * list from QtPlatforms and put its entries to PlatformProblem, where an empty string means
 * usable. Nothing is cached, so a later call probes again with the environment as it then stands.
 * That is how a QT_QPA_PLATFORM rewritten by FallBackToXWhereWaylandFails reaches the other two.
 */
#include "viewer/display_check.h"

#include <X11/Xlib.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An unset variable and one set to nothing come out alike, so callers need only test empty().
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Empty pieces are kept and there is at least one piece: "a;;b" gives "a", "" and "b".
// ToolkitWindowSystem relies on this when it calls front().
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        // On the last piece `end` is npos, and substr cuts the oversized count down to the rest of
        // the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Searching backwards from position 0 can match only at the start, so "wayland-egl" passes and
// "xwayland" does not.
bool IsWayland(const std::string& platform) { return platform.rfind("wayland", 0) == 0; }

// The platforms Qt 5 tries in turn: QT_QPA_PLATFORM's list (options after ':' dropped), or
// else Wayland first in a Wayland session, then X11.
std::vector<std::string> QtPlatforms() {
    const std::string requested = Environment("QT_QPA_PLATFORM");
    std::vector<std::string> platforms;
    if (!requested.empty()) {
        for (std::string entry : Split(requested, ';')) {
            // "XCB:opt" becomes "XCB" here and "xcb" below; later comparisons are exact, so the
            // lower-casing matters.
            entry = entry.substr(0, entry.find(':'));
            std::transform(entry.begin(), entry.end(), entry.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            platforms.push_back(entry);
        }
        return platforms;
    }
    if (Environment("XDG_SESSION_TYPE") == "wayland") {
        platforms.push_back("wayland");
    }
    platforms.push_back("xcb");
    return platforms;
}

// A non-zero return ends dl_iterate_phdr, so the first match is kept. `path` stays empty when no
// such library is loaded.
int FindQtCore(dl_phdr_info* info, size_t /*size*/, void* path) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libQt5Core.so") == nullptr) {
        return 0;
    }
    *static_cast<std::string*>(path) = info->dlpi_name;
    return 1;
}

// Where Qt looks for platform plugins: the folders named in the environment, its own
// (Debian's layout beside the library, or an install of Qt's own), the program's folder.
std::vector<std::string> PlatformPluginFolders() {
    std::vector<std::string> folders;
    const std::string pluginPath = Environment("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.empty()) {
        folders.push_back(pluginPath);
    }
    const std::string libraryPaths = Environment("QT_PLUGIN_PATH");
    if (!libraryPaths.empty()) {
        for (const std::string& folder : Split(libraryPaths, ':')) {
            if (!folder.empty()) {
                folders.push_back(folder + "/platforms");
            }
        }
    }
    std::string qtCore;
    dl_iterate_phdr(FindQtCore, &qtCore);
    if (!qtCore.empty()) {
        folders.push_back(Folder(qtCore) + "/qt5/plugins/platforms");
        folders.push_back(Folder(qtCore) + "/../plugins/platforms");
    }
    char program[4096];
    // readlink adds no terminator, so the string is built from the returned length. A failure
    // gives -1 and leaves this folder out.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        folders.push_back(Folder(std::string(program, length)) + "/platforms");
    }
    return folders;
}

bool HasWaylandPlugin(const std::string& platform) {
    // "wayland" becomes "/libqwayland-generic.so", while "wayland-egl" becomes
    // "/libqwayland-egl.so".
    const std::string file =
        "/libq" + (platform == "wayland" ? std::string("wayland-generic") : platform) + ".so";
    for (const std::string& folder : PlatformPluginFolders()) {
        if (access((folder + file).c_str(), R_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Whether a compositor accepts a connection where the Wayland client library would look.
bool WaylandCompositorAnswers(const std::string& name) {
    if (!Environment("WAYLAND_SOCKET").empty()) {
        return true;  // handed over already connected
    }
    std::string path = name;
    // An absolute name is used as it is; "wayland-0" is joined to the runtime folder, and without
    // that folder there is no path to try.
    if (name[0] != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            return false;
        }
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave one byte for its terminator, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return false;
    }
    // Only the outcome of connect counts; nothing is sent, and the socket is closed either way.
    const bool answered =
        connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(socketFd);
    return answered;
}

std::string XProblem() {
    const std::string xDisplay = Environment("DISPLAY");
    if (xDisplay.empty()) {
        return "DISPLAY is not set";
    }
    // With nullptr Xlib reads DISPLAY itself. The check above lets an unset variable be told apart
    // from a display that does not open.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return "X display \"" + xDisplay + "\" cannot be opened";
    }
    XCloseDisplay(display);
    return "";
}

// Why Qt's `platform` could not open a window here, or "" when it can. Platforms that need
// no desktop (offscreen, vnc, eglfs and the like) are taken as they come.
std::string PlatformProblem(const std::string& platform) {
    if (platform == "xcb") {
        return XProblem();
    }
    if (!IsWayland(platform)) {
        return "";
    }
    // The plugin comes first, so its absence is the reason given even when a compositor is
    // running.
    if (!HasWaylandPlugin(platform)) {
        return "Qt has no \"" + platform + "\" platform plugin";
    }
    std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty()) {
        name = "wayland-0";
    }
    if (!WaylandCompositorAnswers(name)) {
        return "Wayland display \"" + name + "\" cannot be reached";
    }
    return "";
}

WindowSystem SystemOf(const std::string& platform) {
    if (platform == "xcb") {
        return WindowSystem::X11;
    }
    if (IsWayland(platform)) {
        return WindowSystem::Wayland;
    }
    return WindowSystem::Other;
}

}  // namespace

WindowSystem ToolkitWindowSystem() {
    // Qt takes the first platform of its list that starts.
    const std::vector<std::string> platforms = QtPlatforms();
    for (const std::string& platform : platforms) {
        if (PlatformProblem(platform).empty()) {
            return SystemOf(platform);
        }
    }
    // When no platform is usable, the first choice stands as the answer.
    return SystemOf(platforms.front());
}

void FallBackToXWhereWaylandFails() {
    // Also where Qt would get to X by itself: it would first print that the plugin is missing.
    bool waylandFailed = false;
    for (const std::string& platform : QtPlatforms()) {
        if (PlatformProblem(platform).empty()) {
            // For the list wayland, xcb with only X usable, this sets xcb. With xcb listed first
            // and usable, nothing changes.
            if (platform == "xcb" && waylandFailed) {
                setenv("QT_QPA_PLATFORM", "xcb", 1);
            }
            return;
        }
        waylandFailed = waylandFailed || IsWayland(platform);
    }
    // Reached when no listed platform is usable, as when "wayland" alone was requested and fails;
    // X is then tried although it was not listed.
    if (waylandFailed && XProblem().empty()) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
}

std::string DisplayProblem() {
    std::vector<std::string> platforms = QtPlatforms();
    if (std::find(platforms.begin(), platforms.end(), "xcb") == platforms.end()) {
        platforms.push_back("xcb");  // where FallBackToXWhereWaylandFails would go
    }
    std::string reasons;
    for (const std::string& platform : platforms) {
        const std::string problem = PlatformProblem(platform);
        if (problem.empty()) {
            return "";
        }
        // Platforms can fail for the same reason, such as one unreachable Wayland display, and it
        // is then reported once.
        if (reasons.find(problem) == std::string::npos) {
            reasons += (reasons.empty() ? "" : " and ") + problem;
        }
    }
    // With both variables empty, this one sentence replaces the collected reasons.
    if (Environment("DISPLAY").empty() && Environment("WAYLAND_DISPLAY").empty()) {
        reasons = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    return "no display for the camera window: " + reasons;
}
