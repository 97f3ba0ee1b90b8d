#ifndef VV_I2C_BUS_EMULATOR_EMULATOR_SETTINGS_H
#define VV_I2C_BUS_EMULATOR_EMULATOR_SETTINGS_H

// What the environment asks of the emulated bus. Read at every open of the bus, so that a test
// may change it between transfers.

#include <atomic>

namespace i2c_bus {

enum class Fault { kNone, kNoDevice, kBusy, kNak, kShortWrite, kReadFail, kShortRead, kCount };

// How a transfer with this fault is logged ("ok" for none).
const char* FaultResult(Fault fault);

// The fault I2C_EMU_FAULT (and I2C_EMU_FAULT_AT) asks of transfer number transfer.
Fault FaultForTransfer(unsigned long transfer);

// The I2C_EMU_LOG file; null when nothing is to be logged.
const char* LogPath();

// Writes message to stderr the first time only.
void WarnOnce(std::atomic_flag& once, const char* message);

}  // namespace i2c_bus

#endif
