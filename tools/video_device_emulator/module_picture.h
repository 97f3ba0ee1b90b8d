#ifndef VV_VIDEO_DEVICE_EMULATOR_MODULE_PICTURE_H
#define VV_VIDEO_DEVICE_EMULATOR_MODULE_PICTURE_H

// The one mapping from the camera module's state to what the picture shows, status line
// included.

#include "tools/camera_module/module_state.h"
#include "tools/video_device_emulator/picture_settings.h"

// The picture for the module as seen at one instant; showStatus draws the status line.
PictureSettings PictureFromModule(const camera_module::ModuleView& view, bool showStatus);

#endif
