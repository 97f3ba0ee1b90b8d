#ifndef VV_I2C_BUS_EMULATOR_EMULATOR_LOG_H
#define VV_I2C_BUS_EMULATOR_EMULATOR_LOG_H

// The transfer log (I2C_EMU_LOG): one line per message on the bus, with the command in words.

#include <cstddef>

#include "tools/i2c_bus_emulator/emulator_settings.h"
#include "tools/libc_next/log_file.h"

namespace i2c_bus {

using Log = libc_next::LogFile;

// One write or read as it reached the bus, or a transfer that failed before any byte moved.
struct LoggedTransfer {
    unsigned long seq;
    int address;
    const char* direction;  // "write" or "read"
    const unsigned char* bytes;
    std::size_t count;
    const char* result;
    const char* decoded;
};

// The log the settings ask for, for one bus descriptor: nothing is logged where they ask for
// none or the file cannot be opened (said once on stderr).
Log OpenLog(const Settings& settings);

// Appends the transfer's line.
void LogTransfer(const Log& log, const LoggedTransfer& transfer);

}  // namespace i2c_bus

#endif
