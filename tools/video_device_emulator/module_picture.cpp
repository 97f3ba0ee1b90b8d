/*
 * Turns one snapshot of the module into picture settings: real-valued factors become clamped
 * integers, functions that are off become level 0, and the same snapshot is written out as the
 * status text. That text is built piece by piece, each Append moving a shared write position on.
 * Nothing is kept between calls, so equal snapshots give equal settings.
 */
#include "tools/video_device_emulator/module_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr double kBlurPerFocusError = 60;  // a fifth of the focus range away is fully blurred
constexpr double kMaxExposure = 64;        // past this the picture is white anyway

// Fixed point with kGainUnity standing for 1.0. Clamping comes before the rounding, so a huge
// factor cannot overflow the int.
int Fixed(double factor, double most) {
    return static_cast<int>(std::lround(std::clamp(factor, 0.0, most) * kGainUnity));
}

// Appends to the status line as far as it has room.
void Append(char* line, std::size_t* used, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Append(char* line, std::size_t* used, const char* format, ...) {
    // Only the terminator would fit, so the piece is dropped.
    if (*used + 1 >= kStatusTextSize) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + *used, kStatusTextSize - *used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole piece needed, even when it was cut. Capping the
    // position at the terminator keeps it inside the buffer and makes later calls return at once.
    if (n > 0) {
        *used = std::min(*used + static_cast<std::size_t>(n), kStatusTextSize - 1);
    }
}

const char* FocusWord(camera_module::FocusMode mode) {
    switch (mode) {
        case camera_module::FocusMode::kManual:
            return "MAN";
        case camera_module::FocusMode::kHold:
            return "HOLD";
        default:
            return "AUTO";
    }
}

// Like a module's on-screen display: the zoom, focus, white balance and exposure always, the
// other functions while they are on, the video mode last.
void StatusLine(const camera_module::ModuleView& view, char* line) {
    const camera_module::ModuleState& s = view.state;
    std::size_t used = 0;
    line[0] = '\0';
    // While the zoom moves, a direction that is not positive reads as OUT.
    const char* zoomMove = !view.zoomMoving ? "" : s.zoom.direction > 0 ? " IN" : " OUT";
    Append(line, &used, "ZOOM %.1fX%s", view.zoomFactor, zoomMove);
    Append(line, &used, "  FOCUS %s", FocusWord(s.focusMode));
    // In automatic focus neither the position nor SOFT is shown, though the picture may still be
    // blurred. SOFT also starts later than the blur: an error of 0.01 gives 0.6, rounded to a blur
    // of 1, without the word.
    if (s.focusMode != camera_module::FocusMode::kAuto) {
        const int percent = (s.focusPosition - camera_module::kFocusNear) * 100 /
                            (camera_module::kFocusFar - camera_module::kFocusNear);
        Append(line, &used, " %d%%%s", percent, view.focusError > 0.02 ? " SOFT" : "");
    }
    switch (s.whiteBalanceMode) {
        case camera_module::WhiteBalanceMode::kManual:
            Append(line, &used, "  WB MAN R%u B%u", s.redGain, s.blueGain);
            break;
        case camera_module::WhiteBalanceMode::kOnePush:
            Append(line, &used, "  WB ONE-PUSH");
            break;
        default:
            Append(line, &used, "  WB AUTO");
    }
    if (s.manualExposure) {
        Append(line, &used, "  AE MAN GAIN %u IRIS %u SHUT %u", s.exposureGain, s.iris, s.shutter);
    } else {
        Append(line, &used, "  AE AUTO");
    }
    if (s.wdrOn) {
        Append(line, &used, "  WDR %u", s.wdrLevel);
    }
    if (s.dnrOn) {
        Append(line, &used, "  DNR %u", s.dnrLevel);
    }
    if (s.apertureGain > 0) {
        Append(line, &used, "  APERTURE %u", s.apertureGain);
    }
    if (s.mirror) {
        Append(line, &used, "  MIRROR");
    }
    if (s.flip) {
        Append(line, &used, "  FLIP");
    }
    if (s.freeze) {
        Append(line, &used, "  FREEZE");
    }
    if (s.stabilizerOn) {
        Append(line, &used, "  STAB %u/%u", s.stabilizerLevel, s.stabilizerFilter);
    }
    // Being last, the mode is the first to be lost when the line is too long.
    Append(line, &used, "  MODE %u", s.videoMode);
}

}  // namespace

PictureSettings PictureFromModule(const camera_module::ModuleView& view, bool showStatus) {
    const camera_module::ModuleState& s = view.state;
    PictureSettings p;
    // Thousandths, so 2.5 becomes 2500; the clamp keeps the result between 1000 and 1000000.
    p.zoomMilli =
        static_cast<std::uint32_t>(std::lround(std::clamp(view.zoomFactor, 1.0, 1000.0) * 1000));
    p.focusBlur = static_cast<int>(
        std::lround(std::clamp(view.focusError * kBlurPerFocusError, 0.0, double(kMaxFocusBlur))));
    p.redGain = Fixed(view.redFactor, 4);
    p.blueGain = Fixed(view.blueFactor, 4);
    p.exposureGain = Fixed(view.exposure, kMaxExposure);
    // A function that is on at level 0 is raised to 1, because 0 means off in the settings.
    p.wdrLevel = s.wdrOn ? std::clamp<int>(s.wdrLevel, 1, kMaxWdrLevel) : 0;
    p.dnrLevel = s.dnrOn ? std::clamp<int>(s.dnrLevel, 1, kMaxDnrLevel) : 0;
    p.aperture = std::min<int>(s.apertureGain, kMaxAperture);
    p.mirror = s.mirror;
    p.flip = s.flip;
    p.freeze = s.freeze;
    // Shifted by one to leave 0 for off: module levels 0 to 3 become 1 to 4, and at 4 the picture
    // no longer shakes.
    p.stabilizerLevel = s.stabilizerOn ? 1 + std::min<int>(s.stabilizerLevel, 3) : 0;
    p.showStatus = showStatus;
    // Filled in even when showStatus is false; the flag alone decides whether it is drawn.
    StatusLine(view, p.status);
    return p;
}
