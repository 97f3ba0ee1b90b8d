/*
 * Holds one atomic deadline on the monotonic clock, which Present only compares with now, so a
 * timed absence ends without a timer.
 */
#include "tools/video_device_emulator/presence.h"

#include <atomic>

#include "tools/camera_module/module_state.h"

namespace video_device {

namespace {

std::atomic<std::uint64_t> goneUntilNs{0};

}  // namespace

bool Present() {
    const std::uint64_t until = goneUntilNs.load();
    return until == 0 || (until != kForever && camera_module::MonotonicNowNs() >= until);
}

void TakeAway(std::uint64_t forNs) {
    const std::uint64_t now = camera_module::MonotonicNowNs();
    // A sum that would overflow becomes kForever instead of wrapping to an early time.
    goneUntilNs.store(forNs == kForever || forNs > kForever - now ? kForever : now + forNs);
}

}  // namespace video_device
