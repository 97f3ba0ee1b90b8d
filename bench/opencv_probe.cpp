// The viewer's library calls measured on their own, against the camera at /dev/video0:
//
//   opencv_probe capture SECONDS   open and read as the viewer does, show nothing: the cost
//                                  of capture and colour conversion per frame
//   opencv_probe encode N          one 960 x 720 frame, then N times: deep copy, JPEG encode
//                                  in memory, JPEG write to a file in the working directory
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

namespace {

double NowMs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool OpenLikeTheViewer(cv::VideoCapture& capture) {
    if (!capture.open(0, cv::CAP_ANY)) {
        std::fprintf(stderr, "opencv_probe: the camera does not open\n");
        return false;
    }
    capture.set(cv::CAP_PROP_FPS, 25);
    capture.set(cv::CAP_PROP_FRAME_WIDTH, 960);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
    return true;
}

int Capture(double seconds) {
    cv::VideoCapture capture;
    if (!OpenLikeTheViewer(capture)) {
        return 1;
    }
    cv::Mat frame;
    capture >> frame;
    if (frame.empty()) {
        std::fprintf(stderr, "opencv_probe: no first frame\n");
        return 1;
    }
    const double start = NowMs();
    long frames = 0, counted = 0;
    double cpu0 = -1, wall0 = 0;
    while (NowMs() - start < seconds * 1e3) {
        capture >> frame;
        if (frame.empty()) {
            break;
        }
        ++frames;
        // Start counting after a second, as for the programs measured from outside.
        if (cpu0 < 0 && NowMs() - start >= 1e3) {
            cpu0 = NowMs(CLOCK_PROCESS_CPUTIME_ID);
            wall0 = NowMs();
            counted = 0;
        } else if (cpu0 >= 0) {
            ++counted;
        }
    }
    const double cpu = NowMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wall = NowMs() - wall0;
    std::printf(
        "bench: frames=%ld counted=%ld fps=%.2f cpu_ms_per_frame=%.3f size=%dx%d backend=%s\n",
        frames, counted, counted / (wall / 1e3), counted ? cpu / counted : -1.0, frame.cols,
        frame.rows, capture.getBackendName().c_str());
    return 0;
}

int Encode(int count) {
    cv::VideoCapture capture;
    if (!OpenLikeTheViewer(capture)) {
        return 1;
    }
    cv::Mat frame;
    for (int i = 0; i < 3; ++i) {
        capture >> frame;
    }
    capture.release();
    if (frame.empty()) {
        std::fprintf(stderr, "opencv_probe: no frame to encode\n");
        return 1;
    }
    // Wall time is what a snapshot waits for; CPU time of this thread is what survives a busy
    // machine.
    std::vector<double> copyMs, encodeMs, writeMs, encodeCpuMs, writeCpuMs;
    std::vector<uchar> jpeg;
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        double t = NowMs();
        cv::Mat copy = frame.clone();
        copyMs.push_back(NowMs() - t);
        t = NowMs();
        double c = NowMs(CLOCK_THREAD_CPUTIME_ID);
        cv::imencode(".jpg", copy, jpeg);
        encodeMs.push_back(NowMs() - t);
        encodeCpuMs.push_back(NowMs(CLOCK_THREAD_CPUTIME_ID) - c);
        bytes = jpeg.size();
        t = NowMs();
        c = NowMs(CLOCK_THREAD_CPUTIME_ID);
        cv::imwrite("probe_snapshot.jpg", copy);
        writeMs.push_back(NowMs() - t);
        writeCpuMs.push_back(NowMs(CLOCK_THREAD_CPUTIME_ID) - c);
    }
    std::printf(
        "bench: size=%dx%d jpeg_bytes=%zu copy_ms=%.3f encode_ms=%.3f imwrite_ms=%.3f "
        "encode_min_ms=%.3f encode_cpu_ms=%.3f imwrite_cpu_ms=%.3f\n",
        frame.cols, frame.rows, bytes, Median(copyMs), Median(encodeMs), Median(writeMs),
        *std::min_element(encodeMs.begin(), encodeMs.end()), Median(encodeCpuMs),
        Median(writeCpuMs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "capture") == 0) {
        return Capture(std::atof(argv[2]));
    }
    if (argc == 3 && std::strcmp(argv[1], "encode") == 0) {
        return Encode(std::atoi(argv[2]));
    }
    std::fprintf(stderr, "usage: opencv_probe capture SECONDS | encode N\n");
    return 2;
}
