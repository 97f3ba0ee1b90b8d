/*
 * Fits requested sizes, pixel formats and frame intervals to what the emulated camera delivers.
 * FitFormat settles the size first, then derives row length and image size from it, and
 * DrawnFormat runs it again to get the uncompressed layout behind a compressed format. FitInterval
 * does the same for timing, comparing fractions exactly.
 */
#include "tools/video_device_emulator/frame_format.h"

#include <linux/videodev2.h>

#include <algorithm>

namespace {

std::uint32_t FitDimension(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    // Rounding down after the clamp cannot fall below the minimum, because the limits are
    // themselves multiples of the step: 0 gives 160 for a width, 641 gives 640.
    const std::uint32_t clamped = std::clamp(value, low, high);
    return clamped - clamped % kSizeStep;
}

// Compares a / b with c / d without overflow.
bool Shorter(FrameInterval a, FrameInterval b) {
    return static_cast<std::uint64_t>(a.numerator) * b.denominator <
           static_cast<std::uint64_t>(b.numerator) * a.denominator;
}

}  // namespace

std::uint32_t BytesPerPixel(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return 2;
        case V4L2_PIX_FMT_BGR24:
            return 3;
        default:
            return 0;
    }
}

const char* FormatDescription(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_BGR24:
            return "24-bit BGR 8-8-8";
        case V4L2_PIX_FMT_MJPEG:
            return "Motion-JPEG";
        default:
            return "YUYV 4:2:2";
    }
}

bool IsCompressed(std::uint32_t pixelFormat) { return pixelFormat == V4L2_PIX_FMT_MJPEG; }

FrameFormat FitFormat(std::uint32_t devicePixelFormat, std::uint32_t width, std::uint32_t height) {
    FrameFormat f{};
    f.pixelFormat = devicePixelFormat;
    f.width = FitDimension(width, kMinWidth, kMaxWidth);
    f.height = FitDimension(height, kMinHeight, kMaxHeight);
    if (IsCompressed(devicePixelFormat)) {
        // The bound USB cameras commonly give: no frame larger than the uncompressed YUYV one,
        // which a JPEG of quality 80 at 4:2:0 stays far below.
        f.bytesPerLine = 0;
        // 640 by 480 gives 614400 bytes; even the largest size, 4096 by 2160, stays well within 32
        // bits.
        f.sizeImage = f.width * f.height * BytesPerPixel(V4L2_PIX_FMT_YUYV);
        return f;
    }
    // Rows are packed: readers assume a stride of exactly width times pixel size.
    f.bytesPerLine = f.width * BytesPerPixel(devicePixelFormat);
    f.sizeImage = f.bytesPerLine * f.height;
    return f;
}

FrameFormat DrawnFormat(const FrameFormat& delivered) {
    // The size was already fitted, so fitting it again leaves it unchanged.
    return IsCompressed(delivered.pixelFormat)
               ? FitFormat(V4L2_PIX_FMT_YUYV, delivered.width, delivered.height)
               : delivered;
}

FrameInterval FitInterval(FrameInterval requested) {
    // Must come before the comparisons, which would turn 0/30 into the fastest interval and 1/0
    // into the slowest.
    if (requested.numerator == 0 || requested.denominator == 0) {
        return kDefaultInterval;
    }
    if (Shorter(requested, kFastestInterval)) {
        return kFastestInterval;
    }
    if (Shorter(kSlowestInterval, requested)) {
        return kSlowestInterval;
    }
    return requested;
}
