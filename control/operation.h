#ifndef VV_CONTROL_OPERATION_H
#define VV_CONTROL_OPERATION_H

#include <functional>
#include <optional>
#include <string>

#include "control/told_state.h"

namespace control {

// One operation parsed from a command line or a script line, not yet done. A Session runs it.
struct Operation {
    std::string text;  // the words as given, for messages ("zoom in --speed 3")
    // A script's sleep: nothing is sent, the caller waits (and may cap or cut the wait).
    std::optional<double> sleepSeconds;
    // Sends the operation's frames in order and updates what the module was told; returns the
    // status of the first transfer that failed (later frames are then left out).
    std::function<unsigned char(ToldState&)> perform;
};

}  // namespace control

#endif
