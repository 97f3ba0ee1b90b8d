#ifndef VV_CAMERA_MODULE_MODULE_STATE_H
#define VV_CAMERA_MODULE_MODULE_STATE_H

// The zoom-camera module's settings as the module itself keeps them, and what its three-byte
// frames do to them. Plain data with fixed-width fields, so that the state can live in a file
// that several processes map (see shared_module.h). Motion is kept as where and when it
// started; At() works out where it is at a given time, so no thread drives it.

#include <cstddef>
#include <cstdint>

namespace camera_module {

constexpr std::uint16_t kZoomWide = 0x0000;  // 1x
constexpr std::uint16_t kZoomTele = 0x3FFF;  // 30x
constexpr double kZoomFactorAtTele = 30.0;
constexpr std::uint16_t kFocusNear = 0x0000;
constexpr std::uint16_t kFocusFar = 0x3FFF;
constexpr std::uint8_t kTopSpeed = 7;  // drive speeds above it run at it
constexpr std::uint8_t kNeutralGain = 10;
constexpr std::uint8_t kMaxGain = 20;  // white-balance red and blue gains
constexpr std::uint8_t kMaxIris = 13;  // 0 is closed, 13 wide open
constexpr std::size_t kFrameLength = 3;
constexpr std::uint8_t kFramePrefix = 0xF2;

// The data bytes that mean more than a plain value, named once for the model and for the
// emulated camera's controls, which send the frames the panel would.
constexpr std::uint8_t kActionMask = 0x0F;  // a drive: low nibble the action,
constexpr int kSpeedShift = 4;              // high nibble the speed
enum Action : std::uint8_t { kStop = 0, kIn = 1, kOut = 2, kGoToPosition = 3 };
constexpr std::uint8_t kFocusAuto = 0xFF;
constexpr std::uint8_t kFocusManual = 0xC0;
constexpr std::uint8_t kFocusHold = 0x80;
constexpr std::uint8_t kWhiteBalanceAutomatic = 0x00;
constexpr std::uint8_t kWhiteBalanceManualGains = 0x01;
constexpr std::uint8_t kWhiteBalancePushMode = 0x02;
constexpr std::uint8_t kWhiteBalancePush = 0xA5;
constexpr std::uint8_t kSwitchOn = 0x80;  // the switches of WDR, DNR and the stabilizer
constexpr std::uint8_t kSwitchOff = 0x00;

enum class FocusMode : std::uint8_t {
    kAuto = 0,    // focus follows the zoom and stays sharp
    kManual = 1,  // tele / wide drive the focus; a zoom move leaves it behind
    kHold = 2,    // focus stays where it is; drives are ignored
};

enum class WhiteBalanceMode : std::uint8_t {
    kAuto = 0,     // neutral gains
    kOnePush = 1,  // the gains measured at the last push
    kManual = 2,   // the red and blue gain registers
};

// A drive of the zoom or focus lens: from startPosition at startNs towards target, at the pace
// of speed. direction 0 means still (target == startPosition).
struct Motion {
    std::uint64_t startNs = 0;
    std::uint16_t startPosition = 0;
    std::uint16_t target = 0;
    std::int8_t direction = 0;  // +1 towards tele / far, -1 towards wide / near, 0 still
    std::uint8_t speed = 0;     // 0 to kTopSpeed
    std::uint8_t reserved[2] = {};
};

struct ModuleState {
    // Zoom: the position is where the motion started; At() gives where it is now.
    std::uint16_t zoomPosition = kZoomWide;
    std::uint16_t zoomGoToPosition = kZoomWide;  // set by the high and low byte commands
    std::uint8_t reservedZoom[4] = {};
    Motion zoom;

    // Focus.
    FocusMode focusMode = FocusMode::kAuto;
    std::uint8_t reservedFocus = 0;
    std::uint16_t focusPosition = 0;  // in auto mode At() sets it to SharpFocus()
    std::uint8_t reservedFocus2[4] = {};
    Motion focus;

    // White balance.
    WhiteBalanceMode whiteBalanceMode = WhiteBalanceMode::kAuto;
    std::uint8_t redGain = kNeutralGain;  // manual registers, 0 to kMaxGain
    std::uint8_t blueGain = kNeutralGain;
    std::uint8_t heldRedGain = kNeutralGain;  // what one-push mode measured
    std::uint8_t heldBlueGain = kNeutralGain;
    std::uint8_t reservedWhiteBalance[3] = {};
    std::uint32_t pushes = 0;  // one-push measurements taken

    // Exposure: the manual registers count only while manualExposure is set.
    bool manualExposure = false;
    std::uint8_t exposureGain = 0;  // 0 to 255, 0 dB to 48 dB
    std::uint8_t iris = 7;          // 0 to kMaxIris
    std::uint8_t shutter = 0;       // code, see ShutterSeconds()

    // Image processing.
    bool wdrOn = false;
    std::uint8_t wdrLevel = 1;  // 1 to 127
    bool dnrOn = false;
    std::uint8_t dnrLevel = 1;      // 1 to 127
    std::uint8_t videoMode = 0;     // 0 to 3
    std::uint8_t apertureGain = 0;  // 0 to 15

    // Features.
    bool mirror = false;
    bool flip = false;
    bool freeze = false;
    bool stabilizerOn = false;
    std::uint8_t stabilizerLevel = 0;   // 0 to 3
    std::uint8_t stabilizerFilter = 0;  // 0 to 3
    std::uint8_t reservedFeatures[4] = {};
    std::uint64_t freezeSinceNs = 0;  // when freeze went on: the instant the picture holds

    std::uint32_t framesTaken = 0;  // frames the module knew, since power-on
    std::uint32_t reservedEnd = 0;
};

// Derived figures for drawing the picture at one instant.
struct ModuleView {
    ModuleState state;        // as At(now): positions current, finished motions still
    double zoomFactor = 1.0;  // 1 to 30
    double focusError = 0.0;  // 0 sharp to 1 (the whole focus range away)
    double exposure = 1.0;    // brightness against automatic exposure, 0 (iris closed) up
    double redFactor = 1.0;   // white-balance channel multipliers, 1 neutral
    double blueFactor = 1.0;
    bool zoomMoving = false;
    bool focusMoving = false;
};

// The module as it comes out of power-on.
ModuleState PowerOnState();

// Applies one frame as written to the module at nowNs (CLOCK_MONOTONIC). Returns whether the
// module knew it: a frame of another length, prefix or command, an undefined action or an
// out-of-range value returns false and changes nothing.
bool ApplyFrame(ModuleState& state, const std::uint8_t* frame, std::size_t length,
                std::uint64_t nowNs);

// The state with its motions worked out up to nowNs. Fields out of their range (a damaged
// shared file) are brought back into it, so the result is always safe to draw from.
ModuleState At(const ModuleState& state, std::uint64_t nowNs);
ModuleView View(const ModuleState& state, std::uint64_t nowNs);

// 1x at kZoomWide to 30x at kZoomTele, exponential in the position.
double ZoomFactor(std::uint16_t zoomPosition);
// Where the focus is sharp for the emulated scene at a zoom position.
std::uint16_t SharpFocus(std::uint16_t zoomPosition);
// Seconds for a drive at speed (0 to kTopSpeed) to cross the whole zoom or focus range.
double CrossingSeconds(std::uint8_t speed);
// Exposure time for a shutter code; 0 for a code the module does not take.
double ShutterSeconds(std::uint8_t code);

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine.
std::uint64_t MonotonicNowNs();

}  // namespace camera_module

#endif
