// Prints the frame code of each JPEG file named, one a line ("-" where none can be read), so
// a test in any language tells which camera frame a served picture holds.
#include <cstdint>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "frame_code_mat.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::uint32_t code = 0;
        if (frame_code::Decode(cv::imread(argv[i], cv::IMREAD_COLOR), &code)) {
            std::printf("%u\n", code);
        } else {
            std::printf("-\n");
        }
    }
    return 0;
}
