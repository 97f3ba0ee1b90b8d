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

std::uint32_t ReadPixelFormat() {
    const char* value = std::getenv(kPixelFormatVariable);
    if (value == nullptr || *value == '\0' || Is(value, "YUYV")) {
        return V4L2_PIX_FMT_YUYV;
    }
    if (Is(value, "BGR24")) {
        return V4L2_PIX_FMT_BGR24;
    }
    ReportUnknown(kPixelFormatVariable, value);
    return V4L2_PIX_FMT_YUYV;
}

Fault ReadFault() {
    const char* value = std::getenv(kFaultVariable);
    if (value == nullptr || *value == '\0' || Is(value, "none")) {
        return Fault::kNone;
    }
    if (Is(value, "nodev")) {
        return Fault::kNoDevice;
    }
    if (Is(value, "unplug")) {
        return Fault::kUnplug;
    }
    if (Is(value, "no-first-frame")) {
        return Fault::kNoFirstFrame;
    }
    ReportUnknown(kFaultVariable, value);
    return Fault::kNone;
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

bool ReadStatusBar() {
    const char* value = std::getenv(kStatusVariable);
    if (value == nullptr || *value == '\0' || Is(value, "on")) {
        return true;
    }
    if (Is(value, "off")) {
        return false;
    }
    ReportUnknown(kStatusVariable, value);
    return true;
}

}  // namespace

EmulatorSettings ReadSettings() {
    EmulatorSettings s;
    s.pixelFormat = ReadPixelFormat();
    s.fault = ReadFault();
    s.unplugAfter = ReadUnplugAfter();
    const char* log = std::getenv(kLogVariable);
    s.logPath = log != nullptr ? log : "";
    s.statusBar = ReadStatusBar();
    return s;
}
