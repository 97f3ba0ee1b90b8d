// The emulated camera as the viewer meets it: OpenCV's own V4L2 back end, unmodified, driving
// the preloaded emulator through real system calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tools/video_device_emulator/frame_code_mat.h"
#include "tests/support/process.h"

namespace {

constexpr double kViewerFps = 25;
constexpr int kViewerWidth = 960;
constexpr int kViewerHeight = 720;
// A reader that falls three buffers behind loses frames, as it would on a real camera. At this
// rate that takes a stall of over half a second, which not even a loaded test machine has.
constexpr double kGaplessFps = 5;
constexpr int kFramesInARun = 25;
constexpr const char* kUnplugAfter = "10";
constexpr int kUnplugAfterFrames = 10;
constexpr int kReadsBeforeGivingUp = 100;

// Camera 0 with the viewer's three requests, in the viewer's order.
void OpenLikeTheViewer(cv::VideoCapture& camera, double fps = kViewerFps) {
    camera.open(0, cv::CAP_ANY);
    if (!camera.isOpened()) {
        return;
    }
    camera.set(cv::CAP_PROP_FPS, fps);
    camera.set(cv::CAP_PROP_FRAME_WIDTH, kViewerWidth);
    camera.set(cv::CAP_PROP_FRAME_HEIGHT, kViewerHeight);
}

// The numbers of the next frames, up to the first that cannot be read or decoded.
std::vector<std::uint32_t> ReadFrameNumbers(cv::VideoCapture& camera, int count) {
    std::vector<std::uint32_t> numbers;
    cv::Mat frame;
    std::uint32_t number = 0;
    while (static_cast<int>(numbers.size()) < count && camera.read(frame) &&
           frame_code::Decode(frame, &number)) {
        numbers.push_back(number);
    }
    return numbers;
}

// Mappings of the emulator's buffer memory still present in this process.
int BufferMappingCount() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("memfd:video_device_emulator") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(EmulatedCameraThroughOpenCv, OpensAndDeliversFramesAtTheSizeAndRateTheViewerAsksFor) {
    cv::VideoCapture camera;
    OpenLikeTheViewer(camera);
    ASSERT_TRUE(camera.isOpened()) << "OpenCV did not open the emulated camera 0";

    cv::Mat frame;
    ASSERT_TRUE(camera.read(frame)) << "the first frame could not be read";
    EXPECT_EQ(frame.cols, kViewerWidth) << "the frame is not as wide as the viewer asked";
    EXPECT_EQ(frame.rows, kViewerHeight) << "the frame is not as high as the viewer asked";
    EXPECT_EQ(frame.type(), CV_8UC3) << "OpenCV did not deliver a BGR picture";
    EXPECT_EQ(camera.get(cv::CAP_PROP_FPS), kViewerFps) << "the camera did not take the rate";
}

TEST(EmulatedCameraThroughOpenCv, NumbersConsecutiveFramesWithoutGapsInEveryPixelFormat) {
    std::vector<std::vector<std::uint32_t>> runs;
    for (const char* pixelFormat : {"YUYV", "BGR24", "MJPEG"}) {
        SCOPED_TRACE(pixelFormat);
        ScopedEnvironment format("VIDEO_EMU_PIXEL_FORMAT", pixelFormat);
        cv::VideoCapture camera;
        OpenLikeTheViewer(camera, kGaplessFps);
        ASSERT_TRUE(camera.isOpened()) << "OpenCV did not open the emulated camera 0";

        const std::vector<std::uint32_t> numbers = ReadFrameNumbers(camera, kFramesInARun);
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFramesInARun))
            << "frame " << numbers.size() << " could not be read or carried no frame code";
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1)
                << "frame " << numbers[i - 1] << " was followed by frame " << numbers[i];
        }
        runs.push_back(numbers);
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i], runs[0]) << "pixel format " << i << " delivered other frame numbers";
    }
}

TEST(EmulatedCameraThroughOpenCv, ReleaseLeavesNoDescriptorOrBufferMappingBehind) {
    // A first round lets OpenCV settle whatever it keeps for the whole process.
    for (int round = 0; round < 2; ++round) {
        const int descriptorsBefore = OpenDescriptorCount();
        {
            cv::VideoCapture camera;
            OpenLikeTheViewer(camera);
            ASSERT_TRUE(camera.isOpened()) << "OpenCV did not open the emulated camera 0";
            cv::Mat frame;
            ASSERT_TRUE(camera.read(frame)) << "the first frame could not be read";
            camera.release();
        }
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore)
            << "descriptors were left open after release (round " << round << ")";
        EXPECT_EQ(BufferMappingCount(), 0)
            << "buffer memory is still mapped after release (round " << round << ")";
    }
}

TEST(EmulatedCameraFaults, AMissingDeviceLeavesTheCaptureClosed) {
    ScopedEnvironment fault("VIDEO_EMU_FAULT", "nodev");
    // V4L2 alone: without any camera OpenCV would go on to probe FireWire and gPhoto2, whose
    // libraries leak what they allocate for the search.
    cv::VideoCapture camera(0, cv::CAP_V4L2);
    EXPECT_FALSE(camera.isOpened()) << "a camera that does not exist was opened";
}

TEST(EmulatedCameraFaults, AnUnpluggedCameraFailsTheReadAfterTheFramesItHadSent) {
    ScopedEnvironment fault(
        {{"VIDEO_EMU_FAULT", "unplug"}, {"VIDEO_EMU_UNPLUG_AFTER", kUnplugAfter}});
    cv::VideoCapture camera;
    OpenLikeTheViewer(camera);
    ASSERT_TRUE(camera.isOpened()) << "OpenCV did not open the emulated camera 0";

    cv::Mat frame;
    int reads = 0;
    while (reads < kReadsBeforeGivingUp && camera.read(frame)) {
        ++reads;
    }
    // OpenCV drops the first frame of a stream, so one fewer reaches the reader.
    EXPECT_GT(reads, 0) << "not a single frame came before the unplug";
    EXPECT_LT(reads, kUnplugAfterFrames) << "frames kept coming after the camera was unplugged";
    EXPECT_TRUE(frame.empty()) << "the failed read still returned a picture";
}

TEST(EmulatedCameraFaults, ACameraThatNeverSendsAFrameGivesAnEmptyFrame) {
    ScopedEnvironment fault("VIDEO_EMU_FAULT", "no-first-frame");
    cv::VideoCapture camera;
    OpenLikeTheViewer(camera);
    ASSERT_TRUE(camera.isOpened()) << "the camera must open; only its frames stay away";

    cv::Mat frame;
    EXPECT_FALSE(camera.read(frame)) << "a read succeeded although no frame was ever sent";
    EXPECT_TRUE(frame.empty()) << "the read without a frame returned a picture";
}

}  // namespace
