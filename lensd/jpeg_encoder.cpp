/*
 * Turns packed YUYV into a JPEG in two steps. Pairs of rows are first split into separate Y, U and
 * V planes, with levels mapped through lookup tables; TurboJPEG then compresses the planes. The
 * tables, planes and output buffer are made once for a fixed picture size, and each encode
 * overwrites the planes and the buffer, so one object must not encode on two threads at once.
 */
#include "jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

namespace {

// Each level of a limited-range scale from `low` to `high` on the full scale from 0 to 255
// (chroma's zero, 128, stays where it is); full-range levels are kept.
std::array<std::uint8_t, 256> Levels(YuvRange range, double low, double high) {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        // Limited luma maps 16 to 0, 235 to 255 and 126 to 110 * 255 / 219, about 128. Levels
        // outside the range overshoot, as 10 does to -7, hence the clamp below.
        const double level = range == YuvRange::kLimited ? (value - low) * 255.0 / (high - low) : value;
        table[value] = static_cast<std::uint8_t>(std::clamp<long>(std::lround(level), 0, 255));
    }
    return table;
}

}  // namespace

JpegEncoder::JpegEncoder(int width, int height, int quality, YuvRange range)
    : handle_(tjInitCompress()),
      width_(width),
      height_(height),
      quality_(quality),
      lumaLevel_(Levels(range, 16, 235)),
      chromaLevel_(Levels(range, 16, 240)),
      y_(static_cast<std::size_t>(width) * height),
      u_(static_cast<std::size_t>(width / 2) * ((height + 1) / 2)),
      v_(static_cast<std::size_t>(width / 2) * ((height + 1) / 2)),
      out_(tjAlloc(static_cast<int>(tjBufSize(width, height, TJSAMP_420)))),
      outSize_(tjBufSize(width, height, TJSAMP_420)) {}

JpegEncoder::~JpegEncoder() {
    if (handle_ != nullptr) {
        tjDestroy(handle_);
    }
    tjFree(out_);
}

bool JpegEncoder::EncodeYuyv(const std::uint8_t* yuyv, std::size_t bytesPerLine,
                             std::vector<std::uint8_t>* jpeg) {
    if (handle_ == nullptr || out_ == nullptr) {
        return false;
    }
    const int chromaWidth = width_ / 2;
    for (int row = 0; row < height_; row += 2) {
        const std::uint8_t* in = yuyv + row * bytesPerLine;
        // An odd last row pairs with itself.
        const std::uint8_t* below = row + 1 < height_ ? in + bytesPerLine : in;
        std::uint8_t* y = &y_[static_cast<std::size_t>(row) * width_];
        // For an odd last row this is the same row again, so the second store repeats equal bytes
        // instead of running past the plane.
        std::uint8_t* yBelow = row + 1 < height_ ? y + width_ : y;
        std::uint8_t* u = &u_[static_cast<std::size_t>(row / 2) * chromaWidth];
        std::uint8_t* v = &v_[static_cast<std::size_t>(row / 2) * chromaWidth];
        for (int pair = 0; pair < chromaWidth; ++pair, in += 4, below += 4) {
            y[2 * pair] = lumaLevel_[in[0]];
            y[2 * pair + 1] = lumaLevel_[in[2]];
            yBelow[2 * pair] = lumaLevel_[below[0]];
            yBelow[2 * pair + 1] = lumaLevel_[below[2]];
            // Adding 1 before the shift rounds halves up: 100 and 101 give 202 >> 1 = 101. The
            // level is mapped once, after averaging.
            u[pair] = chromaLevel_[(in[1] + below[1] + 1) >> 1];
            v[pair] = chromaLevel_[(in[3] + below[3] + 1) >> 1];
        }
    }
    const unsigned char* planes[3] = {y_.data(), u_.data(), v_.data()};
    const int strides[3] = {width_, chromaWidth, chromaWidth};
    // Encoded into one buffer of the largest size, so a frame copies only its own bytes.
    unsigned long size = outSize_;
    // The size goes in as the buffer's capacity and comes back as the JPEG's length, so a local
    // copy is passed and outSize_ stays the capacity for the next frame.
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(handle_), planes, width_, strides, height_,
                                TJSAMP_420, &out_, &size, quality_, TJFLAG_NOREALLOC) != 0) {
        return false;
    }
    jpeg->assign(out_, out_ + size);
    return true;
}

const char* JpegEncoder::error() const {
    return tjGetErrorStr2(static_cast<tjhandle>(handle_));
}
