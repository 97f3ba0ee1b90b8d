// lensctl preset where the build had no HTTP client library (libcurl) or JSON library.
#include <cstdio>

#include "lensctl/exit_status.h"
#include "lensctl/preset.h"

int RunPreset(const std::vector<std::string>&, const ServiceOptions&) {
    std::fputs(
        "lensctl: preset: this lensctl was built without libcurl, so it cannot reach the "
        "camera service; use its HTTP API (/api/v1/presets) with curl\n",
        stderr);
    return kExitService;
}
