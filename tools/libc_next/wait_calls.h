#ifndef VV_LIBC_NEXT_WAIT_CALLS_H
#define VV_LIBC_NEXT_WAIT_CALLS_H

// The calls that wait for descriptors to become ready: poll, ppoll, select and pselect, with
// their fortified forms and, where a 32-bit build has a 64-bit time_t, __ppoll64, __select64
// and __pselect64. wait_calls.cpp, compiled into an emulator whose descriptors report more than
// the C library can see (a camera's control events, POLLPRI), defines the spellings; the
// emulator defines the bodies.

#include <poll.h>
#include <sys/select.h>

#include <cstdint>

#include "tools/libc_next/interposed_calls.h"

namespace interposed {

// The caller's wait, made with another timeout: nanoseconds, negative for none.
using PassOnWait = PassOn<int, std::int64_t>;

// poll, ppoll and their other spellings; timeoutNs negative waits for ever.
int Poll(pollfd* fds, nfds_t count, std::int64_t timeoutNs, PassOnWait passOn);

// select, pselect and their other spellings; each attempt of passOn waits on the sets as they
// are when it is called.
int Select(int count, fd_set* read, fd_set* write, fd_set* except, std::int64_t timeoutNs,
           PassOnWait passOn);

}  // namespace interposed

#endif
