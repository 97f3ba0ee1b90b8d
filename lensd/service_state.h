#ifndef VV_LENSD_SERVICE_STATE_H
#define VV_LENSD_SERVICE_STATE_H

#include <string>

#include "capture.h"
#include "control/told_state.h"

// What GET /api/v1/state answers, written once; its JSON names are the members' names.
struct ServiceState {
    std::string version = VV_VERSION;
    CaptureStatus capture;
    int clients = 0;  // watching the picture now
    control::ToldState told;  // what the camera module has been told, null where unknown
};

#endif
