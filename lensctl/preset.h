#ifndef VV_LENSCTL_PRESET_H
#define VV_LENSCTL_PRESET_H

#include <string>
#include <vector>

// Where the camera service is and who asks it.
struct ServiceOptions {
    std::string url;              // http://HOST:PORT, from --service or LENSCTL_SERVICE
    std::string credentialsFile;  // one line USER:PASSWORD; empty: none (the loopback's way)
};

// lensctl preset list|save|go|rename|delete ...: the service's presets. words follow "preset".
// Returns lensctl's exit status.
int RunPreset(const std::vector<std::string>& words, const ServiceOptions& service);

#endif
