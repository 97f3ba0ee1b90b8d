// Prints the frame code of each picture named on the command line, one per line ("-" for a
// picture without one), or of each JPEG in a multipart stream read from standard input
// (--stream): what the outside programs' pictures are checked with.

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/video_device_emulator/frame_code_mat.h"

namespace {

void Print(const cv::Mat& picture) {
    std::uint32_t code = 0;
    if (frame_code::Decode(picture, &code)) {
        std::cout << code << "\n";
    } else {
        std::cout << "-\n";
    }
}

// Every JPEG in the bytes, from each start-of-image marker to the next end-of-image marker.
void PrintStream(const std::string& bytes) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = bytes.find("\xFF\xD8\xFF", at);
        const std::size_t end = start == std::string::npos ? start : bytes.find("\xFF\xD9", start);
        if (end == std::string::npos) {
            return;
        }
        const std::vector<unsigned char> jpeg(bytes.begin() + start, bytes.begin() + end + 2);
        Print(cv::imdecode(jpeg, cv::IMREAD_COLOR));
        at = end + 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--stream") {
        std::cin >> std::noskipws;
        PrintStream(std::string(std::istreambuf_iterator<char>(std::cin), {}));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        Print(cv::imread(argv[i], cv::IMREAD_COLOR));
    }
    return 0;
}
