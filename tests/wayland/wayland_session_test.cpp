// Both installed programs in a Wayland session like the Pi's desktop: a headless weston with
// Xwayland beside it. The panel runs as a Wayland client, played from inside by the operator
// module; the viewer it starts runs through Xwayland, on the emulated camera.
//
// The headless weston has no input seat, and its window manager hands the X input focus back
// to nobody as soon as a client takes it; so keys cannot reach the viewer's window through
// the focus. What reaches it: Shift held through XTest (the X server's keyboard state, which
// the viewer asks for the case of an 's') and the keys themselves sent to its window.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <thread>

#include "bus_log.h"
#include "frame_code_mat.h"
#include "viewer_harness.h"

namespace {

const char* const kPanel = "/usr/share/vezevizevovar/lenscontrol";
const char* const kViewerTitle = "Halvern Vision Engineering: Image viewer";
const char* const kSnapshotName = "snapshotTest3_120821.jpg";
const char* const kSocketName = "vv-wayland";
const std::vector<unsigned char> kZoomIn{0xf2, 0x00, 0x31};
constexpr unsigned kCameraModule = 30;

std::string Required(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
}

template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A running process, not one that has ended and waits to be reaped.
bool Alive(const std::string& pid) {
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// weston on its own socket in a runtime folder of its own; Xwayland comes with it.
class WaylandSession {
  public:
    explicit WaylandSession(const std::string& folder)
        : runtime_(folder + "/runtime"), log_(folder + "/weston.log") {
        if (mkdir(runtime_.c_str(), 0700) != 0) return;
        weston_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"weston", "--backend=headless-backend.so", "--xwayland",
                                     std::string("--socket=") + kSocketName, "--idle-time=0",
                                     "--log=" + log_},
            EnvironmentChanges{{"XDG_RUNTIME_DIR", runtime_},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"LD_PRELOAD", std::nullopt}},
            folder, folder + "/weston.out", folder + "/weston.out", true);
        // The X display appears in the log once the compositor has set it up.
        const std::regex listening("xserver listening on display (:[0-9]+)");
        WaitFor([&] {
            std::smatch found;
            const std::string log = ReadFile(log_);
            if (std::regex_search(log, found, listening)) xDisplay_ = found[1];
            return !xDisplay_.empty() || !weston_->Running();
        });
    }
    ~WaylandSession() {
        if (weston_) weston_->Stop();  // takes Xwayland and its own clients with it
    }
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    bool Running() const {
        return !xDisplay_.empty() && std::filesystem::exists(runtime_ + "/" + kSocketName);
    }
    const std::string& XDisplay() const { return xDisplay_; }
    const std::string& RuntimeFolder() const { return runtime_; }
    std::string Log() const { return ReadFile(log_); }

  private:
    std::string runtime_;
    std::string log_;
    std::unique_ptr<ChildProcess> weston_;
    std::string xDisplay_;
};

TEST(WaylandSession, ThePanelRunsOnWaylandAndTheViewerItStartsThroughXwayland) {
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.Path().empty()) << "could not make a scratch directory";
    const std::string i2cEmulator = Required("VV_I2C_EMULATOR");
    const std::string videoEmulator = Required("VV_VIDEO_EMULATOR");
    const std::string operatorModule = Required("VV_OPERATOR_MODULE");
    ASSERT_FALSE(i2cEmulator.empty() || videoEmulator.empty() || operatorModule.empty())
        << "VV_I2C_EMULATOR, VV_VIDEO_EMULATOR and VV_OPERATOR_MODULE must be set";

    // 1. The session.
    WaylandSession session(scratch.Path());
    ASSERT_TRUE(session.Running()) << "weston did not come up with Xwayland; its log:\n"
                                   << session.Log();
    const std::string x = session.XDisplay();

    // 2. The panel, as a Wayland client; the operator works it once the viewer is up and
    // closes it once the viewer has ended.
    const std::string work = scratch.Path() + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::string events = scratch.Path() + "/events";
    const std::string steps = scratch.Path() + "/steps";
    std::ofstream(events).flush();
    std::ofstream(steps)
        << "await viewer-window 1\nclick btn_zoom_in\nawait viewer-ended 1\nclose\n";
    auto note = [&](const char* event) { std::ofstream(events, std::ios::app) << event << "\n"; };
    BusLog bus;
    std::string preload = i2cEmulator + ":" + videoEmulator;
    if (const char* more = std::getenv("LD_PRELOAD")) preload += std::string(":") + more;
    ChildProcess panel({kPanel},
                       {{"XDG_RUNTIME_DIR", session.RuntimeFolder()},
                        {"WAYLAND_DISPLAY", std::string(kSocketName)},
                        {"DISPLAY", x},
                        {"XDG_SESSION_TYPE", std::string("wayland")},
                        {"GDK_BACKEND", std::string("wayland")},
                        {"QT_QPA_PLATFORM", std::nullopt},
                        {"LD_PRELOAD", preload},
                        {"OPENCV_VIDEOIO_PRIORITY_LIST", std::string("V4L2")},
                        {"GTK_MODULES", operatorModule},
                        {"VV_OPERATOR_STEPS", steps},
                        {"VV_EVENTS", events}},
                       work, scratch.Path() + "/panel.out", scratch.Path() + "/panel.err");
    ASSERT_TRUE(panel.Started()) << "could not start " << kPanel;
    auto account = [&] {
        return "\npanel's standard output:\n" + ReadFile(scratch.Path() + "/panel.out") +
               "panel's standard error:\n" + ReadFile(scratch.Path() + "/panel.err");
    };

    // 3. The viewer's window, on Xwayland.
    std::string window;
    ASSERT_TRUE(WaitFor([&] {
                    const auto found =
                        Xdotool(x, {"search", "--name", std::string("^") + kViewerTitle + "$"});
                    if (found && !found->empty()) window = found->substr(0, found->find('\n'));
                    return !window.empty() || !panel.Running();
                }) &&
                !window.empty())
        << "no viewer window appeared on Xwayland " << x << account();
    const auto pid = Xdotool(x, {"getwindowpid", window});
    ASSERT_TRUE(pid) << "the viewer's window names no process";
    const std::string viewerPid = pid->substr(0, pid->find('\n'));
    // The panel does not end its viewer; a test that stops half way must.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> endViewer(
        &viewerPid, [](const std::string* viewer) {
            if (Alive(*viewer)) kill(std::stoi(*viewer), SIGKILL);
        });
    note("viewer-window");

    // 4. A control of the panel reaches the camera module.
    auto zoomedIn = [&] {
        for (const BusTransfer& transfer : bus.Transfers())
            if (transfer.address == kCameraModule && transfer.bytes == kZoomIn) return true;
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return zoomedIn() || !panel.Running(); }) && zoomedIn())
        << "the click on zoom-in did not reach the bus" << account();

    // 5. Shift+S in the viewer writes a snapshot of a frame it read.
    const std::string snapshot = work + "/" + kSnapshotName;
    ASSERT_TRUE(Xdotool(x, {"keydown", "shift"}));
    ASSERT_TRUE(Xdotool(x, {"key", "--window", window, "s"}));
    std::uint32_t frame = 0;
    const bool saved = WaitFor([&] {
        const cv::Mat picture =
            std::filesystem::exists(snapshot) ? cv::imread(snapshot, cv::IMREAD_COLOR) : cv::Mat();
        return !picture.empty() && frame_code::Decode(picture, &frame);
    });
    Xdotool(x, {"keyup", "shift"});
    EXPECT_TRUE(saved) << "Shift+S wrote no snapshot with a readable frame number" << account();
    EXPECT_GT(frame, 0u) << "the snapshot holds no frame the viewer read";

    // 6. Esc ends the viewer; then the operator closes the panel.
    ASSERT_TRUE(Xdotool(x, {"key", "--window", window, "Escape"}));
    EXPECT_TRUE(WaitFor([&] { return !Alive(viewerPid); }))
        << "the viewer was still running after Esc" << account();
    note("viewer-ended");
    const auto status = panel.WaitForExit();
    ASSERT_TRUE(status) << "the panel did not close" << account();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the panel ended with " << DescribeStatus(*status) << account();
    const std::string console =
        ReadFile(scratch.Path() + "/panel.out") + ReadFile(scratch.Path() + "/panel.err");
    EXPECT_EQ(console.find(" Error !"), std::string::npos)
        << "a program reported an error" << account();
    EXPECT_EQ(console.find("qt.qpa"), std::string::npos)
        << "Qt complained about its platform" << account();
}

}  // namespace
