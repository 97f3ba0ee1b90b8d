#ifndef VV_LENSD_JPEG_ENCODER_H
#define VV_LENSD_JPEG_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes packed YUYV (4:2:2) pictures to JPEG straight from YUV: the planes are separated,
// never converted to RGB, and the JPEG keeps the camera's 4:2:2 chroma.
class JpegEncoder {
  public:
    JpegEncoder(int width, int height, int quality);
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
    std::vector<std::uint8_t> y_, u_, v_;
    unsigned char* out_;
    unsigned long outSize_;
};

#endif
