/*
 * Waits out a script's sleep against a fixed deadline on the monotonic clock, which setting the
 * wall clock does not move.
 */
#include "lensctl/sleep.h"

#include <poll.h>
#include <time.h>

#include <cmath>

#include "lensctl/end_signals.h"

namespace {

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

void SleepUnlessEnded(double seconds, const sigset_t& waitMask) {
    const double deadline = Now() + seconds;
    for (;;) {
        if (endSignal != 0) {
            return;
        }
        const double left = deadline - Now();
        if (left <= 0) {
            return;
        }
        const timespec wait{static_cast<time_t>(left),
                            static_cast<long>((left - std::floor(left)) * 1e9)};
        // waitMask holds only during this call. After any early wake the loop checks endSignal,
        // then waits just the time left.
        ppoll(nullptr, 0, &wait, &waitMask);
    }
}
