// CPU time per camera command: N zoom-in commands through the command set, with whatever
// stands behind /dev/i2c-1 (the emulated bus when preloaded).
//
//   bus_command_cost [N]
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "camera/command_set.h"

namespace {

// Microseconds as a double, so the nanosecond part survives as a fraction: 2 s and 500 ns give
// 2000000.5.
double ClockUs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double RusageUs(const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // Both clocks are read inside the two getrusage calls, so user_us plus sys_us also covers the
    // clock reads, a fixed cost that shrinks per command as the count grows.
    const double cpu0 = ClockUs(CLOCK_PROCESS_CPUTIME_ID);
    const double wall0 = ClockUs(CLOCK_MONOTONIC);
    long failures = 0;
    for (long i = 0; i < count; ++i) {
        // A failed command is counted but does not stop the loop, so its time stays in the
        // averages.
        if (I2C_Zoom_Fuction(0x01, 3, nullptr) != 0) {
            ++failures;
        }
    }
    const double cpu = ClockUs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wall = ClockUs(CLOCK_MONOTONIC) - wall0;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Times are per command, failures a total: 250000 us of CPU over 10000 commands prints
    // cpu_us=25.000.
    std::printf(
        "bench: commands=%ld failures=%ld cpu_us=%.3f wall_us=%.3f user_us=%.3f sys_us=%.3f\n",
        count, failures, cpu / count, wall / count,
        (RusageUs(after.ru_utime) - RusageUs(before.ru_utime)) / count,
        (RusageUs(after.ru_stime) - RusageUs(before.ru_stime)) / count);
    return failures == 0 ? 0 : 1;
}
