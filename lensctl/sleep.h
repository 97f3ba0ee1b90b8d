#ifndef VV_LENSCTL_SLEEP_H
#define VV_LENSCTL_SLEEP_H

#include <signal.h>

// A script's sleep: waits the seconds, but ends at once when an end signal arrives. The end
// signals are held back outside sleeps; waitMask lets them through while it waits.
void SleepUnlessEnded(double seconds, const sigset_t& waitMask);

#endif
