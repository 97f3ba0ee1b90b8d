// read_frame_code PICTURE: prints the number of the emulated camera's frame that PICTURE
// shows; status 1 when the picture cannot be read or carries no readable code.

#include <cstdint>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "frame_code_mat.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: read_frame_code PICTURE\n";
        return 2;
    }
    const cv::Mat picture = cv::imread(argv[1], cv::IMREAD_COLOR);
    std::uint32_t frame = 0;
    if (picture.empty() || !frame_code::Decode(picture, &frame)) {
        std::cerr << argv[1] << ": no readable frame code\n";
        return 1;
    }
    std::cout << frame << '\n';
    return 0;
}
