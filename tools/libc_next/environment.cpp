#include "tools/libc_next/environment.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "tools/libc_next/libc_next.h"

namespace libc_next {

namespace {

// The variables already reported, by the address of their name: each emulator names its
// variables with constants, and has fewer than this many.
constexpr int kReportedCapacity = 16;
std::atomic<const char*> reported[kReportedCapacity];

bool FirstReport(const char* variable) {
    for (std::atomic<const char*>& slot : reported) {
        const char* seen = nullptr;
        if (slot.compare_exchange_strong(seen, variable) || seen == variable) {
            return seen == nullptr;
        }
    }
    return true;
}

}  // namespace

void ReportUnknown(const char* emulator, const char* variable, const char* value) {
    if (!FirstReport(variable)) {
        return;
    }
    const int saved = errno;
    char line[256];
    const int n =
        std::snprintf(line, sizeof line, " %s: %s=%.64s is not known, using the default\n",
                      emulator, variable, value);
    if (n > 0) {
        const std::size_t length = static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1;
        if (Write(STDERR_FILENO, line, length) < 0) {
            // Standard error is the only place to say it.
        }
    }
    errno = saved;
}

void WarnOnce(std::atomic_flag& once, const char* message) {
    if (!once.test_and_set()) {
        const int saved = errno;
        if (Write(STDERR_FILENO, message, std::strlen(message)) < 0) {
            // Standard error is the only place to say it.
        }
        errno = saved;
    }
}

std::uint32_t ReadCount(const char* emulator, const char* variable, std::uint32_t fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long count = std::strtoul(value, &end, 10);
    if (*value < '0' || *value > '9' || *end != '\0' || count >= UINT32_MAX) {
        ReportUnknown(emulator, variable, value);
        return fallback;
    }
    return static_cast<std::uint32_t>(count);
}

const char* ReadPath(const char* variable) {
    const char* path = std::getenv(variable);
    return path != nullptr && *path != '\0' ? path : nullptr;
}

}  // namespace libc_next
