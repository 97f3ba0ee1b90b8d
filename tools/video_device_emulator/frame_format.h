#ifndef VV_VIDEO_DEVICE_EMULATOR_FRAME_FORMAT_H
#define VV_VIDEO_DEVICE_EMULATOR_FRAME_FORMAT_H

// What the emulated camera can deliver and how a request is fitted to it, the way a driver
// answers S_FMT and S_PARM: it never refuses, it returns the nearest thing it can do.

#include <cstdint>

struct FrameFormat {
    std::uint32_t pixelFormat;  // V4L2 fourcc
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerLine;
    std::uint32_t sizeImage;
};

struct FrameInterval {
    std::uint32_t numerator;  // seconds per frame, as a fraction
    std::uint32_t denominator;
};

constexpr std::uint32_t kDefaultWidth = 640;
constexpr std::uint32_t kDefaultHeight = 480;
constexpr std::uint32_t kMinWidth = 160;  // frame-code cells of five pixels, still drawn sharp
constexpr std::uint32_t kMinHeight = 120;
constexpr std::uint32_t kMaxWidth = 4096;
constexpr std::uint32_t kMaxHeight = 2160;
constexpr std::uint32_t kSizeStep = 2;  // YUYV pairs pixels, JPEG's 4:2:0 pairs rows too
constexpr FrameInterval kDefaultInterval = {1, 30};
constexpr FrameInterval kFastestInterval = {1, 120};
constexpr FrameInterval kSlowestInterval = {1, 1};

// Bytes per pixel of a format the emulator draws, or 0 for one it does not.
std::uint32_t BytesPerPixel(std::uint32_t pixelFormat);

// Human-readable name as ENUM_FMT reports it.
const char* FormatDescription(std::uint32_t pixelFormat);

// Whether frames of the format are compressed, each as long as it comes out.
bool IsCompressed(std::uint32_t pixelFormat);

// The format the device delivers for a request: always its own pixel format, the size clamped
// to its range and rounded to its step.
// A compressed format has no rows (bytesPerLine 0) and sizeImage is a bound.
FrameFormat FitFormat(std::uint32_t devicePixelFormat, std::uint32_t width, std::uint32_t height);

// The format the picture is drawn in: the device's own, or for a compressed one the YUYV of
// its size that is then encoded.
FrameFormat DrawnFormat(const FrameFormat& delivered);

// The interval the device runs at for a request: clamped to its range, a zero fraction giving
// the default.
FrameInterval FitInterval(FrameInterval requested);

#endif
