#ifndef VV_LENSD_DEVICE_HOLDER_H
#define VV_LENSD_DEVICE_HOLDER_H

#include <string>

// Which other process has a device open, found as one would by hand: each process's open
// descriptors under /proc, compared with the device by the node they lead to (the same
// character device) or by name. "PID (COMMAND)" of the first found, or "" when none is
// visible (another user's processes are hidden from an unprivileged service).
std::string DeviceHolder(const std::string& device);

#endif
