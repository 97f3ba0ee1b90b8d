#include "camera/camera_settings.h"

unsigned char zoomMode;
unsigned char zoomSpeed;
unsigned char focusSpeed;
std::uint16_t zoomPos;
unsigned char manRedGain;
unsigned char manBlueGain;
unsigned char manualgain;
unsigned char manualIris;
unsigned char manualShutter;
unsigned char wdrLevel;
unsigned char dnrLevel;
unsigned char videoMode;
unsigned char aperatureGain;
unsigned char stableizerLevel;
unsigned char stableizerFilter;
unsigned char focusMode;
unsigned char awbModus;
unsigned char aexModus;

namespace {

// Stored as they are even where a control's range is narrower (gains 64, iris 32):
// they are never sent, only kept until the operator moves the control.
constexpr unsigned char kDefaultValues[kDefaultValueCount] = {
    0,   // zoomPos
    3,   // zoomSpeed
    3,   // focusSpeed
    32,  // manualgain
    0,   // manualShutter
    32,  // manualIris
    1,   // wdrLevel
    1,   // dnrLevel
    64,  // manRedGain
    64,  // manBlueGain
    2,   // stableizerLevel
    2,   // stableizerFilter
    2,   // aperatureGain
    3,   // videoMode
};

constexpr unsigned kMaxDigits = 7;

}  // namespace

unsigned char LoadDefaultValuesAtStartUp(unsigned char* defaultValues) {
    for (unsigned i = 0; i < kDefaultValueCount; ++i) {
        defaultValues[i] = kDefaultValues[i];
    }
    return 0;
}

void ConvertUint2string(unsigned int value, char* text) {
    // Values beyond seven digits keep only their last seven, so the write never grows past
    // the widest buffer any caller is told to provide.
    unsigned int divisor = 1;
    unsigned digits = 1;
    value %= 10000000u;
    while (digits < kMaxDigits && value / divisor >= 10) {
        divisor *= 10;
        ++digits;
    }
    for (unsigned i = 0; i < digits; ++i) {
        text[i] = static_cast<char>('0' + value / divisor);
        value %= divisor;
        divisor /= 10;
    }
}
