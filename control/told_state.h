#ifndef VV_CONTROL_TOLD_STATE_H
#define VV_CONTROL_TOLD_STATE_H

#include <optional>

namespace control {

// What the camera module has been told since this program started. The link is write-only,
// so a setting no command has set is unknown (nullopt), whatever the module or the panel's
// start-up values hold. Numbers are the operator's values (a speed 1 to 15, a level 1 to 127).
struct ToldState {
    // Zoom
    // kZoomContinuous after a drive, kZoomPositioning after a go-to
    std::optional<unsigned char> zoomMode;
    std::optional<unsigned> zoomSpeed;     // the speed of the last drive sent
    std::optional<unsigned> zoomPosition;  // the last position gone to
    // Focus
    std::optional<unsigned char> focusMode;  // kFocusAuto, kFocusManual or kFocusOther
    std::optional<unsigned> focusSpeed;
    // White balance
    std::optional<unsigned char> whiteBalanceMode;  // kWhiteBalanceAuto, ...OnePush, ...Manual
    std::optional<unsigned> redGain;
    std::optional<unsigned> blueGain;
    // Exposure
    std::optional<bool> manualExposure;
    std::optional<unsigned> exposureGain;
    std::optional<unsigned> iris;
    std::optional<unsigned> shutter;  // the shutter setting, 0 to 7
    // Image enhancement
    std::optional<bool> wideDynamicRange;
    std::optional<unsigned> wdrLevel;
    std::optional<bool> noiseReduction;
    std::optional<unsigned> dnrLevel;
    std::optional<unsigned> videoMode;
    std::optional<unsigned> apertureGain;
    std::optional<bool> mirror;
    std::optional<bool> flip;
    std::optional<bool> freeze;
    std::optional<bool> stabilizer;
    std::optional<unsigned> stabilizerLevel;
    std::optional<unsigned> stabilizerFilter;
    // The drives this program set moving and has not stopped: +1 zoom in or focus tele
    // (far), -1 zoom out or focus wide (near), 0 stopped.
    int zoomDrive = 0;
    int focusDrive = 0;
};

}  // namespace control

#endif
