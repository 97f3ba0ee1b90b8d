/*
 * Turns the log path in the settings into a Log; a failed open still returns the object, with one
 * process-wide flag guarding the stderr message.
 */
#include "tools/video_device_emulator/emulator_log.h"

#include <atomic>

#include "tools/libc_next/environment.h"

namespace video_device {

namespace {

std::atomic_flag warnedLog = ATOMIC_FLAG_INIT;

}  // namespace

Log OpenLog(const Settings& settings) {
    Log log;
    if (!log.Open(settings.logPath.c_str(), Log::Stamp::kTimeAndProcess)) {
        libc_next::WarnOnce(warnedLog,
                            " video device emulator: cannot open the VIDEO_EMU_LOG file\n");
    }
    return log;
}

}  // namespace video_device
