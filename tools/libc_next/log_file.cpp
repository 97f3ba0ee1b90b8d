/*
 * Formats an event into a stack buffer and appends it to the log with one write on the next
 * library, so that logging does not re-enter an emulator's own calls. Nothing is written until
 * Open has succeeded on a non-empty path, nor after Close: fd_ is -1 then and Line returns at
 * once. Each method that makes a system call puts errno back, as the caller's own result may
 * depend on it.
 */
#include "tools/libc_next/log_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "tools/libc_next/libc_next.h"

namespace libc_next {

namespace {

constexpr std::size_t kLineCapacity = 512;

}  // namespace

bool LogFile::Open(const char* path, Stamp stamp) {
    stamp_ = stamp;
    if (path == nullptr || *path == '\0') {
        return true;
    }
    const int saved = errno;
    fd_ = libc_next::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    errno = saved;
    return fd_ >= 0;
}

void LogFile::Close() {
    if (fd_ >= 0) {
        const int saved = errno;
        libc_next::Close(fd_);
        errno = saved;
        fd_ = -1;
    }
}

void LogFile::Line(const char* format, ...) const {
    if (fd_ < 0) {
        return;
    }
    const int saved = errno;
    char line[kLineCapacity];
    std::size_t used = 0;
    // Keeps what fits and room for the line end.
    auto advance = [&](int n) {
        if (n > 0) {
            // snprintf returns the length the whole text would have had, hence the min: a
            // 600-character message gives used = 510, the line end goes to index 510 and 511 bytes
            // are written.
            used = std::min(used + static_cast<std::size_t>(n), sizeof line - 2);
        }
    };
    if (stamp_ == Stamp::kTimeAndProcess) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        advance(std::snprintf(line, sizeof line - 1, "%lld.%06ld [%d] ",
                              static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                              static_cast<int>(getpid())));
    }
    va_list args;
    va_start(args, format);
    advance(std::vsnprintf(line + used, sizeof line - 1 - used, format, args));
    va_end(args);
    line[used++] = '\n';
    if (libc_next::Write(fd_, line, used) < 0) {
        // Nothing to report to: the log is the report channel.
    }
    errno = saved;
}

}  // namespace libc_next
