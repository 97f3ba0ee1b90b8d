/*
 * Stores the number of a caught end signal in a flag the main path can poll, installing the
 * handlers before blocking so that none of these signals kills the process.
 */
#include "lensctl/end_signals.h"

#include <initializer_list>

volatile std::sig_atomic_t endSignal = 0;

namespace {

void Catch(int signal) { endSignal = signal; }

}  // namespace

sigset_t HoldEndSignals() {
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaddset(&endSignals, s);
        struct sigaction action {};
        action.sa_handler = Catch;
        sigaction(s, &action, nullptr);
    }
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &endSignals, &waitMask);
    return waitMask;
}
