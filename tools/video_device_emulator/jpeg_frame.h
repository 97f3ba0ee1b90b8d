#ifndef VV_VIDEO_DEVICE_EMULATOR_JPEG_FRAME_H
#define VV_VIDEO_DEVICE_EMULATOR_JPEG_FRAME_H

// The frames of an MJPEG camera: the picture, drawn in YUYV, encoded as a JPEG of quality 80
// at 4:2:0 straight from its luma and chroma. Each carries a comment naming the camera and the
// frame, so that whoever serves it can be seen to pass it on untouched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/video_device_emulator/frame_format.h"

namespace video_device {

constexpr int kJpegQuality = 80;

// The comment of frame `sequence`: the camera's name and the frame's number.
std::string JpegComment(std::uint32_t sequence);

class JpegFrame {
  public:
    JpegFrame() = default;
    ~JpegFrame();
    JpegFrame(const JpegFrame&) = delete;
    JpegFrame& operator=(const JpegFrame&) = delete;

    // Room for one picture of the drawn format (DrawnFormat of the delivered one).
    std::uint8_t* Canvas(const FrameFormat& drawn);

    // Encodes the canvas into `out`: the frame's length, or 0 where the encoder fails or the
    // frame would not fit in `capacity` bytes.
    std::size_t Encode(std::uint32_t sequence, std::uint8_t* out, std::size_t capacity);

  private:
    FrameFormat drawn_{};
    std::vector<std::uint8_t> canvas_;
    std::vector<std::uint8_t> planes_;  // Y, then Cb, then Cr, in the full range JPEG uses
    void* encoder_ = nullptr;           // a tjhandle, made at the first frame
    unsigned char* jpeg_ = nullptr;     // the encoder's output, of its largest size
    unsigned long jpegCapacity_ = 0;
};

}  // namespace video_device

#endif
