#ifndef VV_LENSCTL_KEYS_H
#define VV_LENSCTL_KEYS_H

#include <string>

#include "control/session.h"

// The keyboard mode: a raw terminal with the keys and the current settings on screen, until
// q or Esc, Ctrl+C, a signal, a lost connection or a failed transfer. Every way out stops the
// motion it started and gives the terminal back as it was. Returns the exit status.
int RunKeys(control::Session& session, const std::string& device, int address);

#endif
