#include "tools/video_device_emulator/emulator_settings.h"

#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

bool Is(const char* value, const char* word) { return std::strcmp(value, word) == 0; }

void ReportUnknown(const char* variable, const char* value) {
    std::fprintf(stderr, " video device emulator: %s=%s is not known, using the default\n",
                 variable, value);
}

template <typename Value>
struct Word {
    const char* word;
    Value value;
};

// The words of each variable; the first is the default, also where the variable is unset.
constexpr Word<std::uint32_t> kPixelFormats[] = {
    {"all", 0}, {"YUYV", V4L2_PIX_FMT_YUYV}, {"BGR24", V4L2_PIX_FMT_BGR24}};
// What "all" offers, in ENUM_FMT's order.
constexpr std::uint32_t kEveryPixelFormat[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24};
constexpr Word<Fault> kFaults[] = {{"none", Fault::kNone},
                                   {"nodev", Fault::kNoDevice},
                                   {"unplug", Fault::kUnplug},
                                   {"no-first-frame", Fault::kNoFirstFrame}};
constexpr Word<bool> kStatusBarWords[] = {{"on", true}, {"off", false}};

template <typename Value, std::size_t count>
Value ReadWord(const char* variable, const Word<Value> (&words)[count]) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return words[0].value;
    }
    for (const Word<Value>& w : words) {
        if (Is(value, w.word)) {
            return w.value;
        }
    }
    ReportUnknown(variable, value);
    return words[0].value;
}

std::uint32_t ReadCount(const char* variable, std::uint32_t fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long count = std::strtoul(value, &end, 10);
    if (*value == '-' || *end != '\0' || count >= UINT32_MAX) {
        ReportUnknown(variable, value);
        return fallback;
    }
    return static_cast<std::uint32_t>(count);
}

}  // namespace

const char* DevicePath() {
    const char* path = std::getenv(kDevicePathVariable);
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

EmulatorSettings ReadSettings() {
    EmulatorSettings s;
    s.devicePath = DevicePath();
    const std::uint32_t only = ReadWord(kPixelFormatVariable, kPixelFormats);
    if (only != 0) {
        s.pixelFormats = {only};
    } else {
        s.pixelFormats.assign(std::begin(kEveryPixelFormat), std::end(kEveryPixelFormat));
    }
    s.fault = ReadWord(kFaultVariable, kFaults);
    s.unplugAfter = ReadCount(kUnplugAfterVariable, kDefaultUnplugAfter);
    s.replugAfterMs = ReadCount(kReplugAfterVariable, kNeverReplug);
    const char* log = std::getenv(kLogVariable);
    s.logPath = log != nullptr ? log : "";
    s.statusBar = ReadWord(kStatusVariable, kStatusBarWords);
    return s;
}
