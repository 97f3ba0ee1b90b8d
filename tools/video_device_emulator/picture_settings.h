#ifndef VV_VIDEO_DEVICE_EMULATOR_PICTURE_SETTINGS_H
#define VV_VIDEO_DEVICE_EMULATOR_PICTURE_SETTINGS_H

// What the camera module's functions do to the picture, in the renderer's own terms. The
// module's state is mapped to this in one place (module_picture.cpp), so the renderer knows
// nothing of command bytes and the mapping can be checked on its own.

#include <cstddef>
#include <cstdint>

constexpr int kMaxFocusBlur = 12;  // blur radius, in pixels of a 720-row picture
constexpr int kGainUnity = 256;    // gains are fixed point: 256 is 1.0
constexpr int kMaxWdrLevel = 127;  // the module's level range
constexpr int kMaxDnrLevel = 127;
constexpr int kMaxAperture = 15;        // the module's aperture-gain range
constexpr int kMaxStabilizerLevel = 4;  // 0: off, 1 to 4: the module's levels 0 to 3
constexpr std::size_t kStatusTextSize = 160;

struct PictureSettings {
    std::uint32_t zoomMilli = 1000;  // zoom factor times 1000: 1000 is the widest view
    int focusBlur = 0;               // 0 sharp, up to kMaxFocusBlur
    int redGain = kGainUnity;        // white balance, applied to red and blue
    int blueGain = kGainUnity;
    int exposureGain = kGainUnity;  // brightness before the tone curve
    int wdrLevel = 0;               // 0 off
    int dnrLevel = 0;               // 0 off
    int aperture = 0;               // sharpening, 0 none
    bool mirror = false;
    bool flip = false;
    bool freeze = false;
    int stabilizerLevel = 0;
    bool showStatus = true;
    char status[kStatusTextSize] = "";  // the on-screen display's one line
};

#endif
