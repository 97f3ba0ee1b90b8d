// The emulated camera and the camera module it films for: a command written to the shared
// module shows in the picture OpenCV captures within a few frames, as it does in the viewer
// while the panel is used. The test's state file comes from CAMERA_MODULE_STATE.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/picture_probe.h"
#include "tools/camera_module/shared_module.h"
#include "tools/video_device_emulator/frame_code_mat.h"

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr int kWidth = 960;
constexpr int kHeight = 720;
// Buffers the program holds filled before a command, plus the one being drawn.
constexpr int kFramesToShow = 5;
constexpr const char* kPowerOnStatus = "ZOOM 1.0X  FOCUS AUTO  WB AUTO  AE AUTO  MODE 0";

class EmulatedCameraShowsTheModule : public testing::Test {
  protected:
    // The module at power-on, whatever an earlier run left; once, since the emulator in this
    // process keeps the file it mapped first.
    static void SetUpTestSuite() {
        std::remove(EnvironmentValue(camera_module::kStateFileVariable).c_str());
    }

    void SetUp() override {
        const std::string path = EnvironmentValue(camera_module::kStateFileVariable);
        ASSERT_FALSE(path.empty()) << "the test needs a state file of its own";
        module_ = std::make_unique<camera_module::SharedModule>(path);
        ASSERT_TRUE(module_->IsShared()) << "the state file could not be shared";
        camera_.open(0, cv::CAP_ANY);
        ASSERT_TRUE(camera_.isOpened()) << "OpenCV did not open the emulated camera 0";
        camera_.set(cv::CAP_PROP_FRAME_WIDTH, kWidth);
        camera_.set(cv::CAP_PROP_FRAME_HEIGHT, kHeight);
    }

    void Send(std::initializer_list<Frame> frames) {
        for (const Frame& f : frames) {
            ASSERT_TRUE(module_->Apply(f.data(), f.size())) << "the module refused a frame";
        }
    }

    // Reads frames until one passes the check; the number of frames read, or 0 if none did.
    int FramesUntil(const std::function<bool(const cv::Mat&)>& check, cv::Mat* seen) {
        for (int read = 1; read <= kFramesToShow; ++read) {
            if (!camera_.read(*seen)) {
                return 0;
            }
            if (check(*seen)) {
                return read;
            }
        }
        return 0;
    }

    std::unique_ptr<camera_module::SharedModule> module_;
    cv::VideoCapture camera_;
};

bool StatusHas(const cv::Mat& picture, const char* part) {
    return picture_probe::StatusLineHas(picture, part);
}

bool GreyCardAt(const cv::Mat& picture, double x) {
    const cv::Scalar m = picture_probe::MeanAt(picture, x, 0.0, 15);
    return std::abs(m[0] - m[1]) < 8 && std::abs(m[2] - m[1]) < 8 && m[1] > 100 && m[1] < 170;
}

TEST_F(EmulatedCameraShowsTheModule, EachCommandShowsInThePictureWithinAFewFrames) {
    cv::Mat picture;
    ASSERT_GT(FramesUntil([](const cv::Mat& p) { return StatusHas(p, kPowerOnStatus); }, &picture),
              0)
        << "the status line does not show the module at power-on";
    const double cardX = (scene::kGreyCard.left + scene::kGreyCard.right) / 2;
    EXPECT_TRUE(GreyCardAt(picture, cardX)) << "the grey card is not on the left";

    Send({{0xF2, 0x30, 0x01}});
    EXPECT_GT(FramesUntil([](const cv::Mat& p) { return StatusHas(p, "  MIRROR"); }, &picture), 0)
        << "mirror did not reach the status line";
    EXPECT_TRUE(GreyCardAt(picture, -cardX)) << "the mirrored picture has no card on the right";

    Send({{0xF2, 0x30, 0x00}, {0xF2, 0x10, 0x01}, {0xF2, 0x11, 20}});
    EXPECT_GT(
        FramesUntil([](const cv::Mat& p) { return StatusHas(p, "WB MAN R20 B10"); }, &picture), 0)
        << "the manual red gain did not reach the status line";
    const cv::Scalar card = picture_probe::MeanAt(picture, cardX, 0.0, 15);
    EXPECT_GT(card[2], card[1] + 40) << "the grey card did not turn red";

    // Frozen: the chart holds while the frame code goes on.
    Send({{0xF2, 0x32, 0x01}});
    ASSERT_GT(FramesUntil([](const cv::Mat& p) { return StatusHas(p, "FREEZE"); }, &picture), 0);
    cv::Mat later;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(camera_.read(later));
    }
    std::uint32_t first = 0, last = 0;
    ASSERT_TRUE(frame_code::Decode(picture, &first) && frame_code::Decode(later, &last));
    // A loaded machine may drop a frame, which the code still counts.
    EXPECT_GE(last, first + 10) << "the frame code did not go on while frozen";
    const cv::Rect chart(0, kHeight / 8, kWidth, kHeight * 3 / 4);
    EXPECT_EQ(cv::norm(picture(chart), later(chart), cv::NORM_INF), 0)
        << "the frozen picture moved";
}

// A V4L2 control, set by another program on its own descriptor while the viewer streams,
// shows as the bus command does.
TEST_F(EmulatedCameraShowsTheModule, AControlSetThroughV4l2ShowsAsTheBusCommandDoes) {
    Send({{0xF2, 0x32, 0x00}, {0xF2, 0x30, 0x00}, {0xF2, 0x10, 0x00}});  // as at power-on
    const int control = open("/dev/video0", O_RDWR);
    ASSERT_GE(control, 0);
    v4l2_control mirror = {V4L2_CID_HFLIP, 1};
    ASSERT_EQ(ioctl(control, VIDIOC_S_CTRL, &mirror), 0) << "the mirror control was refused";
    close(control);
    cv::Mat picture;
    EXPECT_GT(FramesUntil([](const cv::Mat& p) { return StatusHas(p, "  MIRROR"); }, &picture), 0)
        << "the mirror set through V4L2 did not reach the status line";
    const double cardX = (scene::kGreyCard.left + scene::kGreyCard.right) / 2;
    EXPECT_TRUE(GreyCardAt(picture, -cardX)) << "the mirrored picture has no card on the right";
}

TEST_F(EmulatedCameraShowsTheModule, TheStatusLineCanBeTurnedOff) {
    camera_.release();
    ScopedEnvironment off("VIDEO_EMU_STATUS", "off");
    camera_.open(0, cv::CAP_ANY);
    ASSERT_TRUE(camera_.isOpened());
    camera_.set(cv::CAP_PROP_FRAME_WIDTH, kWidth);
    camera_.set(cv::CAP_PROP_FRAME_HEIGHT, kHeight);
    cv::Mat picture;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera_.read(picture));
        EXPECT_FALSE(StatusHas(picture, "ZOOM")) << "the status line is still drawn";
    }
}

}  // namespace
