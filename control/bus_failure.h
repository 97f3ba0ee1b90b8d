#ifndef VV_CONTROL_BUS_FAILURE_H
#define VV_CONTROL_BUS_FAILURE_H

#include <string>

namespace control {

// One line on why a transfer failed and what to do about it, for the transport's status and
// errno on the device and address in use ("no /dev/i2c-1: I2C is not enabled; ...").
std::string BusFailure(unsigned char status, int error);

}  // namespace control

#endif
