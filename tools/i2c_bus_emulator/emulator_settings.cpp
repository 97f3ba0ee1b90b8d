#include "tools/i2c_bus_emulator/emulator_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/libc_next/libc_next.h"

namespace i2c_bus {

namespace {

constexpr char kLogVariable[] = "I2C_EMU_LOG";
constexpr char kFaultVariable[] = "I2C_EMU_FAULT";
constexpr char kFaultAtVariable[] = "I2C_EMU_FAULT_AT";

const struct {
    const char* name;    // as given in I2C_EMU_FAULT
    const char* result;  // as logged
} kFaults[] = {
    {"", "ok"},
    {"nodev", "nodev"},
    {"busy", "busy"},
    {"nak", "nak"},
    {"short-write", "short"},
    {"read-fail", "eio"},
    {"short-read", "short"},
};
static_assert(sizeof kFaults / sizeof kFaults[0] == static_cast<int>(Fault::kCount),
              "one row per fault");

std::atomic_flag warnedFault = ATOMIC_FLAG_INIT;
std::atomic_flag warnedFaultAt = ATOMIC_FLAG_INIT;

}  // namespace

const char* FaultResult(Fault fault) { return kFaults[static_cast<int>(fault)].result; }

Fault FaultForTransfer(unsigned long transfer) {
    const char* name = std::getenv(kFaultVariable);
    if (name == nullptr || name[0] == '\0') {
        return Fault::kNone;
    }
    Fault fault = Fault::kNone;
    for (int f = 1; f < static_cast<int>(Fault::kCount); ++f) {
        if (std::strcmp(name, kFaults[f].name) == 0) {
            fault = static_cast<Fault>(f);
        }
    }
    if (fault == Fault::kNone) {
        WarnOnce(warnedFault, " i2c bus emulator: unknown I2C_EMU_FAULT ignored\n");
        return Fault::kNone;
    }
    const char* at = std::getenv(kFaultAtVariable);
    if (at == nullptr || at[0] == '\0') {
        return fault;
    }
    char* end = nullptr;
    const unsigned long n = std::strtoul(at, &end, 10);
    if (at[0] < '0' || at[0] > '9' || *end != '\0' || n == 0) {
        WarnOnce(warnedFaultAt,
                 " i2c bus emulator: I2C_EMU_FAULT_AT is not a transfer number, ignored\n");
        return fault;
    }
    return n == transfer ? fault : Fault::kNone;
}

const char* LogPath() {
    const char* path = std::getenv(kLogVariable);
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void WarnOnce(std::atomic_flag& once, const char* message) {
    if (!once.test_and_set()) {
        const int saved = errno;
        libc_next::Write(STDERR_FILENO, message, std::strlen(message));
        errno = saved;
    }
}

}  // namespace i2c_bus
