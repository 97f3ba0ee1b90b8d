// Prints the emulated camera module's settings from its state file, one "name value" a line,
// so that a test can see what the frames it sent left in the module.
//
//   module_state_dump [STATE-FILE]
#include <cstdio>
#include <string>

#include "tools/camera_module/shared_module.h"

int main(int argc, char** argv) {
    camera_module::SharedModule module(argc > 1 ? argv[1] : "");
    if (!module.IsShared()) {
        return 1;
    }
    const camera_module::ModuleState s = module.Read();
    const struct {
        const char* name;
        unsigned value;
    } fields[] = {
        {"zoomGoToPosition", s.zoomGoToPosition},
        {"focusMode", static_cast<unsigned>(s.focusMode)},
        {"whiteBalanceMode", static_cast<unsigned>(s.whiteBalanceMode)},
        {"redGain", s.redGain},
        {"blueGain", s.blueGain},
        {"pushes", s.pushes},
        {"manualExposure", s.manualExposure},
        {"exposureGain", s.exposureGain},
        {"iris", s.iris},
        {"shutter", s.shutter},
        {"wdrOn", s.wdrOn},
        {"wdrLevel", s.wdrLevel},
        {"dnrOn", s.dnrOn},
        {"dnrLevel", s.dnrLevel},
        {"videoMode", s.videoMode},
        {"apertureGain", s.apertureGain},
        {"mirror", s.mirror},
        {"flip", s.flip},
        {"freeze", s.freeze},
        {"stabilizerOn", s.stabilizerOn},
        {"stabilizerLevel", s.stabilizerLevel},
        {"stabilizerFilter", s.stabilizerFilter},
    };
    for (const auto& f : fields) {
        std::printf("%s %u\n", f.name, f.value);
    }
    return 0;
}
