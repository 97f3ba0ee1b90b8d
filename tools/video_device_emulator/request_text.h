#ifndef VV_VIDEO_DEVICE_EMULATOR_REQUEST_TEXT_H
#define VV_VIDEO_DEVICE_EMULATOR_REQUEST_TEXT_H

// How a request to the device reads in the log: its name, and for the requests that settle
// the stream, what was asked and what was given.

#include <linux/videodev2.h>

#include <string>

namespace video_device {

// The request's name, or null for one the device does not know (answered ENOTTY).
const char* RequestName(unsigned long request);

// `asked` is the format as the program sent it to S_FMT or TRY_FMT; `result` is 0 or -errno.
std::string RequestText(unsigned long request, const void* arg, const v4l2_pix_format& asked,
                        int result);

}  // namespace video_device

#endif
