#ifndef VV_VIDEO_DEVICE_EMULATOR_FRAME_CODE_H
#define VV_VIDEO_DEVICE_EMULATOR_FRAME_CODE_H

// The frame code: a frame's sequence number drawn as a row of 32 black or white cells across
// the top of the picture, most significant bit first, white for 1. The cells are large and
// flat so that the number survives colour conversion and JPEG compression, which lets a test
// read back which frame ended up in a saved snapshot.
//
// Header only and free of the emulator's internals, so that any test can include it.

#include <cstddef>
#include <cstdint>

namespace frame_code {

constexpr int kBitCount = 32;
constexpr int kMinCellHeight = 16;
constexpr int kCellHeightDivisor = 24;  // the band takes this fraction of the frame height

struct Geometry {
    int cellWidth;
    int cellHeight;
};

// Where the cells lie in a frame of the given size; a zero cell width means the frame is too
// narrow to carry a code.
inline Geometry GeometryFor(int width, int height) {
    const int cellHeight = height / kCellHeightDivisor;
    return Geometry{width / kBitCount, cellHeight > kMinCellHeight ? cellHeight : kMinCellHeight};
}

inline bool BitOf(std::uint32_t value, int cell) {
    return ((value >> (kBitCount - 1 - cell)) & 1u) != 0;
}

// Reads the code from packed 8-bit BGR (or RGB: only brightness counts) pixels. False when the
// image is too small or any cell is neither clearly dark nor clearly bright, so a picture
// without a code is not mistaken for one.
inline bool Decode(const std::uint8_t* pixels, int width, int height, std::size_t rowStride,
                   std::uint32_t* value) {
    const Geometry g = GeometryFor(width, height);
    if (pixels == nullptr || g.cellWidth < 4 || height < g.cellHeight) {
        return false;
    }
    // Only the middle half of each cell is read: JPEG blurs the edges between cells.
    const int x0 = g.cellWidth / 4;
    const int x1 = g.cellWidth - g.cellWidth / 4;
    const int y0 = g.cellHeight / 4;
    const int y1 = g.cellHeight - g.cellHeight / 4;
    constexpr int kDarkBelow = 64;
    constexpr int kBrightAbove = 192;

    std::uint32_t result = 0;
    for (int cell = 0; cell < kBitCount; ++cell) {
        unsigned long sum = 0;
        unsigned long count = 0;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * rowStride;
            for (int x = cell * g.cellWidth + x0; x < cell * g.cellWidth + x1; ++x) {
                sum += row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
                count += 3;
            }
        }
        const unsigned long mean = sum / count;
        if (mean > kDarkBelow && mean < kBrightAbove) {
            return false;
        }
        result = (result << 1) | (mean >= kBrightAbove ? 1u : 0u);
    }
    *value = result;
    return true;
}

}  // namespace frame_code

#endif
