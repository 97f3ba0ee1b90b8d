/*
 * Turns a picture drawn in YUYV into a JPEG with a comment: lookup tables carry the samples into
 * full-range 4:2:0 planes, the encoder compresses these into a buffer the object owns, and the
 * result is copied out with the comment segment spliced in. Canvas must come first, since it sets
 * the format and sizes the buffers Encode works on; until then Encode returns 0. The buffers and
 * the encoder are kept from frame to frame.
 */
#include "tools/video_device_emulator/jpeg_frame.h"

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tools/video_device_emulator/device_node.h"

namespace video_device {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kJfifHeader = 0xE0;
constexpr std::uint8_t kComment = 0xFE;

constexpr std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The picture's YUYV is in BT.601's studio range (luma 16 to 235, chroma 16 to 240 about
// 128), a JPEG's YCbCr in the full range.
constexpr std::array<std::uint8_t, 256> LumaTable() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // Adding 109, half of 219, rounds to nearest; inputs below 16 or above 235 end at 0 or
        // 255. For 235 this is (219 * 255 + 109) / 219 = 255.
        t[i] = Clamp(((i - 16) * 255 + 109) / 219);
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> ChromaTable() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        // Division truncates toward zero, so the half added for rounding takes the sign of the
        // offset. At 240 the sum is 128 + 28672 / 224 = 256, which Clamp brings to 255.
        t[i] = Clamp(128 + ((i - 128) * 255 + (i >= 128 ? 112 : -112)) / 224);
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kLuma = LumaTable();
constexpr std::array<std::uint8_t, 256> kChroma = ChromaTable();
static_assert(kLuma[16] == 0 && kLuma[235] == 255 && kChroma[128] == 128 && kChroma[240] == 255);

// Where the comment goes: after the JFIF header, which must come first.
std::size_t CommentPlace(const unsigned char* jpeg, std::size_t size) {
    if (size >= 6 && jpeg[2] == kMarker && jpeg[3] == kJfifHeader) {
        // The big-endian length counts its own two bytes but not the two markers before it, so a
        // length of 16 puts the comment at 20.
        return 4 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
    }
    return 2;
}

}  // namespace

std::string JpegComment(std::uint32_t sequence) {
    return std::string(kCardName) + " frame " + std::to_string(sequence);
}

JpegFrame::~JpegFrame() {
    if (encoder_ != nullptr) {
        tjDestroy(static_cast<tjhandle>(encoder_));
    }
    tjFree(jpeg_);
}

// The pointer holds only until the next call, which may move the canvas.
std::uint8_t* JpegFrame::Canvas(const FrameFormat& drawn) {
    drawn_ = drawn;
    canvas_.resize(drawn.sizeImage);
    planes_.resize(static_cast<std::size_t>(drawn.width) * drawn.height * 3 / 2);
    const unsigned long needed =
        tjBufSize(static_cast<int>(drawn.width), static_cast<int>(drawn.height), TJSAMP_420);
    // The buffer only grows, to the encoder's worst case. A failed allocation leaves a capacity of
    // 0, so the next call tries again.
    if (needed > jpegCapacity_) {
        tjFree(jpeg_);
        jpeg_ = tjAlloc(static_cast<int>(needed));
        jpegCapacity_ = jpeg_ != nullptr ? needed : 0;
    }
    return canvas_.data();
}

std::size_t JpegFrame::Encode(std::uint32_t sequence, std::uint8_t* out, std::size_t capacity) {
    if (encoder_ == nullptr) {
        encoder_ = tjInitCompress();
    }
    if (encoder_ == nullptr || jpeg_ == nullptr || canvas_.empty()) {
        return 0;
    }
    // Sizes are even (kSizeStep), so each chroma sample is the mean of a pair of rows.
    const int width = static_cast<int>(drawn_.width);
    const int height = static_cast<int>(drawn_.height);
    const int chromaWidth = width / 2;
    std::uint8_t* y = planes_.data();
    std::uint8_t* cb = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* cr = cb + static_cast<std::size_t>(chromaWidth) * (height / 2);
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* top =
            canvas_.data() + static_cast<std::size_t>(row) * drawn_.bytesPerLine;
        const std::uint8_t* bottom = top + drawn_.bytesPerLine;
        std::uint8_t* yTop = y + static_cast<std::size_t>(row) * width;
        std::uint8_t* yBottom = yTop + width;
        std::uint8_t* u = cb + static_cast<std::size_t>(row / 2) * chromaWidth;
        std::uint8_t* v = cr + static_cast<std::size_t>(row / 2) * chromaWidth;
        // Four bytes hold two pixels as Y, Cb, Y, Cr, so chroma is already halved across and only
        // the rows remain to be averaged.
        for (int pair = 0; pair < chromaWidth; ++pair, top += 4, bottom += 4) {
            yTop[2 * pair] = kLuma[top[0]];
            yTop[2 * pair + 1] = kLuma[top[2]];
            yBottom[2 * pair] = kLuma[bottom[0]];
            yBottom[2 * pair + 1] = kLuma[bottom[2]];
            u[pair] = kChroma[(top[1] + bottom[1] + 1) >> 1];
            v[pair] = kChroma[(top[3] + bottom[3] + 1) >> 1];
        }
    }
    const unsigned char* planes[3] = {y, cb, cr};
    const int strides[3] = {width, chromaWidth, chromaWidth};
    // Capacity on the way in, the JPEG's actual length on the way out; the flag keeps the encoder
    // from replacing jpeg_.
    unsigned long size = jpegCapacity_;
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(encoder_), planes, width, strides, height,
                                TJSAMP_420, &jpeg_, &size, kJpegQuality, TJFLAG_NOREALLOC) != 0) {
        return 0;
    }

    const std::string text = JpegComment(sequence);
    const std::size_t segment = 4 + text.size();  // marker, length, text
    // Checked before the first write, so a frame that does not fit leaves `out` untouched.
    if (size + segment > capacity) {
        return 0;
    }
    const std::size_t place = CommentPlace(jpeg_, size);
    std::memcpy(out, jpeg_, place);
    std::uint8_t* comment = out + place;
    comment[0] = kMarker;
    comment[1] = kComment;
    // The stored length leaves out the marker: 20 bytes of text make a segment of 24 and a length
    // of 22.
    comment[2] = static_cast<std::uint8_t>((segment - 2) >> 8);
    comment[3] = static_cast<std::uint8_t>((segment - 2) & 0xFF);
    std::memcpy(comment + 4, text.data(), text.size());
    std::memcpy(comment + segment, jpeg_ + place, size - place);
    return size + segment;
}

}  // namespace video_device
