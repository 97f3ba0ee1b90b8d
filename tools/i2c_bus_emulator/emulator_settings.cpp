/*
 * Turns the environment into settings for one numbered transfer, and names faults by using the
 * enum's value as an index into two tables, which must therefore keep the order of Fault.
 */
#include "tools/i2c_bus_emulator/emulator_settings.h"

#include "tools/libc_next/environment.h"

namespace i2c_bus {

namespace {

using libc_next::Word;

// The first is the default, also where the variable is unset.
constexpr Word<Fault> kFaults[] = {
    {"none", Fault::kNone},
    {"nodev", Fault::kNoDevice},
    {"busy", Fault::kBusy},
    {"nak", Fault::kNak},
    {"short-write", Fault::kShortWrite},
    {"read-fail", Fault::kReadFail},
    {"short-read", Fault::kShortRead},
};
// As logged, in the order of Fault.
constexpr const char* kResults[] = {"ok", "nodev", "busy", "nak", "short", "eio", "short"};
// Checks the count only: two swapped rows would still compile and give FaultName the wrong word.
static_assert(sizeof kFaults / sizeof kFaults[0] == static_cast<int>(Fault::kCount),
              "one word per fault");
static_assert(sizeof kResults / sizeof kResults[0] == static_cast<int>(Fault::kCount),
              "one logged result per fault");

constexpr std::uint32_t kEveryTransfer = 0;

}  // namespace

Settings ReadSettings(unsigned long transfer) {
    Settings s;
    s.logPath = libc_next::ReadPath(kLogVariable);
    s.fault = libc_next::ReadWord(kEmulatorName, kFaultVariable, kFaults);
    const std::uint32_t at = libc_next::ReadCount(kEmulatorName, kFaultAtVariable, kEveryTransfer);
    // With 3 asked for, transfer 3 keeps the fault and transfers 2 and 4 run with none; 0 leaves
    // it on for all.
    if (at != kEveryTransfer && at != transfer) {
        s.fault = Fault::kNone;
    }
    return s;
}

const char* FaultName(Fault fault) { return kFaults[static_cast<int>(fault)].word; }

const char* FaultResult(Fault fault) { return kResults[static_cast<int>(fault)]; }

}  // namespace i2c_bus
