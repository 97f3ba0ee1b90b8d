#ifndef VV_VIDEO_DEVICE_EMULATOR_EMULATOR_SETTINGS_H
#define VV_VIDEO_DEVICE_EMULATOR_EMULATOR_SETTINGS_H

// What the environment asks of the emulated camera. Read at every open of the device, so that
// one test process can open it once per scenario.

#include <cstdint>
#include <string>
#include <vector>

namespace video_device {

constexpr const char* kEmulatorName =
    "video device emulator";  // how it signs what it says on stderr

constexpr const char* kDevicePathVariable = "VIDEO_EMU_DEVICE";  // the node played
constexpr const char* kDefaultDevicePath = "/dev/video0";

constexpr const char* kPixelFormatVariable =
    "VIDEO_EMU_PIXEL_FORMAT";                              // all (default), YUYV, BGR24, MJPEG
constexpr const char* kFaultVariable = "VIDEO_EMU_FAULT";  // see Fault
constexpr const char* kUnplugAfterVariable = "VIDEO_EMU_UNPLUG_AFTER";     // frames before unplug
constexpr const char* kReplugAfterVariable = "VIDEO_EMU_REPLUG_AFTER_MS";  // unset: never
constexpr const char* kLogVariable = "VIDEO_EMU_LOG";        // file that receives one line per call
constexpr const char* kStatusVariable = "VIDEO_EMU_STATUS";  // on (default) or off

constexpr std::uint32_t kDefaultUnplugAfter = 100;
constexpr std::uint32_t kNeverReplug = UINT32_MAX;

enum class Fault {
    kNone,
    kNoDevice,      // open fails with ENOENT
    kUnplug,        // the camera goes away after a number of frames
    kNoFirstFrame,  // streaming starts, but no frame ever arrives
};

struct Settings {
    std::string devicePath;
    std::vector<std::uint32_t> pixelFormats;  // V4L2 fourccs offered, the first the default
    Fault fault;
    std::uint32_t unplugAfter;
    std::uint32_t replugAfterMs;  // kNeverReplug: the unplugged camera stays away
    std::string logPath;          // empty: nothing is logged
    bool statusBar;               // the module's state in a line at the bottom of the picture
};

// Reads the variables: a value it does not know is reported once on standard error and the
// default is used.
Settings ReadSettings();

// The node the emulator plays: $VIDEO_EMU_DEVICE, else /dev/video0. Read at every call that
// names a path, without allocating.
const char* DevicePath();

// The fault's word in VIDEO_EMU_FAULT.
const char* FaultName(Fault fault);

}  // namespace video_device

#endif
