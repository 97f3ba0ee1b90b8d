#ifndef VV_LENSCTL_EXIT_STATUS_H
#define VV_LENSCTL_EXIT_STATUS_H

// lensctl's exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;         // the command line or a script is wrong; nothing was sent
constexpr int kExitBus = 2;           // the bus or the module failed
constexpr int kExitService = 3;       // the camera service cannot be reached (lensctl preset)
constexpr int kExitRefused = 4;       // the camera service refused (credentials, no such preset)
constexpr int kExitSignalBase = 128;  // plus the signal that ended a script or keys

#endif
