#include "tools/i2c_bus_emulator/emulator_log.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "tools/i2c_bus_emulator/emulator_settings.h"
#include "tools/libc_next/libc_next.h"

namespace i2c_bus {

namespace {

constexpr std::size_t kLineCapacity = 512;
constexpr std::size_t kMaxLoggedBytes = 64;

std::atomic_flag warnedLog = ATOMIC_FLAG_INIT;

// Builds one line in a fixed buffer: the log is written on the bus's hot path, which takes
// nothing from the heap. Text that does not fit is cut; the line end always fits.
class Line {
  public:
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        const std::size_t room = kLineCapacity - length_;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line_ + length_, room, format, args);
        va_end(args);
        if (n > 0) {
            length_ += std::min(static_cast<std::size_t>(n), room - 1);
        }
    }
    void End() { line_[length_++] = '\n'; }
    const char* data() const { return line_; }
    std::size_t size() const { return length_; }

  private:
    char line_[kLineCapacity];
    std::size_t length_ = 0;
};

}  // namespace

int OpenLog() {
    const char* path = LogPath();
    if (path == nullptr) {
        return -1;
    }
    const int fd = libc_next::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        WarnOnce(warnedLog, " i2c bus emulator: cannot open the I2C_EMU_LOG file\n");
    }
    return fd;
}

void CloseLog(int logFd) {
    if (logFd >= 0) {
        const int saved = errno;
        libc_next::Close(logFd);
        errno = saved;
    }
}

// Written whole with one O_APPEND write, so that lines of threads and processes sharing the file
// never mix: seq, address, direction, bytes, result, decoded, separated by tabs.
void LogTransfer(int logFd, const LoggedTransfer& t) {
    if (logFd < 0) {
        return;
    }
    Line line;
    line.Add("%lu\t0x%02x\t%s\t", t.seq, static_cast<unsigned>(t.address) & 0xFFu, t.direction);
    const std::size_t shown = t.count < kMaxLoggedBytes ? t.count : kMaxLoggedBytes;
    for (std::size_t i = 0; i < shown; ++i) {
        line.Add(i == 0 ? "%02x" : " %02x", t.bytes[i]);
    }
    if (shown < t.count) {
        line.Add(" ...");
    }
    line.Add("\t%s\t%s", t.result, t.decoded);
    line.End();

    const int saved = errno;
    libc_next::Write(logFd, line.data(), line.size());
    errno = saved;
}

}  // namespace i2c_bus
