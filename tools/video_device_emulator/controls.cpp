/*
 * Maps V4L2 control ids to the camera module through one constant table, whose rows pair a
 * function that reads the value from a ModuleState with one that builds the bus frames to set it.
 * A caller finds a row with FindControl or NextControl, brings the wanted value into range with
 * FitValue, and then calls the row's frames function. That order matters, because the frame
 * builders cut values down to bytes without checking them. Nothing here sends a frame or changes
 * the module, and the returned rows stay valid for the life of the program.
 */
#include "tools/video_device_emulator/controls.h"

#include <algorithm>
#include <iterator>

namespace video_device {

namespace {

using camera_module::FocusMode;
using camera_module::ModuleState;
using camera_module::WhiteBalanceMode;

namespace m = camera_module;

// The commands the controls send.
constexpr std::uint8_t kZoomDrive = 0x00;
constexpr std::uint8_t kZoomGoToHigh = 0x01;
constexpr std::uint8_t kZoomGoToLow = 0x02;
constexpr std::uint8_t kFocus = 0x04;
constexpr std::uint8_t kWhiteBalanceMode = 0x10;
constexpr std::uint8_t kWhiteBalancePushCommand = 0x14;
// ZOOM_CONTINUOUS: the sign is the direction, the magnitude the module's speed plus one, so
// that 0 stops and the slowest speed stays reachable.
constexpr std::int32_t kZoomPaces = camera_module::kTopSpeed + 1;

// Where auto focus holds the lens at the widest zoom, as at power-on (camera_module::SharpFocus).
constexpr std::int32_t kFocusAtPowerOn = 0x0FFF;

// Both flags at once: a class row is only a heading, with no value to get or to set.
constexpr std::uint32_t kClassFlags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
constexpr std::uint32_t kButtonFlags = V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE;
// The zoom moves by itself once told, so its value is read at each request.
constexpr std::uint32_t kMovingFlags = V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE;

// One frame with one data byte. The cast keeps the low 8 bits, so a value above 255 would lose its
// upper part; the rows that pass their value straight through have ranges meant to fit a byte.
std::vector<Frame> One(std::uint8_t command, std::int32_t data) {
    return {{camera_module::kFramePrefix, command, static_cast<std::uint8_t>(data)}};
}

// A register that takes the value as its data byte.
template <std::uint8_t command>
std::vector<Frame> Register(std::int32_t value) {
    return One(command, value);
}

// A switch the module takes as 0x80 on, 0x00 off.
template <std::uint8_t command>
std::vector<Frame> HighBitSwitch(std::int32_t value) {
    return One(command, value != 0 ? m::kSwitchOn : m::kSwitchOff);
}

// The member is a template argument rather than a captured one, so each use is a plain function
// whose address fits the table's read pointer.
template <typename Field, Field ModuleState::*field>
std::int32_t Read(const ModuleState& s) {
    return static_cast<std::int32_t>(s.*field);
}

// The position takes two frames, as a frame has a single data byte: 0x1234 would go out as 0x12
// and then 0x34. The drive command comes last, after both halves of its target.
std::vector<Frame> ZoomTo(std::int32_t position) {
    return {{camera_module::kFramePrefix, kZoomGoToHigh, static_cast<std::uint8_t>(position >> 8)},
            {camera_module::kFramePrefix, kZoomGoToLow, static_cast<std::uint8_t>(position)},
            {camera_module::kFramePrefix, kZoomDrive, m::kGoToPosition}};
}

// Turns a signed pace into a drive command. Pace 1 gives speed 0 inward and pace -3 gives speed 2
// outward; pace 0 has to leave early, since the subtraction below would make its speed -1.
std::vector<Frame> ZoomDrive(std::int32_t pace) {
    if (pace == 0) {
        return One(kZoomDrive, m::kStop);
    }
    const std::int32_t speed = (pace > 0 ? pace : -pace) - 1;
    // The shift binds tighter than the or, so the speed sits above the bits that hold the
    // direction.
    return One(kZoomDrive, speed << m::kSpeedShift | (pace > 0 ? m::kIn : m::kOut));
}

// The way back from ZoomDrive: direction -1 with speed 2 reads as -3. A direction of 0 reads as 0
// whatever speed is stored, hence the product.
std::int32_t ZoomPace(const ModuleState& s) { return s.zoom.direction * (s.zoom.speed + 1); }

// Each row gives id, name, type, minimum, maximum, step, default, flags, read and frames, in that
// order. A new row goes where its id sorts, and its lambdas must capture nothing, or they would
// not convert to the function pointers.
constexpr Control kControls[] = {
    {V4L2_CID_USER_CLASS, "User Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, kClassFlags,
     nullptr, nullptr},
    {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0,
     [](const ModuleState& s) -> std::int32_t {
         // Any mode other than kAuto reads as 0, the one-push mode included.
         return s.whiteBalanceMode == WhiteBalanceMode::kAuto;
     },
     [](std::int32_t on) {
         return One(kWhiteBalanceMode,
                    on != 0 ? m::kWhiteBalanceAutomatic : m::kWhiteBalanceManualGains);
     }},
    // One push: the module measures the scene in its one-push mode.
    {V4L2_CID_DO_WHITE_BALANCE, "Do White Balance", V4L2_CTRL_TYPE_BUTTON, 0, 0, 0, 0, kButtonFlags,
     nullptr,
     [](std::int32_t) {
         // Two frames under the same command byte: the mode is chosen first, then the push is
         // given. The value is ignored, as a button has none.
         return std::vector<Frame>{
             {camera_module::kFramePrefix, kWhiteBalancePushCommand, m::kWhiteBalancePushMode},
             {camera_module::kFramePrefix, kWhiteBalancePushCommand, m::kWhiteBalancePush}};
     }},
    {V4L2_CID_RED_BALANCE, "Red Balance", V4L2_CTRL_TYPE_INTEGER, 0, camera_module::kMaxGain, 1,
     camera_module::kNeutralGain, 0, Read<std::uint8_t, &ModuleState::redGain>, Register<0x11>},
    {V4L2_CID_BLUE_BALANCE, "Blue Balance", V4L2_CTRL_TYPE_INTEGER, 0, camera_module::kMaxGain, 1,
     camera_module::kNeutralGain, 0, Read<std::uint8_t, &ModuleState::blueGain>, Register<0x12>},
    {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 0, 0,
     Read<std::uint8_t, &ModuleState::exposureGain>, Register<0x21>},
    {V4L2_CID_HFLIP, "Horizontal Flip", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0,
     Read<bool, &ModuleState::mirror>, Register<0x30>},
    {V4L2_CID_VFLIP, "Vertical Flip", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0,
     Read<bool, &ModuleState::flip>, Register<0x31>},
    {V4L2_CID_SHARPNESS, "Sharpness", V4L2_CTRL_TYPE_INTEGER, 0, 15, 1, 0, 0,
     Read<std::uint8_t, &ModuleState::apertureGain>, Register<0x27>},
    {V4L2_CID_CAMERA_CLASS, "Camera Controls", V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0, kClassFlags,
     nullptr, nullptr},
    // The menu's first two entries are the module's two modes, and the switch's data byte.
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, V4L2_EXPOSURE_AUTO,
     V4L2_EXPOSURE_MANUAL, 1, V4L2_EXPOSURE_AUTO, 0, Read<bool, &ModuleState::manualExposure>,
     Register<0x20>},
    // The module has no command that places the focus lens: it is driven, or follows the zoom.
    {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", V4L2_CTRL_TYPE_INTEGER, camera_module::kFocusNear,
     camera_module::kFocusFar, 1, kFocusAtPowerOn,
     V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE,
     Read<std::uint16_t, &ModuleState::focusPosition>, nullptr},
    {V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0,
     [](const ModuleState& s) -> std::int32_t { return s.focusMode == FocusMode::kAuto; },
     [](std::int32_t on) { return One(kFocus, on != 0 ? m::kFocusAuto : m::kFocusManual); }},
    {V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", V4L2_CTRL_TYPE_INTEGER, camera_module::kZoomWide,
     camera_module::kZoomTele, 1, camera_module::kZoomWide, kMovingFlags,
     Read<std::uint16_t, &ModuleState::zoomPosition>, ZoomTo},
    {V4L2_CID_ZOOM_CONTINUOUS, "Zoom, Continuous", V4L2_CTRL_TYPE_INTEGER, -kZoomPaces, kZoomPaces,
     1, 0, kMovingFlags, ZoomPace, ZoomDrive},
    {V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", V4L2_CTRL_TYPE_INTEGER, 0, camera_module::kMaxIris,
     1, 7, 0, Read<std::uint8_t, &ModuleState::iris>, Register<0x23>},
    {V4L2_CID_WIDE_DYNAMIC_RANGE, "Wide Dynamic Range", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0,
     Read<bool, &ModuleState::wdrOn>, HighBitSwitch<0x24>},
    {V4L2_CID_IMAGE_STABILIZATION, "Image Stabilization", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 0, 0,
     Read<bool, &ModuleState::stabilizerOn>, HighBitSwitch<0x34>},
};

// Enumeration walks the table in order.
constexpr bool IdsAscend() {
    for (std::size_t i = 1; i < std::size(kControls); ++i) {
        // The comparison also refuses equal ids, of which FindControl would return only the first.
        if (kControls[i - 1].id >= kControls[i].id) {
            return false;
        }
    }
    return true;
}
// NextControl takes the first larger id it meets, which is the nearest one only while the rows are
// sorted; a misplaced row stops the build here.
static_assert(IdsAscend(), "the controls in the order of their ids");

// Indexed by the control's value, so the order must follow V4L2_EXPOSURE_AUTO (0) and
// V4L2_EXPOSURE_MANUAL (1).
constexpr const char* kExposureMenu[] = {"Auto Mode", "Manual Mode"};

}  // namespace

const Control* FindControl(std::uint32_t id) {
    const auto found = std::find_if(std::begin(kControls), std::end(kControls),
                                    [&](const Control& c) { return c.id == id; });
    return found != std::end(kControls) ? found : nullptr;
}

// id need not be in the table, and 0 gives the first row. The caller strips the enumeration flags
// beforehand: with V4L2_CTRL_FLAG_NEXT_CTRL still set, id would be above every row and the answer
// null.
const Control* NextControl(std::uint32_t id) {
    const auto found = std::find_if(std::begin(kControls), std::end(kControls),
                                    [&](const Control& c) { return c.id > id; });
    return found != std::end(kControls) ? found : nullptr;
}

// Knows the names of one menu control by its id; a second menu row in the table would need its own
// names and a case here. The index is unsigned, so one upper bound is enough.
const char* MenuName(const Control& control, std::uint32_t index) {
    if (control.id != V4L2_CID_EXPOSURE_AUTO || index >= std::size(kExposureMenu)) {
        return nullptr;
    }
    return kExposureMenu[index];
}

bool FitValue(const Control& control, std::int32_t* value) {
    switch (control.type) {
        case V4L2_CTRL_TYPE_MENU:
            // A menu index is refused rather than clamped, and the value is left as it was.
            return *value >= control.minimum && *value <= control.maximum;
        case V4L2_CTRL_TYPE_BOOLEAN:
            *value = *value != 0;
            return true;
        case V4L2_CTRL_TYPE_BUTTON:
            *value = 0;
            return true;
        default: {
            // Worked out in 64 bits, so that neither the difference nor the rounding can overflow.
            // Clamping first keeps the difference at zero or more, which the rounding by integer
            // division relies on.
            const std::int64_t clamped =
                std::clamp<std::int64_t>(*value, control.minimum, control.maximum);
            // A step of 0, as in the class rows, counts as 1 to avoid dividing by zero.
            const std::int64_t step = control.step > 0 ? control.step : 1;
            // Rounds to the nearest step counted from the minimum. With a range of 0 to 255 and a
            // step of 10, 27 gives (27 + 5) / 10 = 3 steps, or 30; 255 gives 26 steps, or 260,
            // which the min below brings back to 255.
            const std::int64_t steps = (clamped - control.minimum + step / 2) / step;
            *value = static_cast<std::int32_t>(
                std::min<std::int64_t>(control.minimum + steps * step, control.maximum));
            return true;
        }
    }
}

}  // namespace video_device
