#ifndef VV_VIDEO_DEVICE_EMULATOR_TEST_PATTERN_H
#define VV_VIDEO_DEVICE_EMULATOR_TEST_PATTERN_H

// The moving picture the emulated camera shows: the frame code across the top, colour bars
// that scroll sideways and a box that bounces, so that a person sees at a glance whether the
// picture moves, stalls or stutters.

#include <cstdint>

#include "frame_format.h"

// Draws frame number `sequence` into one buffer of the format (sizeImage bytes).
void DrawTestPattern(const FrameFormat& format, std::uint32_t sequence, std::uint8_t* frame);

#endif
