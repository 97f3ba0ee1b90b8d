#ifndef VV_I2C_BUS_EMULATOR_EMULATOR_SETTINGS_H
#define VV_I2C_BUS_EMULATOR_EMULATOR_SETTINGS_H

// What the environment asks of the emulated bus. Read at every open of the bus, so that a test
// may change it between transfers; read without the heap, like every call on the bus.

#include <cstdint>

namespace i2c_bus {

constexpr const char* kEmulatorName = "i2c bus emulator";  // how it signs what it says on stderr

constexpr const char* kLogVariable = "I2C_EMU_LOG";      // file that receives one line per transfer
constexpr const char* kFaultVariable = "I2C_EMU_FAULT";  // see Fault
constexpr const char* kFaultAtVariable = "I2C_EMU_FAULT_AT";  // the one transfer the fault hits

enum class Fault {
    kNone,
    kNoDevice,    // open fails with ENOENT
    kBusy,        // I2C_SLAVE fails with EBUSY
    kNak,         // the module does not acknowledge
    kShortWrite,  // a write moves one byte less than asked
    kReadFail,    // a read fails with EIO
    kShortRead,   // a read delivers one byte less than asked
    kCount
};

struct Settings {
    const char* logPath;  // null: nothing is logged
    Fault fault;          // for the transfer the settings were read for
};

// Reads the variables for transfer number transfer (counted from 1): a value it does not know
// is reported once on standard error and the default is used.
Settings ReadSettings(unsigned long transfer);

// The fault's word in I2C_EMU_FAULT.
const char* FaultName(Fault fault);

// How a transfer with this fault is logged ("ok" for none).
const char* FaultResult(Fault fault);

}  // namespace i2c_bus

#endif
