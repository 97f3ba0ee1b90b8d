#ifndef VV_VIDEO_DEVICE_EMULATOR_CONTROLS_H
#define VV_VIDEO_DEVICE_EMULATOR_CONTROLS_H

// The camera module's functions as V4L2 controls: one table row per control, each read from the
// module's state and set by the very frames the panel sends over the bus, so a control set
// through V4L2 changes the module (and the picture) as the bus command does, and a command sent
// over the bus shows in the control's value.

#include <linux/videodev2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/camera_module/module_state.h"

namespace video_device {

using Frame = std::array<std::uint8_t, camera_module::kFrameLength>;

struct Control {
    std::uint32_t id;
    const char* name;  // the kernel's name for the standard control
    v4l2_ctrl_type type;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t step;
    std::int32_t defaultValue;  // the module's at power-on
    std::uint32_t flags;
    // The value in the module's state (with its motions worked out); null for a control that
    // cannot be read (a class or a button).
    std::int32_t (*read)(const camera_module::ModuleState& state);
    // The frames that set value, already within the range; null for a control that cannot be set.
    std::vector<Frame> (*frames)(std::int32_t value);
};

// The control with this id, or null.
const Control* FindControl(std::uint32_t id);

// The first control whose id is above id, in the order of ids (V4L2_CTRL_FLAG_NEXT_CTRL), or
// null after the last.
const Control* NextControl(std::uint32_t id);

// The menu entry's name for a menu control, or null where index names none.
const char* MenuName(const Control& control, std::uint32_t index);

// Brings value into the control's range as a driver does: integers clamped to the range and
// rounded to the step, booleans to 0 or 1; false for a menu index that names no entry.
bool FitValue(const Control& control, std::int32_t* value);

// The control class a control id belongs to (V4L2_CTRL_CLASS_USER, V4L2_CTRL_CLASS_CAMERA).
constexpr std::uint32_t ClassOf(std::uint32_t id) { return id & 0x0FFF0000u; }

}  // namespace video_device

#endif
