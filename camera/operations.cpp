/*
 * Carries out the operator's actions: a setting is stored in the shared camera settings, and a
 * selector with its value byte goes to the matching I2C family function, whose status is returned.
 * The speed and mode setters only store; the drive, go-to and mode-sending functions read those
 * stored values, so the setter has to run first. Settings are stored before the send and stay
 * stored when it fails, so they hold what was asked for, not what the camera confirmed. The plain
 * on/off switches are sent without being stored.
 */
#include "camera/operations.h"

#include <cstdint>
#include <iterator>

#include "camera/camera_settings.h"
#include "camera/command_set.h"
#include "camera/i2c_transport.h"

namespace {

// Each selector must be passed to its own family's function. One that has no row there sends
// nothing and returns kStatusSelectorOutOfFamily.
constexpr unsigned char kZoomIn = 0x01;
constexpr unsigned char kZoomOut = 0x02;
constexpr unsigned char kZoomStop = 0x03;
constexpr unsigned char kZoomGoToPosition = 0x06;
constexpr unsigned char kZoomPositionHigh = 0x07;
constexpr unsigned char kZoomPositionLow = 0x08;
constexpr unsigned char kFocusTele = 0x12;
constexpr unsigned char kFocusWide = 0x13;
constexpr unsigned char kFocusStop = 0x14;
constexpr unsigned char kAwbRedGain = 0x23;
constexpr unsigned char kAwbBlueGain = 0x24;
constexpr unsigned char kAwbPush = 0x25;
constexpr unsigned char kAexManualSwitch = 0x30;
constexpr unsigned char kAexManualGain = 0x31;
constexpr unsigned char kAexShutter = 0x32;
constexpr unsigned char kAexIris = 0x34;
constexpr unsigned char kAexVideoMode = 0x36;
constexpr unsigned char kAexWideDynamicRange = 0x38;
constexpr unsigned char kAexNoiseReduction = 0x39;
constexpr unsigned char kAexApertureGain = 0x3B;
constexpr unsigned char kFeatureMirror = 0x51;
constexpr unsigned char kFeatureFlip = 0x52;
constexpr unsigned char kFeatureFreeze = 0x53;
constexpr unsigned char kFeatureStabilizer = 0x54;
constexpr unsigned char kFeatureStabilizerLevel = 0x56;
constexpr unsigned char kFeatureStabilizerFilter = 0x57;

// Modes to selectors. Neither list follows selector order: manual focus (1) is 0x15, and
// white balance's one-push mode (1) is 0x22.
constexpr unsigned char kFocusModeSelectors[] = {0x10, 0x15, 0x11};
// Indexed by the stored mode, so the entries must keep the order of the kWhiteBalance constants:
// kWhiteBalanceManual, 2, picks 0x21.
constexpr unsigned char kWhiteBalanceModeSelectors[] = {0x20, 0x22, 0x21};

constexpr unsigned char kSwitchOn = 0x80;  // registers that take the state in bit 7
constexpr unsigned char kTwoBitSettingMask = 0x03;
constexpr unsigned char kShutterSettingSentAs255 = 1;
// The character '0', not the number 0 that the other modes start from.
constexpr unsigned char kExposureModeMarker = '0';

// Both statuses are already known when this runs, so it only chooses what to report and cannot
// hold back the second frame: 0 and 130 give 130.
unsigned char FirstFailure(unsigned char first, unsigned char second) {
    return first != kStatusOk ? first : second;
}

// Taking the value by copy gives the family function an address to read from, so a constant, or a
// byte that differs from the stored setting, can be sent.
unsigned char Feature(unsigned char selector, unsigned char value) {
    return I2C_Feature_Fuction(selector, &value);
}

unsigned char Exposure(unsigned char selector, unsigned char value) {
    return I2C_AEX_Fuction(selector, &value);
}

}  // namespace

void LoadStartSettings() {
    // Zeroed first, so a slot that the loader leaves unwritten starts as 0.
    unsigned char defaultValues[kDefaultValueCount] = {};
    LoadDefaultValuesAtStartUp(defaultValues);

    // Each default is one byte, so the starting position can be at most 255, although
    // SetZoomPosition accepts up to 0x3FFF.
    zoomPos = defaultValues[kDefaultZoomPos];
    zoomSpeed = defaultValues[kDefaultZoomSpeed];
    focusSpeed = defaultValues[kDefaultFocusSpeed];
    manualgain = defaultValues[kDefaultManualGain];
    manualShutter = defaultValues[kDefaultManualShutter];
    manualIris = defaultValues[kDefaultManualIris];
    wdrLevel = defaultValues[kDefaultWdrLevel];
    dnrLevel = defaultValues[kDefaultDnrLevel];
    manRedGain = defaultValues[kDefaultManRedGain];
    manBlueGain = defaultValues[kDefaultManBlueGain];
    stableizerLevel = defaultValues[kDefaultStableizerLevel];
    stableizerFilter = defaultValues[kDefaultStableizerFilter];
    aperatureGain = defaultValues[kDefaultAperatureGain];
    videoMode = defaultValues[kDefaultVideoMode];

    // The modes start at row 0 whatever row the window file preselects.
    zoomMode = 0;
    focusMode = 0;
    awbModus = 0;
    aexModus = kExposureModeMarker;
}

// The drives pass no value byte, which holds only while their rows take the data from the speed or
// from a fixed operand.
unsigned char ZoomIn() { return I2C_Zoom_Fuction(kZoomIn, zoomSpeed, nullptr); }

unsigned char ZoomOut() { return I2C_Zoom_Fuction(kZoomOut, zoomSpeed, nullptr); }

unsigned char ZoomStop() { return I2C_Zoom_Fuction(kZoomStop, zoomSpeed, nullptr); }

void SetZoomSpeed(unsigned char speed) { zoomSpeed = speed; }

void SetZoomMode(unsigned char mode) { zoomMode = mode; }

unsigned char SetZoomPosition(int position) {
    // The mask wraps instead of limiting: 0x4000 becomes 0 and -1 becomes 0x3FFF. For 0x1234 the
    // halves are 0x12 and 0x34.
    const int p = position & kMaxZoomPosition;
    zoomPos = static_cast<std::uint16_t>(p);
    unsigned char high = static_cast<unsigned char>(p >> 8);
    unsigned char low = static_cast<unsigned char>(p & 0xFF);
    // Both halves go out whatever the first returns, as they always have from the panel.
    const unsigned char first = I2C_Zoom_Fuction(kZoomPositionHigh, zoomSpeed, &high);
    // Keeping the high half's status in a variable fixes the order of the frames; two calls
    // written as arguments of FirstFailure could run in either order.
    return FirstFailure(first, I2C_Zoom_Fuction(kZoomPositionLow, zoomSpeed, &low));
}

unsigned char GoToZoomPosition() {
    // kStatusOk here means only that nothing failed. The position sent earlier is not acted on
    // until zoomMode is kZoomPositioning.
    if (zoomMode != kZoomPositioning) {
        return kStatusOk;
    }
    // Gives the call a readable byte; its 0 goes out only if the row takes its data from the
    // value.
    unsigned char unused = 0;
    return I2C_Zoom_Fuction(kZoomGoToPosition, zoomSpeed, &unused);
}

unsigned char FocusTele() { return I2C_Focus_Fuction(kFocusTele, focusSpeed, nullptr); }

unsigned char FocusWide() { return I2C_Focus_Fuction(kFocusWide, focusSpeed, nullptr); }

unsigned char FocusStop() { return I2C_Focus_Fuction(kFocusStop, focusSpeed, nullptr); }

void SetFocusSpeed(unsigned char speed) { focusSpeed = speed; }

void SetFocusMode(unsigned char mode) { focusMode = mode; }

unsigned char SendFocusMode() {
    // Guards the array index: the table has three entries, so a stored mode of 3 or more must not
    // reach it.
    if (focusMode >= std::size(kFocusModeSelectors)) {
        return kStatusOk;
    }
    return I2C_Focus_Fuction(kFocusModeSelectors[focusMode], focusSpeed, nullptr);
}

void SetWhiteBalanceMode(unsigned char mode) { awbModus = mode; }

unsigned char SendWhiteBalanceMode() {
    if (awbModus >= std::size(kWhiteBalanceModeSelectors)) {
        return kStatusOk;
    }
    return I2C_AWB_Fuction(kWhiteBalanceModeSelectors[awbModus], nullptr);
}

unsigned char PushWhiteBalance() { return I2C_AWB_Fuction(kAwbPush, nullptr); }

unsigned char SetRedGain(unsigned char gain) {
    // Limited before it is stored, so the setting and the sent byte agree: 25 is stored and sent
    // as 20.
    manRedGain = gain > kMaxWhiteBalanceGain ? kMaxWhiteBalanceGain : gain;
    return I2C_AWB_Fuction(kAwbRedGain, &manRedGain);
}

unsigned char SetBlueGain(unsigned char gain) {
    manBlueGain = gain > kMaxWhiteBalanceGain ? kMaxWhiteBalanceGain : gain;
    return I2C_AWB_Fuction(kAwbBlueGain, &manBlueGain);
}

unsigned char SetManualExposure(bool on) { return Exposure(kAexManualSwitch, on ? 1 : 0); }

unsigned char SetManualGain(unsigned char gain) {
    manualgain = gain;
    return I2C_AEX_Fuction(kAexManualGain, &manualgain);
}

unsigned char SetIris(unsigned char iris) {
    manualIris = iris > kMaxIris ? kMaxIris : iris;
    return I2C_AEX_Fuction(kAexIris, &manualIris);
}

unsigned char SetShutter(unsigned char setting) {
    manualShutter = setting;
    // The stored setting stays 1 while 255 goes out, so manualShutter keeps the list's numbering.
    // Other settings are sent unchanged.
    return Exposure(kAexShutter, setting == kShutterSettingSentAs255 ? 255 : setting);
}

unsigned char SetWideDynamicRange(bool on) {
    // Shares its selector with SetWdrLevel, so only the byte tells switch from level. The state
    // must sit in bit 7 with the low seven bits clear; a plain 1 would count as a level in a
    // switch-or-level row.
    return Exposure(kAexWideDynamicRange, on ? kSwitchOn : 0);
}

unsigned char SetWdrLevel(unsigned char level) {
    wdrLevel = level;
    // Level 0 sends the same byte as SetWideDynamicRange(false), and 128 the same as switching it
    // on. The noise reduction pair below works alike.
    return I2C_AEX_Fuction(kAexWideDynamicRange, &wdrLevel);
}

unsigned char SetNoiseReduction(bool on) {
    return Exposure(kAexNoiseReduction, on ? kSwitchOn : 0);
}

unsigned char SetDnrLevel(unsigned char level) {
    dnrLevel = level;
    return I2C_AEX_Fuction(kAexNoiseReduction, &dnrLevel);
}

unsigned char SetVideoMode(unsigned char setting) {
    // Masked before storing, so setting 5 is both stored and sent as 1.
    videoMode = setting & kTwoBitSettingMask;
    return I2C_AEX_Fuction(kAexVideoMode, &videoMode);
}

unsigned char SetApertureGain(unsigned char setting) {
    aperatureGain = setting;
    return Exposure(kAexApertureGain, setting);
}

unsigned char SetMirror(bool on) { return Feature(kFeatureMirror, on ? 1 : 0); }

unsigned char SetFlip(bool on) { return Feature(kFeatureFlip, on ? 1 : 0); }

unsigned char SetFreeze(bool on) { return Feature(kFeatureFreeze, on ? 1 : 0); }

// Unlike mirror, flip and freeze, the stabilizer takes its state in bit 7.
unsigned char SetStabilizer(bool on) { return Feature(kFeatureStabilizer, on ? kSwitchOn : 0); }

unsigned char SetStabilizerLevel(unsigned char setting) {
    stableizerLevel = setting;
    return Feature(kFeatureStabilizerLevel, setting);
}

unsigned char SetStabilizerFilter(unsigned char setting) {
    stableizerFilter = setting;
    // Only the sent byte is masked: setting 6 goes out as 2, while stableizerFilter keeps 6.
    return Feature(kFeatureStabilizerFilter, setting & kTwoBitSettingMask);
}
