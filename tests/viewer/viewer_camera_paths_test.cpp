// Which way the installed viewer reaches the camera. The library behind it tries its back ends
// in its own order: where GStreamer's V4L2 plugin is installed it opens camera 0 through that
// plugin, else through its own V4L2 back end. Both must give the picture the viewer asks for,
// 960x720 at 25 frames a second, in order, and a snapshot that reads back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"
#include "tools/video_device_emulator/frame_code_mat.h"

namespace {

const char* const kViewer = "/usr/share/vezevizevovar/viewer/Orvix";
const char* const kWindowTitle = "Halvern Vision Engineering: Image viewer";
const char* const kSnapshotName = "snapshotTest3_120821.jpg";
const char* const kGStreamerV4l2Plugin = "libgstvideo4linux2.so";

// What the camera streamed last, as its log tells it: the format and interval of the
// descriptor that last started a stream.
struct Stream {
    std::string format;    // "BGR3 960x720"
    std::string interval;  // "1/25 s per frame"
};

// Format and interval are gathered for each descriptor, because the log may mix the calls of
// several. If fd 7 gets a format and an interval, then fd 8 a format, and fd 7 starts streaming,
// the result is that of fd 7. Without a successful STREAMON it is empty.
std::optional<Stream> LastStream(const std::string& log) {
    std::map<std::string, Stream> byDescriptor;
    std::optional<Stream> last;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto fdAt = line.find(" fd ");
        if (fdAt == std::string::npos) {
            continue;
        }
        // The number runs from behind " fd " to the next space. If the line ends first, find gives
        // npos and substr stops at the end of the line.
        const std::string fd = line.substr(fdAt + 4, line.find(' ', fdAt + 4) - fdAt - 4);
        Stream& stream = byDescriptor[fd];
        if (const auto gave = line.find("S_FMT: ok asked"); gave != std::string::npos) {
            // What the device gave is kept, not what was asked for, since a driver may adjust the
            // request.
            stream.format = line.substr(line.find("gave ") + 5);
        } else if (const auto parm = line.find("S_PARM: ok "); parm != std::string::npos) {
            stream.interval = line.substr(parm + 11);
        } else if (line.find("STREAMON: ok") != std::string::npos) {
            // A copy, so that later settings on the same descriptor do not alter what the stream
            // started with.
            last = stream;
        }
    }
    return last;
}

std::string Tail(const std::string& text) {
    const std::size_t keep = 2000;
    return text.size() > keep ? text.substr(text.size() - keep) : text;
}

// The kernel lists every file mapped into a process in its maps, so a plugin loaded at run time
// shows up there as well as a linked library. The answer holds for the moment of the call.
bool MapsLibrary(pid_t pid, const std::string& library) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

struct CameraPath {
    const char* name;
    bool gstreamerPlugins;  // false: GStreamer finds no plugins at all
    bool throughGStreamer;  // the way the viewer is expected to take
};

// GoogleTest finds this function through the namespace of CameraPath and prints the name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const CameraPath& path, std::ostream* out) { *out << path.name; }

class ViewerCameraPath : public ::testing::TestWithParam<CameraPath> {
  protected:
    // The checks are fatal because the test body uses viewer_ without looking at it again: when
    // SetUp fails this way, GoogleTest does not run the body.
    void SetUp() override {
        ASSERT_TRUE(xServer_.Running()) << "could not start an X server of the test's own (Xvfb)";
        const std::string emulator = EnvironmentValue("VV_VIDEO_EMULATOR");
        ASSERT_FALSE(emulator.empty()) << "VV_VIDEO_EMULATOR must name the emulated camera";
        work_ = scratch_.File("work");
        const std::string noPlugins = scratch_.File("no-plugins");
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(noPlugins.c_str(), 0755), 0);
        // The entries without a value are variables that could lead the viewer to another display
        // or back end, or change how the camera behaves, if the session running the test had them
        // set. LD_PRELOAD brings the emulated camera into the viewer's process. An empty directory
        // as the system plugin path leaves GStreamer with nothing to load.
        EnvironmentChanges environment{
            {"DISPLAY", xServer_.Name()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"LD_PRELOAD", emulator},
            {"OPENCV_VIDEOIO_PRIORITY_LIST", std::nullopt},
            {"VIDEO_EMU_FAULT", std::nullopt},
            {"VIDEO_EMU_PIXEL_FORMAT", std::nullopt},
            {"VIDEO_EMU_LOG", LogPath()},
            // A registry of the test's own, so that a cache of another run's plugins is not used.
            {"GST_REGISTRY", scratch_.File("gstreamer-registry.bin")},
            {"GST_PLUGIN_SYSTEM_PATH",
             GetParam().gstreamerPlugins ? std::nullopt : std::optional<std::string>(noPlugins)},
            {"GST_PLUGIN_PATH", std::nullopt},
        };
        viewer_ = std::make_unique<ChildProcess>(std::vector<std::string>{kViewer}, environment,
                                                 work_, scratch_.File("stdout"),
                                                 scratch_.File("stderr"));
        ASSERT_TRUE(viewer_->Started()) << "could not start " << kViewer;
    }

    std::string LogPath() const { return scratch_.File("camera.log"); }

    // The frame number of a snapshot newer than `after`, once Shift+S has written one.
    std::optional<std::uint32_t> Snapshot(std::optional<std::uint32_t> after) {
        // The viewer is started in work_, and its snapshot is looked for there under one fixed
        // name. A second snapshot thus has the same path as the first and is told apart by its
        // frame number.
        const std::string path = work_ + "/" + kSnapshotName;
        EXPECT_TRUE(Xdotool(xServer_.Name(), {"keydown", "shift", "key", "s"}));
        std::optional<std::uint32_t> found;
        WaitFor(
            [&] {
                // A file that is missing or cannot be read yet gives an empty picture, and the
                // next poll tries again.
                const cv::Mat picture = std::filesystem::exists(path)
                                            ? cv::imread(path, cv::IMREAD_COLOR)
                                            : cv::Mat();
                std::uint32_t number = 0;
                // With `after` at 120, a file that still holds frame 120 is the earlier snapshot
                // and is passed over; 121 or more is accepted.
                if (!picture.empty() && frame_code::Decode(picture, &number) &&
                    (!after || number > *after)) {
                    snapshotSize_ = picture.size();
                    found = number;
                }
                return found.has_value();
            },
            kPatience, std::chrono::milliseconds(50));
        // Shift is released whether or not a snapshot came, or it would still be held when the
        // test sends its next key, such as Escape.
        EXPECT_TRUE(Xdotool(xServer_.Name(), {"keyup", "shift"}));
        return found;
    }

    // Members are destroyed in reverse order, so the viewer's process object goes before the
    // directory it works in and the X server it draws on.
    PrivateXServer xServer_;
    ScratchDirectory scratch_;
    std::string work_;
    std::unique_ptr<ChildProcess> viewer_;
    cv::Size snapshotSize_;
};

TEST_P(ViewerCameraPath, GivesThePictureItAsksForInOrder) {
    const auto window =
        FocusWindow(xServer_.Name(), kWindowTitle, [this] { return viewer_->Running(); });
    ASSERT_TRUE(window) << "the viewer's window did not appear; its standard error:\n"
                        << ReadFile(scratch_.File("stderr"));
    // The comparison works both ways: the plugin must be mapped in the GStreamer case and must be
    // absent in the other.
    EXPECT_EQ(MapsLibrary(viewer_->Pid(), kGStreamerV4l2Plugin), GetParam().throughGStreamer)
        << "the viewer did not reach the camera the way expected";

    const auto first = Snapshot(std::nullopt);
    ASSERT_TRUE(first) << "Shift+S wrote no snapshot with a readable frame number";
    EXPECT_EQ(snapshotSize_, cv::Size(960, 720));
    const auto second = Snapshot(first);
    EXPECT_TRUE(second) << "a later snapshot never held a newer frame than " << *first
                        << "; the viewer is " << (viewer_->Running() ? "running" : "gone")
                        << "; the camera's log:\n"
                        << Tail(ReadFile(LogPath()));

    // The log is read after the snapshots, when a stream must have started.
    const std::optional<Stream> stream = LastStream(ReadFile(LogPath()));
    ASSERT_TRUE(stream) << "the camera's log shows no stream:\n" << ReadFile(LogPath());
    EXPECT_EQ(stream->format, "BGR3 960x720");
    EXPECT_EQ(stream->interval, "1/25 s per frame");

    ASSERT_TRUE(Xdotool(xServer_.Name(), {"key", "Escape"}));
    const auto status = viewer_->WaitForExit();
    ASSERT_TRUE(status) << "the viewer was still running after Esc";
    // The exit code has a meaning only if the process ended by itself, so WIFEXITED is asked
    // first; an end by a signal fails here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores. The first case needs GStreamer's V4L2 plugin installed on the machine.
INSTANTIATE_TEST_SUITE_P(Paths, ViewerCameraPath,
                         ::testing::Values(CameraPath{"GStreamer", true, true},
                                           CameraPath{"OwnV4l2", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
