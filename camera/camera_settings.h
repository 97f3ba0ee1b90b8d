#ifndef VV_CAMERA_CAMERA_SETTINGS_H
#define VV_CAMERA_CAMERA_SETTINGS_H

#include <cstdint>

// The operator's last choices, shared by the control handlers. Zero until start-up fills them.
extern unsigned char zoomMode;
extern unsigned char zoomSpeed;
extern unsigned char focusSpeed;
extern std::uint16_t zoomPos;
extern unsigned char manRedGain;
extern unsigned char manBlueGain;
extern unsigned char manualgain;
extern unsigned char manualIris;
extern unsigned char manualShutter;
extern unsigned char wdrLevel;
extern unsigned char dnrLevel;
extern unsigned char videoMode;
extern unsigned char aperatureGain;
extern unsigned char stableizerLevel;
extern unsigned char stableizerFilter;
extern unsigned char focusMode;
extern unsigned char awbModus;
extern unsigned char aexModus;

// Positions in the start-up defaults array.
enum DefaultValueIndex : unsigned {
    kDefaultZoomPos,
    kDefaultZoomSpeed,
    kDefaultFocusSpeed,
    kDefaultManualGain,
    kDefaultManualShutter,
    kDefaultManualIris,
    kDefaultWdrLevel,
    kDefaultDnrLevel,
    kDefaultManRedGain,
    kDefaultManBlueGain,
    kDefaultStableizerLevel,
    kDefaultStableizerFilter,
    kDefaultAperatureGain,
    kDefaultVideoMode,
    kDefaultValueCount
};

// Fills indices 0 to 13 of the caller's array with the start-up defaults; returns 0.
unsigned char LoadDefaultValuesAtStartUp(unsigned char* defaultValues);

// Writes the decimal digits of value (up to seven) into text, with no terminating zero:
// the caller hands in a cleared buffer with room for the digits and one zero byte.
void ConvertUint2string(unsigned int value, char* text);

#endif
