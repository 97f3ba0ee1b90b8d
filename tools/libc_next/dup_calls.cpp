// Every spelling of the calls of dup_calls.h, each forwarding to the emulator's one body.

#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "tools/libc_next/dup_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

#include "tools/libc_next/libc_next.h"

namespace {

bool Duplicates(int command) { return command == F_DUPFD || command == F_DUPFD_CLOEXEC; }

}  // namespace

// fcntl's third argument is an int or a pointer by command; it is taken as a pointer-sized
// word and passed on as it came, as the C library does.
#define FCNTL_SPELLING(name)                                                         \
    EXPORTED int name(int fd, int command, ...) {                                    \
        VV_SANITIZER_READY();                                                        \
        static const libc_next::Call<int(int, int, ...)> next(#name);                \
        va_list args;                                                                \
        va_start(args, command);                                                     \
        void* argument = va_arg(args, void*);                                        \
        va_end(args);                                                                \
        if (!Duplicates(command)) {                                                  \
            return next(fd, command, argument);                                      \
        }                                                                            \
        return interposed::Dup(fd, -1, [&] { return next(fd, command, argument); }); \
    }

extern "C" {

EXPORTED int dup(int fd) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int)> next("dup");
    return interposed::Dup(fd, -1, [&] { return next(fd); });
}

EXPORTED int dup2(int fd, int newFd) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, int)> next("dup2");
    return interposed::Dup(fd, newFd, [&] { return next(fd, newFd); });
}

EXPORTED int dup3(int fd, int newFd, int flags) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, int, int)> next("dup3");
    return interposed::Dup(fd, newFd, [&] { return next(fd, newFd, flags); });
}

FCNTL_SPELLING(fcntl)
FCNTL_SPELLING(fcntl64)

}  // extern "C"
