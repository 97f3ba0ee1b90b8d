#ifndef VV_LIBC_NEXT_DUP_CALLS_H
#define VV_LIBC_NEXT_DUP_CALLS_H

// The calls that give a descriptor a second number: dup, dup2, dup3 and fcntl's F_DUPFD and
// F_DUPFD_CLOEXEC. dup_calls.cpp, compiled into an emulator whose descriptors programs copy
// (a streaming library hands its buffer pool a dup of the device), defines the spellings; the
// emulator defines the body, which lets the call happen and then knows the new number as the
// same open device.

#include "tools/libc_next/interposed_calls.h"

namespace interposed {

// oldFd copied to the number passOn() returns (newFd for dup2 and dup3, -1 otherwise).
int Dup(int oldFd, int newFd, PassOn<int> passOn);

}  // namespace interposed

#endif
