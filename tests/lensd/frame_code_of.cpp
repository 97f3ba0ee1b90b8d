// Prints the frame code of each JPEG file named, one a line ("-" where none can be read), so
// a test in any language tells which camera frame a served picture holds. With --levels, each
// line also gives the lightest of the code's black cells and the darkest of its white ones
// (the mean level of each cell's middle), which tell whether black and white came out as such.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "frame_code_mat.h"

namespace {

void PrintLevels(const cv::Mat& picture, std::uint32_t code) {
    const frame_code::Geometry cell = frame_code::GeometryFor(picture.cols, picture.rows);
    double black = 0, white = 255;
    for (int bit = 0; bit < frame_code::kBitCount; ++bit) {
        const cv::Rect middle(bit * cell.cellWidth + cell.cellWidth / 4, cell.cellHeight / 4,
                              cell.cellWidth / 2, cell.cellHeight / 2);
        const cv::Scalar mean = cv::mean(picture(middle));
        const double level = (mean[0] + mean[1] + mean[2]) / 3;
        if (frame_code::BitOf(code, bit)) {
            white = std::min(white, level);
        } else {
            black = std::max(black, level);
        }
    }
    std::printf(" %.0f %.0f", black, white);
}

}  // namespace

int main(int argc, char** argv) {
    const bool levels = argc > 1 && std::strcmp(argv[1], "--levels") == 0;
    for (int i = levels ? 2 : 1; i < argc; ++i) {
        const cv::Mat picture = cv::imread(argv[i], cv::IMREAD_COLOR);
        std::uint32_t code = 0;
        if (frame_code::Decode(picture, &code)) {
            std::printf("%u", code);
            if (levels) {
                PrintLevels(picture, code);
            }
            std::printf("\n");
        } else {
            std::printf("-\n");
        }
    }
    return 0;
}
