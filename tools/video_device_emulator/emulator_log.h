#ifndef VV_VIDEO_DEVICE_EMULATOR_EMULATOR_LOG_H
#define VV_VIDEO_DEVICE_EMULATOR_EMULATOR_LOG_H

// The request log (VIDEO_EMU_LOG): one line per open, request and close of the emulated device,
// stamped with the time and the process, for whoever debugs how a program drives it. Lines from
// all processes and devices append to the same file.

#include "tools/libc_next/log_file.h"
#include "tools/video_device_emulator/emulator_settings.h"

namespace video_device {

using Log = libc_next::LogFile;

// The log the settings ask for, for one device descriptor: nothing is logged where they ask
// for none or the file cannot be opened (said once on stderr).
Log OpenLog(const Settings& settings);

}  // namespace video_device

#endif
