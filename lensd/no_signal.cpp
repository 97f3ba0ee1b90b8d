/*
 * Fills a YUYV buffer with two grey levels, row by row, and has JpegEncoder turn it into one JPEG.
 */
#include "no_signal.h"

#include "jpeg_encoder.h"

std::vector<std::uint8_t> NoSignalJpeg(int width, int height, int quality) {
    constexpr std::uint8_t kDark = 40, kBand = 110, kNoColour = 128;
    const std::size_t bytesPerLine = 2u * static_cast<std::size_t>(width);
    std::vector<std::uint8_t> yuyv(bytesPerLine * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        // From two fifths up to three fifths of the height: rows 288 to 431 of 720.
        const bool band = row >= height * 2 / 5 && row < height * 3 / 5;
        std::uint8_t* line = yuyv.data() + bytesPerLine * static_cast<std::size_t>(row);
        // YUYV has brightness in the even bytes and colour in the odd ones; 128 is neutral, which
        // leaves pure grey.
        for (std::size_t x = 0; x < bytesPerLine; x += 2) {
            line[x] = band ? kBand : kDark;
            line[x + 1] = kNoColour;
        }
    }
    std::vector<std::uint8_t> jpeg;
    JpegEncoder encoder(width, height, quality, YuvRange::kFull);  // the levels above are JPEG's own
    encoder.EncodeYuyv(yuyv.data(), bytesPerLine, &jpeg);
    return jpeg;
}
