#ifndef VV_VIDEO_DEVICE_EMULATOR_PRESENCE_H
#define VV_VIDEO_DEVICE_EMULATOR_PRESENCE_H

// Whether the camera is plugged in. An unplug fault takes the node away (open and stat find
// nothing) for good, or for a while after which it comes back as a replugged camera would.

#include <cstdint>

namespace video_device {

constexpr std::uint64_t kForever = UINT64_MAX;

bool Present();

// Takes the node away from now for forNs nanoseconds (kForever: for good).
void TakeAway(std::uint64_t forNs);

}  // namespace video_device

#endif
