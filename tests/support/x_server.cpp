/*
 * Starts an X server for the tests and drives windows on it by running xdotool once per request.
 * The constructor blocks until the display number arrives through a pipe, and the name stays empty
 * if it does not. The window helpers build on one another: focusing looks a window up by title,
 * sets the focus and then reads back which window holds it.
 */
#include "x_server.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "wait.h"

namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

PrivateXServer::PrivateXServer() {
    int fds[2];
    // No O_CLOEXEC here: Xvfb is given the number of the write end and must inherit it across
    // exec.
    if (pipe2(fds, 0) != 0) {
        return;
    }
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        EnvironmentChanges{{"LD_PRELOAD", std::nullopt}}, "", "/dev/null", "/dev/null");
    // With this copy closed, a server that dies early shows up as end of file instead of using up
    // kPatience.
    close(fds[1]);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    WaitFor(
        [&] {
            // poll does the waiting, up to 100 ms a round, so WaitFor is given a step of zero.
            if (!xvfb_->Started() || poll(&ready, 1, 100) < 0) {
                return true;
            }
            if ((ready.revents & (POLLIN | POLLHUP)) == 0) {
                return false;
            }
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                return true;
            }
            number.append(buffer, static_cast<std::size_t>(n));
            return number.find('\n') != std::string::npos;
        },
        kPatience, std::chrono::milliseconds(0));
    close(fds[0]);
    // A number without its newline may be cut short and is not used; "7\n" becomes ":7".
    if (!number.empty() && number.back() == '\n') {
        name_ = ":" + number.substr(0, number.size() - 1);
    }
}

PrivateXServer::~PrivateXServer() {
    if (xvfb_) {
        xvfb_->Stop();
    }
}

std::optional<std::string> Xdotool(const std::string& display,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // xdotool complains on stderr about the focus of a server without a window manager.
    const ProgramRun run = RunProgram(argv, {{"DISPLAY", display}, {"LD_PRELOAD", std::nullopt}});
    if (run.exitStatus != 0) {
        return std::nullopt;
    }
    return run.output;
}

std::string DescribeDisplay(const std::string& display) {
    return RunProgram({VV_DESCRIBE_DISPLAY, display}, {{"LD_PRELOAD", std::nullopt}}).output;
}

std::optional<std::string> FindWindow(const std::string& display, const std::string& title) {
    const auto found = Xdotool(display, {"search", "--name", title});
    if (!found || found->empty()) {
        return std::nullopt;
    }
    return FirstLine(*found);
}

std::optional<pid_t> WindowPid(const std::string& display, const std::string& window) {
    const auto pid = Xdotool(display, {"getwindowpid", window});
    // atoi gives 0 for text that does not start with a number, so such output is turned down here
    // too.
    if (!pid || std::atoi(pid->c_str()) <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::atoi(pid->c_str()));
}

std::optional<std::string> FocusWindow(const std::string& display, const std::string& title,
                                       const std::function<bool()>& worthWaiting) {
    std::optional<std::string> focused;
    WaitFor(
        [&] {
            // Asked before each try, so the wait ends early, with nothing, once the caller gives
            // up.
            if (!worthWaiting()) {
                return true;
            }
            if (const auto window = FindWindow(display, title)) {
                Xdotool(display, {"windowfocus", *window});
                // A successful request does not prove the window took the focus, so it is read
                // back; on a mismatch the next round searches afresh.
                const auto focus = Xdotool(display, {"getwindowfocus"});
                if (focus && FirstLine(*focus) == *window) {
                    focused = window;
                }
            }
            return focused.has_value();
        },
        kWindowPatience, std::chrono::milliseconds(100));
    return focused;
}
