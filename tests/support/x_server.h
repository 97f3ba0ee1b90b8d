#ifndef VV_TESTS_SUPPORT_X_SERVER_H
#define VV_TESTS_SUPPORT_X_SERVER_H

// An X server of the test's own and xdotool against it, for the tests that run the programs'
// windows.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

// An Xvfb of the test's own. Keyboard state (a held Shift, Caps Lock) and input focus belong
// to the server, so tests that run side by side must not share one.
class PrivateXServer {
  public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    bool Running() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }  // ":N"

  private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::string name_;
};

// Runs xdotool against `display` and returns what it printed, or nothing if it failed.
std::optional<std::string> Xdotool(const std::string& display,
                                   const std::vector<std::string>& args);

// The first window whose name matches `title` (a regular expression, as xdotool takes it).
std::optional<std::string> FindWindow(const std::string& display, const std::string& title);

// The process that owns `window`, as the window says.
std::optional<pid_t> WindowPid(const std::string& display, const std::string& window);

// What `display` holds, for a failed wait to say what it did see: each top-level window with
// its map state, geometry, name and class, and the window with the keyboard focus.
std::string DescribeDisplay(const std::string& display);

// Waits for a window whose name matches `title` and gives it the keyboard; nothing if none
// took it within kWindowPatience or once `worthWaiting` says no more.
std::optional<std::string> FocusWindow(
    const std::string& display, const std::string& title,
    const std::function<bool()>& worthWaiting = [] { return true; });

#endif
