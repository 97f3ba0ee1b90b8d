/*
 * Turns the environment variables into a Settings value by looking words up in constant tables.
 * ReadSettings takes its node path from DevicePath, so the path in the settings and the one a
 * program's call is compared with follow the same rule. FaultName walks the fault table the other
 * way, from value to word.
 */
#include "tools/video_device_emulator/emulator_settings.h"

#include <linux/videodev2.h>

#include <iterator>

#include "tools/libc_next/environment.h"

namespace video_device {

namespace {

using libc_next::Word;

// The words of each variable; the first is the default, also where the variable is unset.
constexpr Word<std::uint32_t> kPixelFormats[] = {{"all", 0},
                                                 {"YUYV", V4L2_PIX_FMT_YUYV},
                                                 {"BGR24", V4L2_PIX_FMT_BGR24},
                                                 {"MJPEG", V4L2_PIX_FMT_MJPEG}};
// What "all" offers, in ENUM_FMT's order. MJPEG only on request: the viewer's choice among
// what is offered counts on these two.
constexpr std::uint32_t kEveryPixelFormat[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
constexpr Word<Fault> kFaults[] = {{"none", Fault::kNone},
                                   {"nodev", Fault::kNoDevice},
                                   {"unplug", Fault::kUnplug},
                                   {"no-first-frame", Fault::kNoFirstFrame}};
constexpr Word<bool> kStatusBarWords[] = {{"on", true}, {"off", false}};

}  // namespace

Settings ReadSettings() {
    Settings s;
    s.devicePath = DevicePath();
    const std::uint32_t only =
        libc_next::ReadWord(kEmulatorName, kPixelFormatVariable, kPixelFormats);
    // 0 is the table's value for "all", so it selects the whole list: unset gives YUYV then BGR24
    // with YUYV as the default, while BGR24 gives a list of that one format.
    if (only != 0) {
        s.pixelFormats = {only};
    } else {
        s.pixelFormats.assign(std::begin(kEveryPixelFormat), std::end(kEveryPixelFormat));
    }
    s.fault = libc_next::ReadWord(kEmulatorName, kFaultVariable, kFaults);
    s.unplugAfter = libc_next::ReadCount(kEmulatorName, kUnplugAfterVariable, kDefaultUnplugAfter);
    s.replugAfterMs = libc_next::ReadCount(kEmulatorName, kReplugAfterVariable, kNeverReplug);
    // ReadPath may return null, which a std::string must not be built from, so null becomes the
    // empty path.
    const char* log = libc_next::ReadPath(kLogVariable);
    s.logPath = log != nullptr ? log : "";
    s.statusBar = libc_next::ReadWord(kEmulatorName, kStatusVariable, kStatusBarWords);
    return s;
}

const char* DevicePath() {
    const char* path = libc_next::ReadPath(kDevicePathVariable);
    // Only an absolute path is taken: video2 falls back to /dev/video0.
    return path != nullptr && path[0] == '/' ? path : kDefaultDevicePath;
}

const char* FaultName(Fault fault) {
    for (const Word<Fault>& f : kFaults) {
        if (f.value == fault) {
            return f.word;
        }
    }
    return kFaults[0].word;
}

}  // namespace video_device
