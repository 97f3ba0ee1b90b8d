#include "tools/camera_module/module_state.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace camera_module {

// The layout is shared between processes through a file: it may only change together with the
// file's version (shared_module.cpp).
static_assert(std::is_trivially_copyable_v<ModuleState>, "the state is copied as bytes");
static_assert(std::is_standard_layout_v<ModuleState>, "the state has a fixed layout");
static_assert(sizeof(Motion) == 16, "Motion layout");
static_assert(sizeof(ModuleState) == 96, "ModuleState layout");
static_assert(offsetof(ModuleState, freezeSinceNs) == 80, "ModuleState layout");
static_assert(sizeof(bool) == 1, "flags are single bytes");

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr double kArrivalSlack = 1e-6;            // of a position step: rounding, not distance
constexpr double kSlowestCrossingSeconds = 30.0;  // speed 0
constexpr double kFastestCrossingSeconds = 4.0;   // kTopSpeed
constexpr double kMaxGainDb = 48.0;
constexpr double kReferenceShutterSeconds = 1.0 / 50;
constexpr std::uint8_t kReferenceIris = 7;
constexpr std::uint8_t kMaxLevel = 127;
constexpr std::uint8_t kMaxVideoMode = 3;
constexpr std::uint8_t kMaxApertureGain = 15;
constexpr std::uint8_t kMaxStabilizerSetting = 3;

// Shutter codes 0 to 7, slowest first. The panel sends 0xFF for its row 1; the module takes it
// as code 1.
constexpr double kShutterSeconds[] = {1.0 / 50,   1.0 / 100,  1.0 / 250,  1.0 / 500,
                                      1.0 / 1000, 1.0 / 2000, 1.0 / 4000, 1.0 / 10000};
constexpr std::uint8_t kShutterCodeCount = sizeof kShutterSeconds / sizeof kShutterSeconds[0];
constexpr std::uint8_t kShutterAlias = 0xFF;
constexpr std::uint8_t kShutterAliasCode = 1;

constexpr std::uint8_t kPositionHighMask = 0x3F;

Motion Still(std::uint16_t position, std::uint64_t nowNs) {
    Motion m;
    m.startNs = nowNs;
    m.startPosition = position;
    m.target = position;
    return m;
}

Motion Drive(std::uint16_t from, std::uint16_t to, std::uint8_t speed, std::uint64_t nowNs) {
    Motion m = Still(from, nowNs);
    m.target = to;
    m.direction = to > from ? 1 : (to < from ? -1 : 0);
    m.speed = m.direction != 0 ? std::min(speed, kTopSpeed) : 0;
    return m;
}

// Where a drive has got to at nowNs; whether it has arrived goes to *arrived.
std::uint16_t Position(const Motion& m, std::uint64_t nowNs, bool* arrived) {
    const double elapsed = nowNs > m.startNs ? static_cast<double>(nowNs - m.startNs) : 0.0;
    const double perNs = kZoomTele / (CrossingSeconds(m.speed) * kNanosecondsPerSecond);
    const double distance = std::abs(static_cast<double>(m.target) - m.startPosition);
    const double travelled = elapsed * perNs;
    *arrived = travelled + kArrivalSlack >= distance;
    if (*arrived) {
        return m.target;
    }
    const double moved = std::floor(travelled);
    return static_cast<std::uint16_t>(m.direction > 0 ? m.startPosition + moved
                                                      : m.startPosition - moved);
}

// A motion as read from a file is trusted only as far as it is consistent.
bool Plausible(const Motion& m) {
    if (m.startPosition > kZoomTele || m.target > kZoomTele || m.speed > kTopSpeed) {
        return false;
    }
    return (m.direction == 1 && m.target > m.startPosition) ||
           (m.direction == -1 && m.target < m.startPosition);
}

// Works a lens drive out to nowNs: the position where it is, the motion still once arrived.
void Settle(std::uint16_t* position, Motion* motion, std::uint64_t nowNs) {
    if (motion->direction == 0) {
        *motion = Still(*position, motion->startNs);
        return;
    }
    if (!Plausible(*motion)) {
        *motion = Still(*position, nowNs);
        return;
    }
    bool arrived = false;
    *position = Position(*motion, nowNs, &arrived);
    if (arrived) {
        *motion = Still(*position, nowNs);
    }
}

template <typename T>
T Within(T value, T low, T high, T fallback) {
    return value < low || value > high ? fallback : value;
}

// Brings every field of a state that may come from a damaged file back into its range.
ModuleState Repaired(ModuleState s) {
    const ModuleState fresh = PowerOnState();
    s.zoomPosition = Within(s.zoomPosition, kZoomWide, kZoomTele, fresh.zoomPosition);
    s.zoomGoToPosition = Within(s.zoomGoToPosition, kZoomWide, kZoomTele, fresh.zoomGoToPosition);
    s.focusPosition = Within(s.focusPosition, kFocusNear, kFocusFar, fresh.focusPosition);
    if (static_cast<std::uint8_t>(s.focusMode) > static_cast<std::uint8_t>(FocusMode::kHold)) {
        s.focusMode = fresh.focusMode;
    }
    if (static_cast<std::uint8_t>(s.whiteBalanceMode) >
        static_cast<std::uint8_t>(WhiteBalanceMode::kManual)) {
        s.whiteBalanceMode = fresh.whiteBalanceMode;
    }
    const std::uint8_t zero = 0;
    s.redGain = Within(s.redGain, zero, kMaxGain, fresh.redGain);
    s.blueGain = Within(s.blueGain, zero, kMaxGain, fresh.blueGain);
    s.heldRedGain = Within(s.heldRedGain, zero, kMaxGain, fresh.heldRedGain);
    s.heldBlueGain = Within(s.heldBlueGain, zero, kMaxGain, fresh.heldBlueGain);
    s.iris = Within(s.iris, zero, kMaxIris, fresh.iris);
    s.shutter = Within<std::uint8_t>(s.shutter, 0, kShutterCodeCount - 1, fresh.shutter);
    s.wdrLevel = Within<std::uint8_t>(s.wdrLevel, 1, kMaxLevel, fresh.wdrLevel);
    s.dnrLevel = Within<std::uint8_t>(s.dnrLevel, 1, kMaxLevel, fresh.dnrLevel);
    s.videoMode = Within(s.videoMode, zero, kMaxVideoMode, fresh.videoMode);
    s.apertureGain = Within(s.apertureGain, zero, kMaxApertureGain, fresh.apertureGain);
    s.stabilizerLevel = Within(s.stabilizerLevel, zero, kMaxStabilizerSetting, zero);
    s.stabilizerFilter = Within(s.stabilizerFilter, zero, kMaxStabilizerSetting, zero);
    return s;
}

// ---- What each command does ------------------------------------------------------------------
// Each returns whether the module takes the data byte; one that does not leaves the state alone.
// The frame decoder of the bus emulator (frame_decoder.c) is an independent reading of the
// same commands, kept as the tests' oracle and for the log's words.

using Handler = bool (*)(ModuleState& s, std::uint8_t data, std::uint64_t nowNs);

bool ZoomDrive(ModuleState& s, std::uint8_t data, std::uint64_t nowNs) {
    const auto speed = static_cast<std::uint8_t>(data >> kSpeedShift);
    switch (data & kActionMask) {
        case kStop:
            s.zoom = Still(s.zoomPosition, nowNs);
            return true;
        case kIn:
            s.zoom = Drive(s.zoomPosition, kZoomTele, speed, nowNs);
            return true;
        case kOut:
            s.zoom = Drive(s.zoomPosition, kZoomWide, speed, nowNs);
            return true;
        case kGoToPosition:
            s.zoom = Drive(s.zoomPosition, s.zoomGoToPosition, kTopSpeed, nowNs);
            return true;
        default:
            return false;
    }
}

bool ZoomPositionHigh(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data > kPositionHighMask) {
        return false;
    }
    s.zoomGoToPosition = static_cast<std::uint16_t>(data << 8 | (s.zoomGoToPosition & 0xFF));
    return true;
}

bool ZoomPositionLow(ModuleState& s, std::uint8_t data, std::uint64_t) {
    s.zoomGoToPosition = static_cast<std::uint16_t>((s.zoomGoToPosition & 0x3F00) | data);
    return true;
}

bool Focus(ModuleState& s, std::uint8_t data, std::uint64_t nowNs) {
    // The mode bytes first: their low nibble would otherwise read as a drive.
    const struct {
        std::uint8_t data;
        FocusMode mode;
    } kModes[] = {{kFocusAuto, FocusMode::kAuto},
                  {kFocusManual, FocusMode::kManual},
                  {kFocusHold, FocusMode::kHold}};
    for (const auto& m : kModes) {
        if (data == m.data) {
            // Leaving auto keeps the lens where auto had put it.
            s.focusMode = m.mode;
            s.focus = Still(s.focusPosition, nowNs);
            return true;
        }
    }
    const auto speed = static_cast<std::uint8_t>(data >> kSpeedShift);
    const std::uint8_t action = data & kActionMask;
    if (action != kStop && action != kIn && action != kOut) {
        return false;
    }
    if (s.focusMode != FocusMode::kManual) {
        return true;  // taken, but only manual mode lets the buttons drive the lens
    }
    if (action == kStop) {
        s.focus = Still(s.focusPosition, nowNs);
    } else {
        s.focus = Drive(s.focusPosition, action == kIn ? kFocusFar : kFocusNear, speed, nowNs);
    }
    return true;
}

// The gains in effect in the current mode.
void EffectiveGains(const ModuleState& s, std::uint8_t* red, std::uint8_t* blue) {
    switch (s.whiteBalanceMode) {
        case WhiteBalanceMode::kManual:
            *red = s.redGain;
            *blue = s.blueGain;
            return;
        case WhiteBalanceMode::kOnePush:
            *red = s.heldRedGain;
            *blue = s.heldBlueGain;
            return;
        default:
            *red = kNeutralGain;
            *blue = kNeutralGain;
            return;
    }
}

bool WhiteBalanceMode_(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data == kWhiteBalanceAutomatic) {
        s.whiteBalanceMode = WhiteBalanceMode::kAuto;
        return true;
    }
    if (data == kWhiteBalanceManualGains) {
        s.whiteBalanceMode = WhiteBalanceMode::kManual;
        return true;
    }
    return false;
}

bool WhiteBalancePush(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data == kWhiteBalancePushMode) {
        // One-push mode holds whatever balance was in effect until the first push.
        if (s.whiteBalanceMode != WhiteBalanceMode::kOnePush) {
            EffectiveGains(s, &s.heldRedGain, &s.heldBlueGain);
            s.whiteBalanceMode = WhiteBalanceMode::kOnePush;
        }
        return true;
    }
    if (data == kWhiteBalancePush) {
        // The emulated scene is grey, so a measurement always finds the neutral gains.
        if (s.whiteBalanceMode == WhiteBalanceMode::kOnePush) {
            s.heldRedGain = kNeutralGain;
            s.heldBlueGain = kNeutralGain;
            ++s.pushes;
        }
        return true;
    }
    return false;
}

// A register that takes the values low to high.
template <std::uint8_t ModuleState::*Field, std::uint8_t Low, std::uint8_t High>
bool Register(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data < Low || data > High) {
        return false;
    }
    s.*Field = data;
    return true;
}

// A switch whose data byte is on or off, nothing else.
template <bool ModuleState::*Field, std::uint8_t On, std::uint8_t Off>
bool Switch(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data != On && data != Off) {
        return false;
    }
    s.*Field = data == On;
    return true;
}

bool Shutter(ModuleState& s, std::uint8_t data, std::uint64_t) {
    if (data == kShutterAlias) {
        data = kShutterAliasCode;
    }
    if (data >= kShutterCodeCount) {
        return false;
    }
    s.shutter = data;
    return true;
}

bool Freeze(ModuleState& s, std::uint8_t data, std::uint64_t nowNs) {
    if (data > 1) {
        return false;
    }
    // A second "on" keeps the picture of the first.
    if (data == 1 && !s.freeze) {
        s.freezeSinceNs = nowNs;
    }
    s.freeze = data == 1;
    return true;
}

using S = ModuleState;

// Command byte -> what it does. 0x03, 0x26 and 0x33 reach the module from the command set, but
// the module gives them no meaning.
const struct {
    std::uint8_t command;
    Handler handler;
} kCommands[] = {
    {0x00, ZoomDrive},
    {0x01, ZoomPositionHigh},
    {0x02, ZoomPositionLow},
    {0x04, Focus},
    {0x10, WhiteBalanceMode_},
    {0x11, Register<&S::redGain, 0, kMaxGain>},
    {0x12, Register<&S::blueGain, 0, kMaxGain>},
    {0x14, WhiteBalancePush},
    {0x20, Switch<&S::manualExposure, 1, 0>},
    {0x21, Register<&S::exposureGain, 0, 255>},
    {0x22, Shutter},
    {0x23, Register<&S::iris, 0, kMaxIris>},
    {0x24, Switch<&S::wdrOn, kSwitchOn, kSwitchOff>},
    {0x25, Switch<&S::dnrOn, kSwitchOn, kSwitchOff>},
    {0x27, Register<&S::apertureGain, 0, kMaxApertureGain>},
    {0x28, Register<&S::wdrLevel, 1, kMaxLevel>},
    {0x29, Register<&S::dnrLevel, 1, kMaxLevel>},
    {0x2A, Register<&S::videoMode, 0, kMaxVideoMode>},
    {0x30, Switch<&S::mirror, 1, 0>},
    {0x31, Switch<&S::flip, 1, 0>},
    {0x32, Freeze},
    {0x34, Switch<&S::stabilizerOn, kSwitchOn, kSwitchOff>},
    {0x35, Register<&S::stabilizerLevel, 0, kMaxStabilizerSetting>},
    {0x36, Register<&S::stabilizerFilter, 0, kMaxStabilizerSetting>},
};

double Decibels(double db) { return std::pow(10.0, db / 20.0); }

// White-balance gain 0 to 20 as a channel multiplier: 0.5 to 2, 1 at the neutral 10.
double GainFactor(std::uint8_t gain) {
    return std::pow(2.0, (static_cast<double>(gain) - kNeutralGain) / kNeutralGain);
}

double Exposure(const ModuleState& s) {
    if (!s.manualExposure) {
        return 1.0;
    }
    if (s.iris == 0) {
        return 0.0;  // closed
    }
    // Each iris step is half a stop.
    const double iris = std::pow(2.0, (static_cast<double>(s.iris) - kReferenceIris) / 2.0);
    const double gain = Decibels(s.exposureGain * kMaxGainDb / 255.0);
    return iris * gain * ShutterSeconds(s.shutter) / kReferenceShutterSeconds;
}

}  // namespace

ModuleState PowerOnState() {
    ModuleState s;
    s.focusPosition = SharpFocus(s.zoomPosition);
    return s;
}

bool ApplyFrame(ModuleState& state, const std::uint8_t* frame, std::size_t length,
                std::uint64_t nowNs) {
    if (frame == nullptr || length != kFrameLength || frame[0] != kFramePrefix) {
        return false;
    }
    for (const auto& c : kCommands) {
        if (c.command != frame[1]) {
            continue;
        }
        ModuleState next = At(state, nowNs);
        if (!c.handler(next, frame[2], nowNs)) {
            return false;
        }
        ++next.framesTaken;
        state = next;
        return true;
    }
    return false;
}

ModuleState At(const ModuleState& state, std::uint64_t nowNs) {
    ModuleState s = Repaired(state);
    Settle(&s.zoomPosition, &s.zoom, nowNs);
    switch (s.focusMode) {
        case FocusMode::kAuto:
            s.focusPosition = SharpFocus(s.zoomPosition);
            s.focus = Still(s.focusPosition, s.focus.startNs);
            break;
        case FocusMode::kManual:
            Settle(&s.focusPosition, &s.focus, nowNs);
            break;
        case FocusMode::kHold:
            s.focus = Still(s.focusPosition, s.focus.startNs);
            break;
    }
    return s;
}

ModuleView View(const ModuleState& state, std::uint64_t nowNs) {
    ModuleView v;
    v.state = At(state, nowNs);
    const ModuleState& s = v.state;
    v.zoomFactor = ZoomFactor(s.zoomPosition);
    v.focusError = std::abs(static_cast<double>(s.focusPosition) - SharpFocus(s.zoomPosition)) /
                   (kFocusFar - kFocusNear);
    v.exposure = Exposure(s);
    std::uint8_t red = kNeutralGain;
    std::uint8_t blue = kNeutralGain;
    EffectiveGains(s, &red, &blue);
    v.redFactor = GainFactor(red);
    v.blueFactor = GainFactor(blue);
    v.zoomMoving = s.zoom.direction != 0;
    v.focusMoving = s.focus.direction != 0;
    return v;
}

double ZoomFactor(std::uint16_t zoomPosition) {
    const double p = std::min<double>(zoomPosition, kZoomTele) / kZoomTele;
    return std::pow(kZoomFactorAtTele, p);
}

std::uint16_t SharpFocus(std::uint16_t zoomPosition) {
    // A subject a few metres away: the sharp lens position moves further out as the zoom closes
    // in, over the middle half of the focus range.
    const std::uint16_t zoom = std::min(zoomPosition, kZoomTele);
    return static_cast<std::uint16_t>(kFocusFar / 4 + zoom / 2);
}

double CrossingSeconds(std::uint8_t speed) {
    // Geometric between the slowest and the fastest pace, so each step is the same ratio.
    if (speed >= kTopSpeed) {
        return kFastestCrossingSeconds;
    }
    const double step = speed / static_cast<double>(kTopSpeed);
    return kSlowestCrossingSeconds *
           std::pow(kFastestCrossingSeconds / kSlowestCrossingSeconds, step);
}

double ShutterSeconds(std::uint8_t code) {
    if (code == kShutterAlias) {
        code = kShutterAliasCode;
    }
    return code < kShutterCodeCount ? kShutterSeconds[code] : 0.0;
}

std::uint64_t MonotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace camera_module
