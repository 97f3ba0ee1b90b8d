/*
 * Computes a whole frame from nothing but its number, so the same number and format give the same
 * picture each time. The picture has three kinds of row: the code strip, the bars, and the bars
 * with the box across them. DrawTestPattern lays out one row of colours, has EncodeRow turn it
 * into the device's pixel format, and copies the result to the rows that look alike, which spares
 * encoding each row on its own.
 */
#include "test_pattern.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame_code.h"

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kGrey = {128, 128, 128};
constexpr Rgb kBars[] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                         {192, 0, 192},   {192, 0, 0},   {0, 0, 192},   {16, 16, 16}};
constexpr int kBarCount = sizeof(kBars) / sizeof(kBars[0]);
constexpr std::uint32_t kScrollPixelsPerFrame = 4;
constexpr std::uint32_t kBoxStepPerFrame = 6;
constexpr std::uint32_t kBoxSizeDivisor = 6;  // of the frame height

// One row of the picture in the device's pixel format, from one row of colours.
void EncodeRow(std::uint32_t pixelFormat, const std::vector<Rgb>& colours, std::uint8_t* out) {
    const std::size_t width = colours.size();
    if (pixelFormat == V4L2_PIX_FMT_BGR24) {
        for (std::size_t x = 0; x < width; ++x) {
            out[3 * x] = colours[x].b;
            out[3 * x + 1] = colours[x].g;
            out[3 * x + 2] = colours[x].r;
        }
        return;
    }
    // YUYV in the studio range of BT.601, which is what readers convert it from. The offsets
    // keep every intermediate sum positive.
    auto luma = [](Rgb c) {
        // White gives (220 * 255 + 128) >> 8 = 219, plus 16 makes 235, the top of the studio
        // range; black gives 16.
        return static_cast<std::uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
    };
    for (std::size_t x = 0; x + 1 < width; x += 2) {
        const Rgb a = colours[x];
        const Rgb b = colours[x + 1];
        const int r = (a.r + b.r) / 2;
        const int g = (a.g + b.g) / 2;
        const int bl = (a.b + b.b) / 2;
        out[2 * x] = luma(a);
        // 32896 is 128 * 256 + 128: the chroma midpoint and half a unit for rounding. A grey pair
        // cancels to exactly 128, pure blue gives 61456 >> 8 = 240.
        out[2 * x + 1] = static_cast<std::uint8_t>((-38 * r - 74 * g + 112 * bl + 32896) >> 8);
        out[2 * x + 2] = luma(b);
        out[2 * x + 3] = static_cast<std::uint8_t>((112 * r - 94 * g - 18 * bl + 32896) >> 8);
    }
}

// Position along a path of the given length that goes back and forth.
std::uint32_t Bounce(std::uint32_t travelled, std::uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // One period is there and back. With length 10, 7 travelled gives 7 and 13 gives 20 - 13 = 7
    // on the way back.
    const std::uint32_t phase = travelled % (2 * length);
    return phase < length ? phase : 2 * length - phase;
}

}  // namespace

void DrawTestPattern(const FrameFormat& format, std::uint32_t sequence, std::uint8_t* frame) {
    const std::uint32_t width = format.width;
    const std::uint32_t height = format.height;
    const frame_code::Geometry code = frame_code::GeometryFor(width, height);
    const std::uint32_t codeRows = std::min<std::uint32_t>(code.cellHeight, height);
    std::vector<Rgb> colours(width);
    std::vector<std::uint8_t> encoded(format.bytesPerLine);

    auto fillRows = [&](std::uint32_t from, std::uint32_t to) {
        // The colours are encoded at the moment of the call, so a row must be complete before
        // fillRows runs.
        EncodeRow(format.pixelFormat, colours, encoded.data());
        for (std::uint32_t y = from; y < to; ++y) {
            std::memcpy(frame + static_cast<std::size_t>(y) * format.bytesPerLine, encoded.data(),
                        format.bytesPerLine);
        }
    };

    for (std::uint32_t x = 0; x < width; ++x) {
        const int cell = static_cast<int>(x) / code.cellWidth;
        colours[x] = cell < frame_code::kBitCount
                         ? (frame_code::BitOf(sequence, cell) ? kWhite : kBlack)
                         : kGrey;
    }
    fillRows(0, codeRows);

    const std::uint32_t scroll = sequence * kScrollPixelsPerFrame;
    for (std::uint32_t x = 0; x < width; ++x) {
        // At width 640 a bar is 80 pixels wide; in frame 20 the scroll is 80, so x = 0 shows the
        // second bar.
        colours[x] = kBars[((x + scroll) % width) * kBarCount / width];
    }
    const std::uint32_t box = std::max<std::uint32_t>(height / kBoxSizeDivisor, 2);
    const std::uint32_t boxTop =
        codeRows + Bounce(sequence * kBoxStepPerFrame, height - codeRows - box);
    const std::uint32_t boxLeft = Bounce(sequence * kBoxStepPerFrame, width - box);
    // The rows above and below the box go out first, while the row still holds bars alone; the box
    // is then painted into that same row.
    fillRows(codeRows, boxTop);
    fillRows(boxTop + box, height);
    for (std::uint32_t x = boxLeft; x < boxLeft + box; ++x) {
        colours[x] = kWhite;
    }
    fillRows(boxTop, boxTop + box);
}
