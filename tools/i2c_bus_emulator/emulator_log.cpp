#include "emulator_log.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "emulator_settings.h"
#include "libc_next.h"

namespace i2c_bus {

namespace {

constexpr std::size_t kLineCapacity = 512;
constexpr std::size_t kMaxLoggedBytes = 64;

std::atomic_flag warnedLog = ATOMIC_FLAG_INIT;

// Builds one line in a fixed buffer: the log is written on the bus's hot path, which takes
// nothing from the heap.
class Line {
  public:
    void Text(const char* text) {
        while (*text != '\0' && length_ < kLineCapacity - 1) {
            line_[length_++] = *text++;
        }
    }
    void HexByte(unsigned value) {
        static const char kDigits[] = "0123456789abcdef";
        if (length_ + 2 < kLineCapacity) {
            line_[length_++] = kDigits[(value >> 4) & 0xF];
            line_[length_++] = kDigits[value & 0xF];
        }
    }
    void Unsigned(unsigned long value) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length_ < kLineCapacity - 1) {
            line_[length_++] = digits[--n];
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
    line.Unsigned(t.seq);
    line.Text("\t0x");
    line.HexByte(static_cast<unsigned>(t.address));
    line.Text("\t");
    line.Text(t.direction);
    line.Text("\t");
    const std::size_t shown = t.count < kMaxLoggedBytes ? t.count : kMaxLoggedBytes;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            line.Text(" ");
        }
        line.HexByte(t.bytes[i]);
    }
    if (shown < t.count) {
        line.Text(" ...");
    }
    line.Text("\t");
    line.Text(t.result);
    line.Text("\t");
    line.Text(t.decoded);
    line.End();

    const int saved = errno;
    libc_next::Write(logFd, line.data(), line.size());
    errno = saved;
}

}  // namespace i2c_bus
