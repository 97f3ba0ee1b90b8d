// Prints, for each picture file named, its frame code and the status line the emulated camera
// drew along its bottom, tab-separated ("-" where either cannot be read), so that the page's
// test can tell which frame the browser showed and what the camera module was doing then.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "frame_code_mat.h"
#include "picture_probe.h"

namespace {

// The reading with the fewest unknown letters, over the scales the line may be drawn at.
std::string StatusLine(const cv::Mat& bgr) {
    std::string best;
    std::size_t fewest = std::string::npos;
    for (int scale = StatusBarFor(bgr.cols, bgr.rows, "").scale; scale >= 1; --scale) {
        std::string line = picture_probe::ReadStatusLineAt(bgr, scale, bgr.cols);
        line = line.substr(0, line.find_last_not_of("~ ") + 1);
        const auto unknown = static_cast<std::size_t>(std::count(line.begin(), line.end(), '~'));
        if (!line.empty() && unknown < fewest) {
            fewest = unknown;
            best = line;
        }
    }
    return best.empty() ? "-" : best;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const cv::Mat picture = cv::imread(argv[i], cv::IMREAD_COLOR);
        std::uint32_t code = 0;
        const bool coded = !picture.empty() && frame_code::Decode(picture, &code);
        const std::string status = picture.empty() ? "-" : StatusLine(picture);
        std::printf("%s\t%s\n", coded ? std::to_string(code).c_str() : "-", status.c_str());
    }
    return 0;
}
