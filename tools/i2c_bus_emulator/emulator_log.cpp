/*
 * Turns one bus transfer into one tab-separated line, building the hex dump in a fixed stack
 * buffer and passing the finished fields to the log, or does nothing if the log is not open.
 */
#include "tools/i2c_bus_emulator/emulator_log.h"

#include <atomic>
#include <cstdio>

#include "tools/libc_next/environment.h"

namespace i2c_bus {

namespace {

constexpr std::size_t kMaxLoggedBytes = 64;

std::atomic_flag warnedLog = ATOMIC_FLAG_INIT;

}  // namespace

Log OpenLog(const Settings& settings) {
    Log log;
    if (!log.Open(settings.logPath, Log::Stamp::kNone)) {
        libc_next::WarnOnce(warnedLog, " i2c bus emulator: cannot open the I2C_EMU_LOG file\n");
    }
    return log;
}

// seq, address, direction, bytes, result, decoded, separated by tabs.
void LogTransfer(const Log& log, const LoggedTransfer& t) {
    if (!log.IsOpen()) {
        return;
    }
    // Room for the longest dump: 64 bytes take 2 + 63 * 3 = 191 characters, the " ..." mark 4 and
    // the terminator 1, which is 196 in all and within the 197 reserved.
    char bytes[kMaxLoggedBytes * 3 + sizeof " ..."] = "";
    std::size_t used = 0;
    const std::size_t shown = t.count < kMaxLoggedBytes ? t.count : kMaxLoggedBytes;
    for (std::size_t i = 0; i < shown; ++i) {
        used +=
            std::snprintf(bytes + used, sizeof bytes - used, i == 0 ? "%02x" : " %02x", t.bytes[i]);
    }
    if (shown < t.count) {
        std::snprintf(bytes + used, sizeof bytes - used, " ...");
    }
    log.Line("%lu\t0x%02x\t%s\t%s\t%s\t%s", t.seq, static_cast<unsigned>(t.address) & 0xFFu,
             t.direction, bytes, t.result, t.decoded);
}

}  // namespace i2c_bus
