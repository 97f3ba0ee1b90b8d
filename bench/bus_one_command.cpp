// One zoom-in command, fenced by two closes of descriptors that cannot exist, so that a
// system-call trace shows exactly the calls of one transfer between the fences.
#include <unistd.h>

#include "camera/command_set.h"

constexpr int kFenceBefore = -1000;
constexpr int kFenceAfter = -1001;

int main() {
    close(kFenceBefore);
    const unsigned char status = I2C_Zoom_Fuction(0x01, 3, nullptr);
    close(kFenceAfter);
    return status;
}
