#ifndef VV_TESTS_SUPPORT_WAIT_H
#define VV_TESTS_SUPPORT_WAIT_H

#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;

// Every wait gives up after this long unless it says otherwise, so that a broken build fails
// instead of hanging. Nothing here measures time: a slow machine only waits longer.
constexpr std::chrono::seconds kPatience{30};

// For a program's first window: a sanitizer build of the panel and the viewer starting
// together on a busy machine can take most of a minute to map it.
constexpr std::chrono::seconds kWindowPatience{60};

// Asks `done` every `step` until it holds; false if it still does not after `patience`.
template <typename Condition>
bool WaitFor(Condition done, Clock::duration patience = kPatience,
             Clock::duration step = std::chrono::milliseconds(20)) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

#endif
