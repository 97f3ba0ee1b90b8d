#ifndef VV_LENSD_SERVICE_STATE_H
#define VV_LENSD_SERVICE_STATE_H

#include <cstddef>
#include <string>
#include <vector>

#include "capture.h"
#include "control/told_state.h"
#include "mqtt_link.h"

// A preset as the state lists it: every client sees another's changes.
struct PresetEntry {
    std::string name;
    std::size_t slot = 0;  // from 1; the first nine are the keys' slots
};

// What GET /api/v1/state answers, written once; its JSON names are the members' names.
struct ServiceState {
    std::string version = VV_VERSION;
    CaptureStatus capture;
    int clients = 0;  // watching the picture now
    control::ToldState told;  // what the camera module has been told, null where unknown
    std::vector<PresetEntry> presets;
    MqttStatus mqtt;  // the broker link: disabled, disconnected or connected, and why
};

#endif
