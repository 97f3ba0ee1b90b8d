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
#include <thread>

#include "bus_log.h"
#include "environment.h"
#include "files.h"
#include "frame_code_mat.h"
#include "process.h"
#include "wait.h"
#include "x_server.h"

namespace {

const char* const kPanel = "/usr/share/vezevizevovar/lenscontrol";
const char* const kViewerTitle = "Halvern Vision Engineering: Image viewer";
const char* const kSnapshotName = "snapshotTest3_120821.jpg";
const char* const kSocketName = "vv-wayland";
const std::vector<unsigned char> kZoomIn{0xf2, 0x00, 0x31};
constexpr unsigned kCameraModule = 30;

// Longer than the other tests wait: the sanitizer build of the viewer on a busy machine takes
// its time to come up through Xwayland.
constexpr std::chrono::seconds kSessionPatience{90};

template <typename Condition>
bool WaitInSession(Condition condition) {
    return WaitFor(condition, kSessionPatience, std::chrono::milliseconds(50));
}

// A running process, not one that has ended and waits to be reaped.
bool Alive(const std::string& pid) {
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// Whether `pid` has started a process of its own (the panel: the shell that runs the viewer).
bool HasChild(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        if (!ReadFile(task.path().string() + "/children").empty()) {
            return true;
        }
    }
    return false;
}

// Ends every process whose environment holds `entry`: what the test started, however far
// it got, the viewer included (the panel keeps no handle on it).
class EndProcessesWith {
  public:
    explicit EndProcessesWith(std::string entry) : entry_(std::move(entry)) {}
    ~EndProcessesWith() {
        std::error_code error;
        for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = process.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const std::string environment = ReadFile(process.path().string() + "/environ");
            if (environment.find(entry_ + '\0') != std::string::npos) {
                kill(std::stoi(name), SIGKILL);
            }
        }
    }
    EndProcessesWith(const EndProcessesWith&) = delete;
    EndProcessesWith& operator=(const EndProcessesWith&) = delete;

  private:
    std::string entry_;
};

// weston on its own socket in a runtime folder of its own; Xwayland comes with it.
class WaylandSession {
  public:
    explicit WaylandSession(const std::string& folder)
        : runtime_(folder + "/runtime"), log_(folder + "/weston.log") {
        if (mkdir(runtime_.c_str(), 0700) != 0) {
            return;
        }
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
        const std::string listening = "xserver listening on display ";
        WaitInSession([&] {
            const std::string log = ReadFile(log_);
            const auto at = log.find(listening);
            if (at != std::string::npos) {
                const auto start = at + listening.size();
                xDisplay_ = log.substr(start, log.find_first_of(" \n", start) - start);
            }
            return !xDisplay_.empty() || !weston_->Running();
        });
    }
    ~WaylandSession() {
        if (weston_) {
            weston_->Stop();  // takes Xwayland and its own clients with it
        }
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
    const std::string i2cEmulator = EnvironmentValue("VV_I2C_EMULATOR");
    const std::string videoEmulator = EnvironmentValue("VV_VIDEO_EMULATOR");
    const std::string operatorModule = EnvironmentValue("VV_OPERATOR_MODULE");
    ASSERT_FALSE(i2cEmulator.empty() || videoEmulator.empty() || operatorModule.empty())
        << "VV_I2C_EMULATOR, VV_VIDEO_EMULATOR and VV_OPERATOR_MODULE must be set";

    // 1. The session.
    WaylandSession session(scratch.Path());
    ASSERT_TRUE(session.Running()) << "weston did not come up with Xwayland; its log:\n"
                                   << session.Log();
    const std::string x = session.XDisplay();

    // 2. The panel, as a Wayland client, played by the operator: once it has started the
    // viewer, a click that must reach the camera module, then the window closed. The viewer
    // outlives the panel.
    const std::string work = scratch.File("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::string events = scratch.File("events");
    const std::string steps = scratch.File("steps");
    std::ofstream(events).flush();
    std::ofstream(steps) << "await viewer-started 1\nclick btn_zoom_in\nclose\n";
    BusLog bus;
    std::string preload = i2cEmulator + ":" + videoEmulator;
    if (!EnvironmentValue("LD_PRELOAD").empty()) {
        preload += ":" + EnvironmentValue("LD_PRELOAD");
    }
    const std::string out = scratch.File("console.out");
    const std::string err = scratch.File("console.err");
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
                       work, out, err);
    ASSERT_TRUE(panel.Started()) << "could not start " << kPanel;
    const EndProcessesWith endLeftovers("VV_EVENTS=" + events);
    // Both programs write here: the viewer inherits the panel's console.
    auto console = [&] {
        return "\nstandard output:\n" + ReadFile(out) + "standard error:\n" + ReadFile(err);
    };
    ASSERT_TRUE(WaitInSession([&] { return HasChild(panel.Pid()) || !panel.Running(); }) &&
                panel.Running())
        << "the panel started no viewer" << console();
    std::ofstream(events, std::ios::app) << "viewer-started\n";

    const auto status = panel.WaitForExit();
    ASSERT_TRUE(status) << "the panel did not close" << console();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the panel ended with " << DescribeStatus(*status) << console();
    bool zoomedIn = false;
    for (const BusTransfer& transfer : bus.Transfers()) {
        zoomedIn = zoomedIn || (transfer.address == kCameraModule && transfer.bytes == kZoomIn);
    }
    EXPECT_TRUE(zoomedIn) << "the click on zoom-in did not reach the bus";

    // 3. The viewer's window, on Xwayland.
    std::string window;
    EXPECT_TRUE(WaitInSession([&] {
        window = FindWindow(x, std::string("^") + kViewerTitle + "$").value_or("");
        return !window.empty();
    })) << "no viewer window appeared on Xwayland "
        << x << console() << DescribeDisplay(x);
    ASSERT_FALSE(window.empty());
    const auto pid = WindowPid(x, window);
    ASSERT_TRUE(pid) << "the viewer's window names no process";
    const std::string viewerPid = std::to_string(*pid);

    // 4. Shift+S in the viewer writes a snapshot of a frame it read. A key sent before the
    // window takes events is lost, so it is sent again until the snapshot is there.
    const std::string snapshot = work + "/" + kSnapshotName;
    ASSERT_TRUE(Xdotool(x, {"keydown", "shift"}));
    std::uint32_t frame = 0;
    const bool saved = WaitInSession([&] {
        Xdotool(x, {"key", "--window", window, "s"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const cv::Mat picture =
            std::filesystem::exists(snapshot) ? cv::imread(snapshot, cv::IMREAD_COLOR) : cv::Mat();
        return !picture.empty() && frame_code::Decode(picture, &frame);
    });
    Xdotool(x, {"keyup", "shift"});
    EXPECT_TRUE(saved) << "Shift+S wrote no snapshot with a readable frame number" << console();
    EXPECT_GT(frame, 0u) << "the snapshot holds no frame the viewer read";

    // 5. Esc ends the viewer.
    EXPECT_TRUE(WaitInSession([&] {
        Xdotool(x, {"key", "--window", window, "Escape"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return !Alive(viewerPid);
    })) << "the viewer was still running after Esc"
        << console();
    const std::string everything = ReadFile(out) + ReadFile(err);
    EXPECT_EQ(everything.find(" Error !"), std::string::npos)
        << "a program reported an error" << console();
    EXPECT_EQ(everything.find("qt.qpa"), std::string::npos)
        << "Qt complained about its platform" << console();
}

}  // namespace
