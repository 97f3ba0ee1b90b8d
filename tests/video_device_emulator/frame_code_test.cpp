// The frame code as the emulator draws it, read back after the trip a snapshot takes: colour
// conversion to BGR and JPEG compression at OpenCV's default quality.

#include "tools/video_device_emulator/frame_code.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <vector>

#include "tools/video_device_emulator/frame_code_mat.h"
#include "tools/video_device_emulator/frame_format.h"
#include "tools/video_device_emulator/picture.h"
#include "tests/support/picture_probe.h"

namespace {

using picture_probe::ThroughJpeg;

// The picture a capture program gets from the emulated camera: drawn in the device's format,
// then converted to BGR as OpenCV's V4L2 back end does.
cv::Mat CapturedPicture(std::uint32_t pixelFormat, int width, int height, std::uint32_t number) {
    const FrameFormat format = FitFormat(pixelFormat, width, height);
    std::vector<std::uint8_t> frame(format.sizeImage);
    // One picture per format and size, as a device keeps it: only the chart's first drawing
    // is dear.
    static std::map<std::tuple<std::uint32_t, int, int>, Picture> pictures;
    Picture& picture = pictures[{pixelFormat, width, height}];
    PictureSettings settings;
    std::strcpy(settings.status, "ZOOM 1.0X  FOCUS AUTO  WB AUTO  AE AUTO  MODE 0");
    picture.Draw(format, number, settings, frame.data());
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        return cv::Mat(height, width, CV_8UC3, frame.data()).clone();
    }
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(height, width, CV_8UC2, frame.data()), bgr, cv::COLOR_YUV2BGR_YUYV);
    return bgr;
}

TEST(FrameCode, SurvivesJpegCompressionForEveryBitPatternSizeAndPixelFormat) {
    const std::uint32_t numbers[] = {0,          1,          2,          1234567,    0x55555555,
                                     0xAAAAAAAA, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    const cv::Size sizes[] = {{320, 240}, {640, 480}, {960, 720}, {1920, 1080}};
    for (const std::uint32_t pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}) {
        for (const cv::Size& size : sizes) {
            for (const std::uint32_t number : numbers) {
                SCOPED_TRACE(testing::Message()
                             << (pixelFormat == V4L2_PIX_FMT_BGR24 ? "BGR24 " : "YUYV ")
                             << size.width << "x" << size.height << ", frame " << number);
                const cv::Mat saved =
                    ThroughJpeg(CapturedPicture(pixelFormat, size.width, size.height, number));
                std::uint32_t decoded = 0;
                ASSERT_TRUE(frame_code::Decode(saved, &decoded)) << "no frame code was found";
                EXPECT_EQ(decoded, number) << "the frame code read back another number";
            }
        }
    }
}

TEST(FrameCode, FindsNoCodeInAPictureThatCarriesNone) {
    cv::Mat withoutBand = CapturedPicture(V4L2_PIX_FMT_BGR24, 960, 720, 0x0F0F0F0F);
    withoutBand(cv::Rect(0, 0, 960, 100)).setTo(cv::Scalar(128, 128, 128));
    const struct {
        const char* what;
        cv::Mat picture;
    } cases[] = {
        {"a flat grey picture", cv::Mat(720, 960, CV_8UC3, cv::Scalar(128, 128, 128))},
        {"the test picture with its code band painted over", withoutBand},
        {"a picture too narrow for the cells", cv::Mat(100, 64, CV_8UC3, cv::Scalar(0, 0, 0))},
        {"a grey-level picture", cv::Mat(720, 960, CV_8UC1, cv::Scalar(0))},
    };
    for (const auto& c : cases) {
        std::uint32_t decoded = 0;
        EXPECT_FALSE(frame_code::Decode(c.picture, &decoded)) << "a code was read from " << c.what;
    }
}

}  // namespace
