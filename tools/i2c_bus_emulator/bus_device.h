#ifndef VV_I2C_BUS_EMULATOR_BUS_DEVICE_H
#define VV_I2C_BUS_EMULATOR_BUS_DEVICE_H

// I2C bus 1 as the i2c-dev driver and the Raspberry Pi's adapter present it, with the camera
// module at address 0x1E: the emulated descriptors, what each call does on them, and the frames
// that reach the module.

#include <sys/types.h>

#include <cstddef>

#include "tools/i2c_bus_emulator/emulator_log.h"
#include "tools/i2c_bus_emulator/emulator_settings.h"

namespace i2c_bus {

constexpr char kBusPath[] = "/dev/i2c-1";
constexpr int kModuleAddress = 0x1E;

struct BusHandle {
    int fd = -1;
    Log log;  // closed with the descriptor
    int accessMode = 0;
    int address = 0;  // 0 until selected, as the kernel's client starts
    Fault fault = Fault::kNone;
    unsigned long transfer = 0;
    dev_t device = 0;  // identity of the memfd behind fd, to notice a number reused behind our back
    ino64_t inode = 0;
};

bool IsBusPath(const char* path);

// A new emulated bus descriptor, or -1 with errno set as the driver would.
int OpenBus(int flags);

// Copies the state of fd; false when fd is not an emulated bus descriptor.
bool LookUp(int fd, BusHandle* copy);

// Forgets fd where it was a bus descriptor closed behind our back and its number reused.
void DropIfStale(int fd);

// Forgets fd and closes its log; the caller closes fd itself.
void ForgetBus(int fd);

// The calls on a bus descriptor: results and errno as the driver's.
int BusIoctl(const BusHandle& h, unsigned long request, void* argument);
ssize_t BusWrite(const BusHandle& h, const void* buffer, std::size_t count);
ssize_t BusRead(const BusHandle& h, void* buffer, std::size_t count);

}  // namespace i2c_bus

#endif
