#ifndef VV_LENSD_PRESET_H
#define VV_LENSD_PRESET_H

#include <string>

#include "control/told_state.h"

// A named set of what the module was told: its known settings, without drives or speeds.
struct Preset {
    std::string name;
    control::ToldState told;
};

// The settings of told a preset keeps: the drives and their speeds go.
control::ToldState PresetSettings(const control::ToldState& told);

// Whether a preset would set anything.
bool AnySetting(const control::ToldState& told);

#endif
