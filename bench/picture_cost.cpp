// CPU time the emulated camera spends on one picture, the way the device makes each frame:
// the camera module's state at the frame's time, mapped to the picture's settings, drawn into
// a buffer of the device's format. Every program that reads the emulated camera pays this in
// its own CPU figure (the emulator runs inside it), the viewer and its peers alike.
//
//   picture_cost [FRAMES]
//
// One line per pixel format and module state: the mean, median and 95th percentile over FRAMES
// frames at 960 x 720, each frame timed alone on the thread's CPU clock. The drives (zoom and
// focus moving, every frame a new state) and a zoom step (a new scale of the chart) are the
// dearer moments between steady states.
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <numeric>
#include <utility>
#include <vector>

#include "frame_format.h"
#include "module_picture.h"
#include "module_state.h"
#include "picture.h"

namespace {

using Frame = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 960;
constexpr std::uint32_t kHeight = 720;
constexpr std::uint64_t kFrameNs = 40000000;  // 25 frames per second
constexpr std::uint64_t kStartNs = 1000000000;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct State {
    const char* name;
    std::initializer_list<Frame> frames;
    bool moving;  // measured while a lens drives, else once everything has settled
    Frame back;   // the drive the other way, sent whenever a lens reaches its end
};

// The module states measured, each from power-on by the panel's frames.
const State kStates[] = {
    {"power-on", {}, false},
    {"every-function",
     {{0xF2, 0x01, 0x10},
      {0xF2, 0x02, 0x00},
      {0xF2, 0x00, 0x03},  // zoom to about 4x
      {0xF2, 0x04, 0xC0},  // manual focus, left behind
      {0xF2, 0x10, 0x01},
      {0xF2, 0x11, 14},
      {0xF2, 0x12, 6},  // manual white balance
      {0xF2, 0x20, 0x01},
      {0xF2, 0x21, 40},  // manual exposure
      {0xF2, 0x24, 0x80},
      {0xF2, 0x28, 90},
      {0xF2, 0x25, 0x80},
      {0xF2, 0x29, 60},
      {0xF2, 0x27, 3},
      {0xF2, 0x30, 1},
      {0xF2, 0x31, 1},
      {0xF2, 0x34, 0x80},
      {0xF2, 0x35, 1}},
     false},
    {"frozen", {{0xF2, 0x32, 1}}, false},
    {"zoom-drive", {{0xF2, 0x00, 0x21}}, true, {0xF2, 0x00, 0x22}},  // in and out at speed 2
    {"focus-drive",
     {{0xF2, 0x04, 0xC0}, {0xF2, 0x04, 0x21}},
     true,
     {0xF2, 0x04, 0x22}},  // manual focus, tele and wide
};

bool LensMoving(const camera_module::ModuleState& module, std::uint64_t now) {
    const camera_module::ModuleView view = camera_module::View(module, now);
    return view.zoomMoving || view.focusMoving;
}

constexpr std::uint64_t kSettledNs = kStartNs + 120ull * 1000000000;

double Mean(const std::vector<double>& xs) {
    return std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
}

double Percentile(std::vector<double> xs, double p) {
    std::sort(xs.begin(), xs.end());
    return xs[static_cast<std::size_t>(p * (xs.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    for (const std::uint32_t pixelFormat : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24}) {
        const FrameFormat format = FitFormat(pixelFormat, kWidth, kHeight);
        std::vector<std::uint8_t> buffer(format.sizeImage);
        for (const State& state : kStates) {
            // 1. The module in this state, as the panel's frames leave it.
            camera_module::ModuleState module = camera_module::PowerOnState();
            for (const Frame& f : state.frames) {
                if (!camera_module::ApplyFrame(module, f.data(), f.size(), kStartNs)) {
                    std::fprintf(stderr, "picture_cost: the module refused a frame of %s\n",
                                 state.name);
                    return 1;
                }
            }
            // 2. The first frame makes the chart at its scale and the settled picture; it is
            // timed on its own.
            Picture picture;
            std::uint64_t now = state.moving ? kStartNs + 2 * kFrameNs : kSettledNs;
            double start = ThreadCpuMs();
            picture.Draw(format, 0, PictureFromModule(camera_module::View(module, now), true),
                         buffer.data());
            const double firstMs = ThreadCpuMs() - start;
            // 3. The frames after it, each timed alone; a drive turns round at each end.
            std::vector<double> costs;
            Frame going = state.moving ? state.frames.end()[-1] : Frame{};
            Frame back = state.back;
            for (int i = 1; i <= frames; ++i) {
                now += kFrameNs;
                if (state.moving && !LensMoving(module, now)) {
                    camera_module::ApplyFrame(module, back.data(), back.size(), now);
                    std::swap(going, back);
                }
                start = ThreadCpuMs();
                const PictureSettings shown =
                    PictureFromModule(camera_module::View(module, now), true);
                picture.Draw(format, static_cast<std::uint32_t>(i), shown, buffer.data());
                costs.push_back(ThreadCpuMs() - start);
            }
            std::printf(
                "bench: format=%s state=%s width=%u height=%u frames=%d cpu_ms_mean=%.3f "
                "cpu_ms_median=%.3f cpu_ms_p95=%.3f cpu_ms_max=%.3f first_frame_ms=%.1f "
                "moving=%d\n",
                pixelFormat == V4L2_PIX_FMT_YUYV ? "YUYV" : "BGR24", state.name, kWidth, kHeight,
                frames, Mean(costs), Percentile(costs, 0.5), Percentile(costs, 0.95),
                Percentile(costs, 1.0), firstMs, state.moving ? 1 : 0);
            std::fflush(stdout);
        }
    }
    return 0;
}
