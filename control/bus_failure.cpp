/*
 * Turns the status of a failed transfer and its errno into one line of advice for the operator.
 * BusFailure chooses by status first and by errno within it, because the same errno means
 * different things at different stages, and falls back to the system's own error text where it has
 * no advice. The device path and the address are not passed in: they are read when the text is
 * made, so they must still be those of the failed transfer. BusNumber and I2cdetectHint add an
 * i2cdetect command where the path yields a bus number.
 */
#include "control/bus_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "camera/i2c_transport.h"
#include "camera/say.h"

namespace control {

namespace {

// The bus number of an i2c-dev path, for i2cdetect's command line; empty for another path.
std::string BusNumber() {
    const char* prefix = "/dev/i2c-";
    const std::size_t length = std::strlen(prefix);
    // Something must follow the prefix: "/dev/i2c-1" gives "1", while a bare "/dev/i2c-" counts as
    // another path and gives the empty string.
    if (std::strncmp(busDevicePath, prefix, length) == 0 && busDevicePath[length] != '\0') {
        return busDevicePath + length;
    }
    return "";
}

std::string I2cdetectHint(const char* what) {
    const std::string bus = BusNumber();
    // The text starts with its own blank, so callers append it directly to a word. Bus 1 gives "
    // ('i2cdetect -y 1' shows it as UU)"; without a bus number nothing is added and the sentence
    // still reads whole.
    return bus.empty() ? "" : Say(" ('i2cdetect -y %s' %s)", bus.c_str(), what);
}

}  // namespace

std::string BusFailure(unsigned char status, int error) {
    const char* device = busDevicePath;
    const int address = deviceAddress;
    switch (status) {
        case kStatusOpenFailed:
            if (error == ENOENT) {
                // A missing kBusDevice is taken to mean that I2C is off; any other missing path is
                // taken as a wrong bus name.
                if (std::strcmp(device, kBusDevice) == 0) {
                    return Say(
                        "no %s: I2C is not enabled; enable it with 'sudo raspi-config' "
                        "(Interface Options, I2C) and reboot",
                        device);
                }
                return Say("no %s: no such I2C bus%s", device,
                           BusNumber().empty() ? "; name one such as /dev/i2c-1"
                                               : " ('i2cdetect -l' lists the buses)");
            }
            if (error == EACCES || error == EPERM) {
                return Say(
                    "permission denied on %s: add the user to the i2c group "
                    "('sudo adduser $USER i2c'), then log out and in again",
                    device);
            }
            if (error == EBUSY) {
                return Say("bus busy: %s is held by another program; try again when it is done",
                           device);
            }
            return Say("cannot open %s: %s", device, std::strerror(error));
        case kStatusSlaveSelectFailed:
            // EBUSY here concerns the address; under the open status it concerns the whole device,
            // and under the write status a timeout.
            if (error == EBUSY) {
                return Say(
                    "bus busy: address 0x%02x on %s is claimed by a kernel driver%s; "
                    "unload that driver or use another --address",
                    address, device, I2cdetectHint("shows it as UU").c_str());
            }
            if (error == ENOTTY || error == EINVAL) {
                return Say("%s is not an I2C bus device; name one such as /dev/i2c-1", device);
            }
            return Say("cannot select address 0x%02x on %s: %s", address, device,
                       std::strerror(error));
        case kStatusWriteFailed:
            // Zero means the system reported no error, only fewer bytes written, so this comes
            // before the fallback, where strerror would describe a success.
            if (error == 0) {
                return Say(
                    "short write to address 0x%02x on %s: the module took only part of "
                    "the command; check the wiring and its power, then try again",
                    address, device);
            }
            // Which of the two codes a missing acknowledge gives depends on the bus adapter's
            // driver, so both are taken.
            if (error == EREMOTEIO || error == ENXIO) {
                return Say(
                    "no acknowledge from address 0x%02x on %s: is the camera module "
                    "connected and powered, and is 0x%02x its address?%s",
                    address, device, address,
                    I2cdetectHint("lists the addresses that answer").c_str());
            }
            if (error == EAGAIN || error == ETIMEDOUT || error == EBUSY) {
                return Say(
                    "bus busy: the write to address 0x%02x on %s timed out; check that "
                    "nothing else holds the bus lines, then try again",
                    address, device);
            }
            return Say("writing to address 0x%02x on %s failed: %s", address, device,
                       std::strerror(error));
        default:
            return Say("the camera link returned status 0x%02x", status);
    }
}

}  // namespace control
