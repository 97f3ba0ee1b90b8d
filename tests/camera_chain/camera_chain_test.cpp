// The whole chain, one action per row: the operator works a control of the installed panel,
// the panel sends its frame over the emulated bus, the camera module takes it, the emulated
// camera shows it, and Shift+S in the viewer the panel started saves the picture. Each row
// judges the saved snapshot against the unchanged scene: snapshots taken before the action
// in the same row, or, for the stabilizer, the shake the scene has at that frame.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/picture_probe.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/x_server.h"
#include "tools/camera_module/module_state.h"
#include "tools/video_device_emulator/frame_code_mat.h"
#include "tools/video_device_emulator/picture.h"
#include "tools/video_device_emulator/scene.h"

namespace {

using picture_probe::MeanDifference;
using picture_probe::RingColour;
using namespace std::chrono_literals;

const char* const kPanel = "/usr/share/vezevizevovar/lenscontrol";
const char* const kViewerTitle = "^Halvern Vision Engineering: Image viewer$";
const char* const kSnapshotName = "snapshotTest3_120821.jpg";

// The emulated camera's picture is drawn for the viewer's size.
constexpr int kWidth = 960;
constexpr int kHeight = 720;

struct Snapshot {
    cv::Mat bgr;
    std::uint32_t frame = 0;
};

// The zoom factor the picture shows: the radius of a centre ring over its radius at the
// widest zoom. The red ring measures best while it is wholly in the picture, the green one
// from there to far in. A ring must sit about the centre, so that a red patch at the edge of
// the view is not taken for one, and be no smaller than at the widest zoom, so that the red
// dot at the very centre is not either.
std::optional<double> ZoomSeen(const cv::Mat& bgr) {
    const struct {
        RingColour colour;
        double outer;
        double upTo;
    } rings[] = {{RingColour::kRed, scene::kRedRingOuter, 2.2},
                 {RingColour::kGreen, scene::kGreenRingOuter, 13},
                 {RingColour::kBlue, scene::kBlueRingOuter, 1000}};
    for (const auto& r : rings) {
        const picture_probe::Ring ring = picture_probe::FindRing(bgr, r.colour);
        if (!ring.found || std::abs(ring.centreX - bgr.cols / 2.0) > 20 ||
            std::abs(ring.centreY - bgr.rows / 2.0) > 20) {
            continue;
        }
        const double factor = ring.radius / (r.outer * bgr.rows);
        if (factor >= 0.9 && factor <= r.upTo) {
            return factor;
        }
    }
    return std::nullopt;
}

// The rows the camera module shapes, well clear of the frame code above and the status
// line below, with room at the sides for laying two shaken pictures over each other.
cv::Rect ChartArea(const cv::Mat& bgr) { return cv::Rect(40, 50, bgr.cols - 80, bgr.rows - 120); }

// Whether the status line's letters differ: white on black, they survive JPEG whole, so a
// few pixels far apart mean another text. Its lowest rows suffice.
bool StatusLineDiffers(const cv::Mat& a, const cv::Mat& b) {
    const cv::Rect bottom(0, a.rows - 12, a.cols, 12);
    cv::Mat difference, grey;
    cv::absdiff(a(bottom), b(bottom), difference);
    cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(grey > 100) >= 10;
}

// How far `shot` is from `reference` once the shake between them is taken out: the pictures
// are laid over each other with their red rings' centres together.
double AlignedDifference(const cv::Mat& reference, const cv::Mat& shot) {
    const picture_probe::Ring a = picture_probe::FindRing(reference, RingColour::kRed);
    const picture_probe::Ring b = picture_probe::FindRing(shot, RingColour::kRed);
    const int dx = static_cast<int>(std::lround(b.centreX - a.centreX));
    const int dy = static_cast<int>(std::lround(b.centreY - a.centreY));
    if (!a.found || !b.found || std::abs(dx) > 40 || std::abs(dy) > 40) {
        return 255;
    }
    const cv::Rect area = ChartArea(shot);
    return MeanDifference(shot(area), reference(area - cv::Point(dx, dy)));
}

// Mean colour of the grey card, blue-green-red.
cv::Scalar GreyCard(const cv::Mat& bgr) {
    return picture_probe::MeanAt(bgr, (scene::kGreyCard.left + scene::kGreyCard.right) / 2,
                                 (scene::kGreyCard.top + scene::kGreyCard.bottom) / 2, 30);
}

class CameraChain;

// How a row judges what the chain did with its steps.
using Judge = std::function<void(CameraChain&)>;

struct Row {
    const char* name;
    const char* steps;  // the operator's steps once the test says "go"
    Judge judge;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CameraChain : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(xServer_.Running()) << "could not start an X server of the test's own (Xvfb)";
        ASSERT_FALSE(scratch_.Path().empty()) << "could not make a scratch directory";
        workDir_ = scratch_.File("work");
        ASSERT_EQ(mkdir(workDir_.c_str(), 0755), 0) << "could not make the working directory";
        const std::string shots = EnvironmentValue("VV_CHAIN_SHOTS");
        shots_ = (shots.empty() ? scratch_.Path() : shots) + "/" + GetParam().name;
        std::error_code ignored;
        std::filesystem::remove_all(shots_, ignored);
        std::filesystem::create_directories(shots_, ignored);
    }

    void TearDown() override {
        if (const auto pid = ViewerPid()) {
            kill(*pid, SIGKILL);
        }
    }

    std::string Path(const char* name) const { return scratch_.File(name); }

  public:
    // Starts the installed panel on both emulators, with a camera module of the row's own.
    // The operator waits for the test twice, each wait of its own length: until the viewer
    // shows the camera, then until the test says "go" for the row's steps; then it closes
    // the panel.
    void StartPanel(const std::string& steps) {
        std::ofstream(Path("steps")) << "await viewer 1\nawait go 1\n" << steps << "close\n";
        std::ofstream(Path("events")).flush();
        std::string preload =
            EnvironmentValue("VV_I2C_EMULATOR") + ":" + EnvironmentValue("VV_VIDEO_EMULATOR");
        if (!EnvironmentValue("LD_PRELOAD").empty()) {
            preload += ":" + EnvironmentValue("LD_PRELOAD");
        }
        const EnvironmentChanges environment{
            {"DISPLAY", xServer_.Name()},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"XDG_SESSION_TYPE", std::nullopt},
            {"LD_PRELOAD", preload},
            {"CAMERA_MODULE_STATE", Path("camera-module")},
            {"I2C_EMU_LOG", Path("bus.log")},
            {"GTK_MODULES", EnvironmentValue("VV_OPERATOR_MODULE")},
            {"VV_OPERATOR_STEPS", Path("steps")},
            {"VV_EVENTS", Path("events")},
        };
        panel_ = std::make_unique<ChildProcess>(std::vector<std::string>{kPanel}, environment,
                                                workDir_, Path("stdout"), Path("stderr"));
        ASSERT_TRUE(panel_->Started()) << "could not start " << kPanel;
    }

    // Lets the operator go on past its "await <word> 1".
    void Tell(const std::string& word) {
        std::ofstream(Path("events"), std::ios::app) << word << "\n";
    }

    std::optional<std::string> ViewerWindow() { return FindWindow(xServer_.Name(), kViewerTitle); }

    std::optional<pid_t> ViewerPid() {
        const auto window = ViewerWindow();
        return window ? WindowPid(xServer_.Name(), *window) : std::nullopt;
    }

    // Waits for the viewer the panel started and gives it the keyboard.
    bool FocusViewer() { return FocusWindow(xServer_.Name(), kViewerTitle).has_value(); }

    // Shift+S in the viewer, then the snapshot it saves: a frame newer than the last one seen.
    Snapshot Take() {
        Snapshot shot;
        if (!FocusViewer()) {
            ADD_FAILURE() << "the viewer's window is gone: " << Account();
            return shot;
        }
        const std::string path = workDir_ + "/" + kSnapshotName;
        Xdotool(xServer_.Name(), {"keydown", "shift", "key", "s"});
        WaitFor([&] {
            if (std::filesystem::exists(path)) {
                shot.bgr = cv::imread(path, cv::IMREAD_COLOR);
            }
            if (!shot.bgr.empty() && frame_code::Decode(shot.bgr, &shot.frame) &&
                (lastFrame_ == 0 || shot.frame > lastFrame_)) {
                return true;
            }
            shot.bgr.release();
            return false;
        });
        Xdotool(xServer_.Name(), {"keyup", "shift"});
        if (shot.bgr.empty()) {
            ADD_FAILURE() << "Shift+S saved no newer snapshot: " << Account();
            return shot;
        }
        EXPECT_EQ(shot.bgr.size(), cv::Size(kWidth, kHeight)) << "the snapshot has another size";
        lastFrame_ = shot.frame;
        return shot;
    }

    // Snapshots until the status line differs from the one in `before`, so that the picture
    // judged is one the module made after the action's frames; the judgement itself is the
    // chart's.
    Snapshot TakeAfterStatusChange(const Snapshot& before) {
        Snapshot shot;
        if (!before.bgr.empty() && WaitFor(
                                       [&] {
                                           shot = Take();
                                           return shot.bgr.empty() ||
                                                  StatusLineDiffers(before.bgr, shot.bgr);
                                       },
                                       kPatience, 0ms)) {
            return shot;
        }
        Keep("status-unchanged", shot);
        ADD_FAILURE() << "the status line never changed: " << Account();
        return {};
    }

    // The zoom the picture shows once it has stopped changing: two snapshots half a second
    // apart that agree, after it has moved from `from` at all.
    std::optional<double> SettledZoom(double from) {
        std::optional<double> previous, zoom;
        Snapshot shot;
        const bool settled = WaitFor(
            [&] {
                previous = zoom;
                shot = Take();
                zoom = shot.bgr.empty() ? std::nullopt : ZoomSeen(shot.bgr);
                return zoom && previous && *zoom > from * 1.1 &&
                       std::abs(*zoom / *previous - 1) < 0.02;
            },
            kPatience, 500ms);
        Keep(settled ? "settled" : "unsettled", shot);
        return settled ? zoom : std::nullopt;
    }

    // Ring centres of snapshots against the shake the scene has at the same frames, until
    // enough shake has been seen, then how much of it the pictures show (1: all of it): the
    // slope of the one against the other, each about its own mean.
    double ShareOfTheShake() {
        std::vector<cv::Point2d> seen, scene;
        const auto centred = [](std::vector<cv::Point2d> points) {
            cv::Point2d mean;
            for (const cv::Point2d& p : points) {
                mean += p / double(points.size());
            }
            for (cv::Point2d& p : points) {
                p -= mean;
            }
            return points;
        };
        double spread = 0;
        for (int n = 0; n < 40 && (n < 5 || spread < 150); ++n) {
            const Snapshot shot = Take();
            if (shot.bgr.empty()) {
                return 0;
            }
            const picture_probe::Ring ring = picture_probe::FindRing(shot.bgr, RingColour::kRed);
            if (!ring.found) {
                Keep("without-target", shot);
                ADD_FAILURE() << "the centre target is not in the snapshot";
                return 0;
            }
            int dx = 0, dy = 0;
            Picture::Shake(shot.frame, 0, shot.bgr.rows, &dx, &dy);
            seen.emplace_back(ring.centreX, ring.centreY);
            scene.emplace_back(dx, dy);
            spread = 0;
            for (const cv::Point2d& p : centred(scene)) {
                spread += p.dot(p);
            }
        }
        if (spread < 150) {
            ADD_FAILURE() << "the snapshots caught too little of the scene's shake";
            return 0;
        }
        const std::vector<cv::Point2d> s = centred(scene), m = centred(seen);
        double together = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            together += m[i].dot(s[i]);
        }
        return together / spread;
    }

    // Keeps a judged snapshot under the build folder, to be looked at.
    void Keep(const std::string& what, const Snapshot& shot) {
        if (!shot.bgr.empty()) {
            cv::imwrite(shots_ + "/" + what + ".jpg", shot.bgr);
        }
    }

    // The panel ends when the operator has closed it; the viewer outlives it and ends on Esc.
    void Finish() {
        const auto status = panel_->WaitForExit();
        ASSERT_TRUE(status) << "the panel did not close: " << Account();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the panel ended with " << DescribeStatus(*status) << ": " << Account();
        ASSERT_TRUE(FocusViewer()) << "the viewer did not outlive the panel: " << Account();
        Xdotool(xServer_.Name(), {"key", "Escape"});
        EXPECT_TRUE(WaitFor([this] { return !ViewerWindow(); }, kPatience, 50ms))
            << "Esc did not close the viewer";
    }

    // What the programs left behind, for a failure message.
    std::string Account() {
        return "\n--- panel and viewer, standard output:\n" + ReadFile(Path("stdout")) +
               "--- standard error:\n" + ReadFile(Path("stderr")) + "--- frames on the bus:\n" +
               ReadFile(Path("bus.log"));
    }

  private:
    PrivateXServer xServer_;
    ScratchDirectory scratch_;
    std::string workDir_;
    std::string shots_;
    std::unique_ptr<ChildProcess> panel_;
    std::uint32_t lastFrame_ = 0;
};

TEST_P(CameraChain, TheSnapshotShowsWhatThePanelDid) {
    const Row& row = GetParam();
    StartPanel(row.steps);
    ASSERT_TRUE(FocusViewer()) << "the panel's viewer never showed its window: " << Account();
    ASSERT_FALSE(Take().bgr.empty());
    Tell("viewer");
    row.judge(*this);
    if (HasFatalFailure()) {
        return;
    }
    Finish();
}

// Most rows: the snapshot before "go" against the first one the module made after the row's
// frames, both kept to be looked at.
Judge BeforeAndAfter(void (*compare)(const cv::Mat& before, const cv::Mat& after)) {
    return [compare](CameraChain& chain) {
        const Snapshot before = chain.Take();
        chain.Tell("go");
        const Snapshot after = chain.TakeAfterStatusChange(before);
        ASSERT_FALSE(before.bgr.empty() || after.bgr.empty());
        chain.Keep("before", before);
        chain.Keep("after", after);
        compare(before.bgr, after.bgr);
    };
}

// The zoom rows: the picture first shows the widest zoom the module starts at, then follows
// the row's frames.
Judge FromTheWidestZoom(void (*follow)(CameraChain& chain, double wide)) {
    return [follow](CameraChain& chain) {
        const Snapshot before = chain.Take();
        ASSERT_FALSE(before.bgr.empty());
        chain.Keep("before", before);
        const std::optional<double> wide = ZoomSeen(before.bgr);
        ASSERT_TRUE(wide) << "the centre target is not in the snapshot";
        EXPECT_NEAR(*wide, 1, 0.03) << "the module did not start at the widest zoom";
        chain.Tell("go");
        follow(chain, *wide);
    };
}

// Mirror and flip: the snapshot is the one before turned around, not the one before.
void ExpectTurned(const cv::Mat& before, const cv::Mat& after, int flipCode) {
    cv::Mat turned;
    cv::flip(before, turned, flipCode);
    const double fromTurned = AlignedDifference(turned, after);
    const double fromBefore = AlignedDifference(before, after);
    EXPECT_LT(fromTurned, 8) << "the snapshot is not the scene turned around";
    EXPECT_GT(fromBefore, 3 * fromTurned) << "the snapshot is still the scene as it was";
}

const Row kRows[] = {
    {"mirror", "tick chbtn_mirror_mode 1\n",
     BeforeAndAfter(
         [](const cv::Mat& before, const cv::Mat& after) { ExpectTurned(before, after, 1); })},

    {"flip", "tick chbtn_flip_mode 1\n",
     BeforeAndAfter(
         [](const cv::Mat& before, const cv::Mat& after) { ExpectTurned(before, after, 0); })},

    // Two snapshots a second apart hold the same picture while the frame code counts on; two
    // before the freeze, as far apart, differ (the ball rolls, the picture shakes).
    {"freeze", "tick chbtn_freeze 1\n",
     [](CameraChain& chain) {
         const Snapshot moving1 = chain.Take();
         std::this_thread::sleep_for(1s);
         const Snapshot moving2 = chain.Take();
         chain.Tell("go");
         const Snapshot held1 = chain.TakeAfterStatusChange(moving2);
         std::this_thread::sleep_for(1s);
         const Snapshot held2 = chain.Take();
         ASSERT_FALSE(moving1.bgr.empty() || moving2.bgr.empty() || held1.bgr.empty() ||
                      held2.bgr.empty());
         chain.Keep("before", moving1);
         chain.Keep("held-first", held1);
         chain.Keep("held-second", held2);
         EXPECT_GT(held2.frame, held1.frame + 5) << "the frame code did not move on";
         const cv::Rect area = ChartArea(held1.bgr);
         const double held = MeanDifference(held1.bgr(area), held2.bgr(area));
         const double moving = MeanDifference(moving1.bgr(area), moving2.bgr(area));
         EXPECT_LT(held, 1) << "the frozen picture changed";
         EXPECT_GT(moving, 3) << "the picture before the freeze stood still already";
     }},

    // The test lets the zoom run until the picture shows it, then stops it; the zoom then
    // holds, well short of the tele end, where a lost stop would have taken it.
    {"zoom_in_then_stop", "click btn_zoom_in\nawait stop 1\nclick btn_zoom_stop\n",
     FromTheWidestZoom([](CameraChain& chain, double wide) {
         std::optional<double> zoom;
         WaitFor(
             [&] {
                 const Snapshot shot = chain.Take();
                 zoom = shot.bgr.empty() ? std::nullopt : ZoomSeen(shot.bgr);
                 return shot.bgr.empty() || (zoom && *zoom > wide * 1.25);
             },
             kPatience, 0ms);
         chain.Tell("stop");
         ASSERT_TRUE(zoom && *zoom > wide * 1.25) << "the picture never zoomed in";
         const std::optional<double> stopped = chain.SettledZoom(wide);
         ASSERT_TRUE(stopped) << "the zoom never came to rest";
         std::this_thread::sleep_for(1s);
         const Snapshot later = chain.Take();
         ASSERT_FALSE(later.bgr.empty());
         chain.Keep("a-second-later", later);
         const std::optional<double> held = ZoomSeen(later.bgr);
         ASSERT_TRUE(held) << "the centre target is not in the snapshot";
         EXPECT_NEAR(*held, *stopped, *stopped * 0.02) << "the zoom did not hold after stop";
         EXPECT_GT(*held, wide * 1.25) << "the centre detail is no larger";
         EXPECT_LT(*held, camera_module::kZoomFactorAtTele / 3)
             << "the zoom ran on towards the tele end: the stop was lost";
     })},

    // Position 4660 of 16383 is about 2.6x.
    {"go_to_position",
     "choose comboboxtxt_zoom_mode 2\nslide scrb_zoom_pos 4660\nclick btn_go_to_pos\n",
     FromTheWidestZoom([](CameraChain& chain, double wide) {
         const std::optional<double> reached = chain.SettledZoom(wide);
         ASSERT_TRUE(reached) << "the zoom never moved and came to rest";
         const double expected = camera_module::ZoomFactor(4660);
         EXPECT_NEAR(*reached, expected, expected * 0.04)
             << "the picture's zoom is not the position's";
     })},

    {"manual_red_gain", "choose comboboxtxt_awb_mode 2\nslide scrb_man_red_gain 20\n",
     BeforeAndAfter([](const cv::Mat& before, const cv::Mat& after) {
         const cv::Scalar grey = GreyCard(before), red = GreyCard(after);
         EXPECT_NEAR(grey[2], grey[0], 8) << "the grey card was not grey to start with";
         EXPECT_GT(red[2] - grey[2], 40) << "the card's red did not go up";
         EXPECT_NEAR(red[1], grey[1], 8) << "the card's green moved";
         EXPECT_NEAR(red[0], grey[0], 8) << "the card's blue moved";
     })},

    {"manual_exposure_gain", "tick chbtn_man_gain 1\nslide scrb_man_gain 16\n",
     BeforeAndAfter([](const cv::Mat& before, const cv::Mat& after) {
         const cv::Scalar dim = GreyCard(before), bright = GreyCard(after);
         for (int channel = 0; channel < 3; ++channel) {
             EXPECT_GT(bright[channel] - dim[channel], 20)
                 << "channel " << channel << " of the grey card is no brighter";
         }
         EXPECT_NEAR(bright[2], bright[0], 8) << "the brighter card is no longer grey";
     })},

    // Level 0, the panel's first, takes away half of the shake.
    {"stabilizer", "tick chbtn_image_stabilizer_on 1\n",
     [](CameraChain& chain) {
         const Snapshot before = chain.Take();
         const double unsteady = chain.ShareOfTheShake();
         chain.Tell("go");
         chain.Keep("stabilized", chain.TakeAfterStatusChange(before));
         const double steadied = chain.ShareOfTheShake();
         EXPECT_NEAR(unsteady, 1, 0.2) << "the pictures do not shake as the scene does";
         EXPECT_LT(steadied, 0.75 * unsteady) << "the shake did not shrink";
     }},
};

INSTANTIATE_TEST_SUITE_P(Rows, CameraChain, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
