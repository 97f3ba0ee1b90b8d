#ifndef VV_LENSD_JPEG_ENCODER_H
#define VV_LENSD_JPEG_ENCODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Which levels a device's Y'CbCr uses: cameras mostly send the limited (studio) range, Y' 16
// to 235 and Cb, Cr 16 to 240, while JPEG's Y'CbCr is full range.
enum class YuvRange { kLimited, kFull };

// Encodes packed YUYV (4:2:2) pictures to JPEG straight from YUV, never through RGB. The JPEG
// has 4:2:0 chroma (each pair of rows' chroma averaged), as streamers and browsers' cameras
// send: a third less to encode and to send than 4:2:2, for a difference the eye hardly sees.
// Limited-range levels are stretched to JPEG's full range on the way, or black would show as
// dark grey and white as light grey.
class JpegEncoder {
  public:
    JpegEncoder(int width, int height, int quality, YuvRange range);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // False (with the library's message in error()) when the encoder or the picture fails.
    bool EncodeYuyv(const std::uint8_t* yuyv, std::size_t bytesPerLine, std::vector<std::uint8_t>* jpeg);
    const char* error() const;

  private:
    void* handle_;
    int width_;
    int height_;
    int quality_;
    std::array<std::uint8_t, 256> lumaLevel_, chromaLevel_;
    std::vector<std::uint8_t> y_, u_, v_;
    unsigned char* out_;
    unsigned long outSize_;
};

#endif
