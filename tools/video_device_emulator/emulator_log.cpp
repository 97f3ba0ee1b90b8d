#include "tools/video_device_emulator/emulator_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "tools/libc_next/libc_next.h"

EmulatorLog::~EmulatorLog() {
    if (fd_ >= 0) {
        libc_next::Close(fd_);
    }
}

void EmulatorLog::Open(const char* path) {
    if (path == nullptr || *path == '\0') {
        return;
    }
    fd_ = libc_next::Open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void EmulatorLog::Line(const char* format, ...) {
    if (fd_ < 0) {
        return;
    }
    char line[512];
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int used =
        std::snprintf(line, sizeof line, "%lld.%06ld [%d] ", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000, static_cast<int>(getpid()));
    va_list args;
    va_start(args, format);
    used += std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (used > static_cast<int>(sizeof line) - 2) {
        used = sizeof line - 2;
    }
    line[used++] = '\n';
    // One write per line keeps lines whole when several processes append.
    if (write(fd_, line, used) < 0) {
        // Nothing to report to: the log is the report channel.
    }
}
