#ifndef VV_LENSCTL_END_SIGNALS_H
#define VV_LENSCTL_END_SIGNALS_H

#include <signal.h>

#include <csignal>

// The signals that end a script or the keys mode: Ctrl+C, Ctrl+\, a hang-up, a stop request.
// The one caught lands here; 0 while none came.
extern volatile std::sig_atomic_t endSignal;

// Catches the end signals and holds them back from now on, so that the clean-up after them
// always runs on the main path. Returns the mask to wait with (ppoll, pselect): the one in
// force before, which lets them through only while waiting.
sigset_t HoldEndSignals();

#endif
