#include "emulator_settings.h"

#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
constexpr Word<std::uint32_t> kPixelFormats[] = {{"YUYV", V4L2_PIX_FMT_YUYV},
                                                 {"BGR24", V4L2_PIX_FMT_BGR24}};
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

std::uint32_t ReadUnplugAfter() {
    const char* value = std::getenv(kUnplugAfterVariable);
    if (value == nullptr || *value == '\0') {
        return kDefaultUnplugAfter;
    }
    char* end = nullptr;
    const unsigned long frames = std::strtoul(value, &end, 10);
    if (*value == '-' || *end != '\0' || frames > UINT32_MAX) {
        ReportUnknown(kUnplugAfterVariable, value);
        return kDefaultUnplugAfter;
    }
    return static_cast<std::uint32_t>(frames);
}

}  // namespace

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
    s.pixelFormat = ReadWord(kPixelFormatVariable, kPixelFormats);
    s.fault = ReadWord(kFaultVariable, kFaults);
    s.unplugAfter = ReadUnplugAfter();
    const char* log = std::getenv(kLogVariable);
    s.logPath = log != nullptr ? log : "";
    s.statusBar = ReadWord(kStatusVariable, kStatusBarWords);
    return s;
}
