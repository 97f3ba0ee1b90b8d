#ifndef VV_I2C_BUS_EMULATOR_EMULATOR_LOG_H
#define VV_I2C_BUS_EMULATOR_EMULATOR_LOG_H

// The transfer log (I2C_EMU_LOG): one line per message on the bus, with the command in words.

#include <cstddef>

namespace i2c_bus {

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

// Opens the log file for one bus descriptor; -1 when nothing is logged or it cannot be opened
// (said once on stderr).
int OpenLog();
void CloseLog(int logFd);

// Appends the line to logFd (nothing when it is -1).
void LogTransfer(int logFd, const LoggedTransfer& transfer);

}  // namespace i2c_bus

#endif
