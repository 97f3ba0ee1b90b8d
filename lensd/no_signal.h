#ifndef VV_LENSD_NO_SIGNAL_H
#define VV_LENSD_NO_SIGNAL_H

#include <cstdint>
#include <vector>

// The picture the stream shows while the camera is away (unplugged, busy, absent): dark grey
// with a lighter band across its middle, so a viewer sees at once that no live picture comes.
// Encoded once, at the stream's size.
std::vector<std::uint8_t> NoSignalJpeg(int width, int height, int quality);

#endif
