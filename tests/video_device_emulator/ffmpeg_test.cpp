// ffmpeg's own V4L2 reader against the emulated camera, as the benchmarks use it. Skipped,
// with CTest's skip code, only where ffmpeg is not installed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/video_device_emulator/frame_code.h"

namespace {

constexpr int kSkipped = 77;
constexpr int kWidth = 960;
constexpr int kHeight = 720;
// ffmpeg queues 32 buffers, so the first 30 frames find one however slowly it runs: a gap
// among them is the emulator's fault, never a loaded machine's.
constexpr int kFrames = 30;

bool FfmpegInstalled() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/ffmpeg").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

TEST(FfmpegOnTheEmulatedCamera, ReadsConsecutiveFramesAtTheViewersSizeAndRate) {
    std::ostringstream command;
    command << "ffmpeg -hide_banner -loglevel error -nostdin -f v4l2 -framerate 25 -video_size "
            << kWidth << "x" << kHeight << " -i /dev/video0 -frames:v " << kFrames
            << " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -";
    FILE* pipe = popen(command.str().c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "ffmpeg could not be started";

    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
    std::vector<std::uint32_t> numbers;
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
        std::uint32_t number = 0;
        EXPECT_TRUE(frame_code::Decode(frame.data(), kWidth, kHeight, kWidth * 3, &number))
            << "frame " << numbers.size() << " from ffmpeg carries no frame code";
        numbers.push_back(number);
    }
    EXPECT_EQ(pclose(pipe), 0) << "ffmpeg failed";

    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kFrames))
        << "ffmpeg delivered too few frames";
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1)
            << "frame " << numbers[i - 1] << " was followed by frame " << numbers[i];
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!FfmpegInstalled()) {
        std::puts(" ffmpeg is not installed: skipped");
        return kSkipped;
    }
    return RUN_ALL_TESTS();
}
