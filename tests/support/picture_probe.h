#ifndef VV_TESTS_SUPPORT_PICTURE_PROBE_H
#define VV_TESTS_SUPPORT_PICTURE_PROBE_H

// Measures what the emulated camera's picture shows, on a BGR picture as a capture program
// or a snapshot has it: where the centre target's rings are, the colour at a point of the
// chart, how far two pictures differ, and the status line read back letter by letter.

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "bitmap_font.h"
#include "picture.h"
#include "scene.h"

namespace picture_probe {

enum class RingColour { kRed, kGreen, kBlue };

struct Ring {
    bool found = false;
    double centreX = 0;
    double centreY = 0;
    double radius = 0;  // to the ring's outer edge
};

inline bool IsRing(const cv::Vec3b& bgr, RingColour colour) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    switch (colour) {
        case RingColour::kRed:
            return r > 150 && g < 90 && b < 90;
        case RingColour::kGreen:
            return g > 130 && r < 90 && b < 110;
        default:
            return b > 170 && r < 100 && g < 130;
    }
}

// First and last pixel of the ring's colour along a row (or a column) within [from, to).
inline bool Extent(const cv::Mat& bgr, RingColour colour, bool alongRow, int line, int from, int to,
                   int* first, int* last) {
    *first = -1;
    for (int i = std::max(from, 0); i < to; ++i) {
        const cv::Vec3b& p = alongRow ? bgr.at<cv::Vec3b>(line, i) : bgr.at<cv::Vec3b>(i, line);
        if (IsRing(p, colour)) {
            if (*first < 0) {
                *first = i;
            }
            *last = i;
        }
    }
    return *first >= 0;
}

// The ring around the centre of the picture: found from the middle row, then measured along
// the column and the row through its centre, so a shifted picture is measured as well.
inline Ring FindRing(const cv::Mat& bgr, RingColour colour) {
    Ring ring;
    const int half = bgr.rows / 2;
    const int left = bgr.cols / 2 - half;
    const int right = bgr.cols / 2 + half;
    int first = 0, last = 0;
    if (!Extent(bgr, colour, true, half, left, std::min(right, bgr.cols), &first, &last)) {
        return ring;
    }
    const int column = (first + last) / 2;
    int top = 0, bottom = 0;
    if (!Extent(bgr, colour, false, column, 0, bgr.rows, &top, &bottom)) {
        return ring;
    }
    const int row = (top + bottom) / 2;
    if (!Extent(bgr, colour, true, row, left, std::min(right, bgr.cols), &first, &last)) {
        return ring;
    }
    ring.found = true;
    ring.centreX = (first + last) / 2.0;
    ring.centreY = (top + bottom) / 2.0;
    ring.radius = ((last - first + 1) + (bottom - top + 1)) / 4.0;
    return ring;
}

// Mean colour of a square of `half` pixels around the point of the chart at (x, y) in scene
// units, in a picture of the widest zoom without mirror, flip or shake.
inline cv::Scalar MeanAt(const cv::Mat& bgr, double x, double y, int half) {
    const double unit = std::min<double>(bgr.rows, bgr.cols * 3.0 / 4.0);
    const int cx = static_cast<int>(bgr.cols / 2.0 + x * unit);
    const int cy = static_cast<int>(bgr.rows / 2.0 + y * unit);
    return cv::mean(bgr(cv::Rect(cx - half, cy - half, 2 * half + 1, 2 * half + 1)));
}

// The mean of the channels' absolute differences, 0 for the same picture.
inline double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    const cv::Scalar m = cv::mean(difference);
    return (m[0] + m[1] + m[2]) / 3;
}

// The picture after the trip a snapshot takes, through JPEG at OpenCV's default quality.
inline cv::Mat ThroughJpeg(const cv::Mat& picture) {
    std::vector<std::uint8_t> jpeg;
    EXPECT_TRUE(cv::imencode(".jpg", picture, jpeg)) << "JPEG encoding failed";
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

inline double StdDevAt(const cv::Mat& bgr, double x, double y, int half) {
    const double unit = std::min<double>(bgr.rows, bgr.cols * 3.0 / 4.0);
    const int cx = static_cast<int>(bgr.cols / 2.0 + x * unit);
    const int cy = static_cast<int>(bgr.rows / 2.0 + y * unit);
    cv::Mat grey;
    cv::extractChannel(bgr(cv::Rect(cx - half, cy - half, 2 * half + 1, 2 * half + 1)), grey, 1);
    cv::Scalar mean, deviation;
    cv::meanStdDev(grey, mean, deviation);
    return deviation[0];
}

// The status line read back from its pixels with letters at the given scale, at most
// `length` of them: each letter is matched against every glyph of the font, '~' where none
// matches.
inline std::string ReadStatusLineAt(const cv::Mat& bgr, int scale, int length) {
    static const std::string kCandidates = " ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:-+/=%()?";
    const int top = bgr.rows - (kGlyphHeight + 2 * kStatusIndent) * scale;
    std::string text;
    for (int i = 0; i < length; ++i) {
        const int left = (kStatusIndent + i * kGlyphAdvance) * scale;
        if (left + kGlyphWidth * scale > bgr.cols) {
            break;
        }
        char read = '~';
        for (char c : kCandidates) {
            bool same = true;
            for (int row = 0; row < kGlyphHeight && same; ++row) {
                for (int column = 0; column < kGlyphWidth && same; ++column) {
                    const int y = top + (kStatusIndent + row) * scale + scale / 2;
                    const int x = left + column * scale + scale / 2;
                    const cv::Vec3b& p = bgr.at<cv::Vec3b>(y, x);
                    const bool lit = (p[0] + p[1] + p[2]) / 3 > 128;
                    same = lit == GlyphPixel(c, column, row);
                }
            }
            if (same) {
                read = c;
                break;
            }
        }
        text += read;
    }
    return text;
}

// The status line read back where the picture puts the line `text`: what was drawn of it.
inline std::string ReadStatusLine(const cv::Mat& bgr, const std::string& text) {
    const StatusBar bar = StatusBarFor(bgr.cols, bgr.rows, text);
    return ReadStatusLineAt(bgr, bar.scale, static_cast<int>(bar.text.size()));
}

// Whether the status line, whatever its length, holds `part` (its double blanks made single
// where the line was drawn so).
inline bool StatusLineHas(const cv::Mat& bgr, const std::string& part) {
    const std::string single = StatusBarFor(1 << 20, 1, part).text;
    for (int scale = StatusBarFor(bgr.cols, bgr.rows, "").scale; scale >= 1; --scale) {
        const std::string line = ReadStatusLineAt(bgr, scale, bgr.cols);
        if (line.find(part) != std::string::npos || line.find(single) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace picture_probe

#endif
