// Preloaded into the viewer: wraps cv::imshow, the viewer's display call, and writes one line
// "<monotonic ns> <frame code>" per frame shown, timed when the call returns, to the file
// named by BENCH_SHOW_LOG. The frame code is the sequence number the emulated camera drew
// into the picture (-1 if unreadable), so gaps among the frames shown can be counted without
// touching the viewer.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <string>

#include "frame_code.h"

namespace {

using ImshowFn = void (*)(const cv::String&, const cv::_InputArray&);

int LogFd() {
    static const int fd = [] {
        const char* path = std::getenv("BENCH_SHOW_LOG");
        return path && *path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

long long FrameCode(const cv::Mat& image) {
    std::uint32_t value = 0;
    if (image.type() == CV_8UC3 && frame_code::Decode(image.ptr<std::uint8_t>(0), image.cols,
                                                      image.rows, image.step[0], &value)) {
        return value;
    }
    return -1;
}

}  // namespace

namespace cv {

__attribute__((visibility("default"))) void imshow(const String& winname, InputArray mat) {
    static const auto real = reinterpret_cast<ImshowFn>(dlsym(
        RTLD_NEXT,
        "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE"));
    const long long code = FrameCode(mat.getMat());
    if (real != nullptr) {
        real(winname, mat);
    }
    const int fd = LogFd();
    if (fd >= 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int n =
            std::snprintf(line, sizeof line, "%lld %lld\n",
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, code);
        if (::write(fd, line, static_cast<size_t>(n)) < 0) {
            // a lost line shows as a frame not shown
        }
    }
}

}  // namespace cv
