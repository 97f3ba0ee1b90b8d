// Every spelling of the calls of interposed_calls.h, each forwarding to the emulator's one body.

// The entry points are defined under their plain names, which these settings would rename
// (64-bit offsets and time on 32-bit machines) or wrap (fortification).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "tools/libc_next/interposed_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>

#include "tools/libc_next/libc_next.h"

namespace {

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

// The mode argument exists only where the flags create a file; it is passed as an int. Only
// the variadic function itself can reach its arguments, hence a macro.
#define READ_MODE(mode, flags)                             \
    do {                                                   \
        if (TakesMode(flags)) {                            \
            va_list args;                                  \
            va_start(args, flags);                         \
            mode = static_cast<mode_t>(va_arg(args, int)); \
            va_end(args);                                  \
        }                                                  \
    } while (false)

// The third argument of ioctl is taken as a pointer-sized word whatever it is, as the C library
// does.
#define READ_IOCTL_ARGUMENT(argument, request) \
    do {                                       \
        va_list args;                          \
        va_start(args, request);               \
        argument = va_arg(args, void*);        \
        va_end(args);                          \
    } while (false)

extern "C" {

EXPORTED int open(const char* path, int flags, ...) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int, ...)> next("open");
    mode_t mode = 0;
    READ_MODE(mode, flags);
    return interposed::Open(path, flags, [&](const char* p) { return next(p, flags, mode); });
}

EXPORTED int open64(const char* path, int flags, ...) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int, ...)> next("open64");
    mode_t mode = 0;
    READ_MODE(mode, flags);
    return interposed::Open(path, flags, [&](const char* p) { return next(p, flags, mode); });
}

EXPORTED int openat(int dirFd, const char* path, int flags, ...) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat");
    mode_t mode = 0;
    READ_MODE(mode, flags);
    return interposed::Open(path, flags,
                            [&](const char* p) { return next(dirFd, p, flags, mode); });
}

EXPORTED int openat64(int dirFd, const char* path, int flags, ...) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat64");
    mode_t mode = 0;
    READ_MODE(mode, flags);
    return interposed::Open(path, flags,
                            [&](const char* p) { return next(dirFd, p, flags, mode); });
}

// The fortified forms that -D_FORTIFY_SOURCE builds call when the flags are not constant.
EXPORTED int __open_2(const char* path, int flags) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int)> next("__open_2");
    return interposed::Open(path, flags, [&](const char* p) { return next(p, flags); });
}

EXPORTED int __open64_2(const char* path, int flags) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(const char*, int)> next("__open64_2");
    return interposed::Open(path, flags, [&](const char* p) { return next(p, flags); });
}

EXPORTED int __openat_2(int dirFd, const char* path, int flags) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int)> next("__openat_2");
    return interposed::Open(path, flags, [&](const char* p) { return next(dirFd, p, flags); });
}

EXPORTED int __openat64_2(int dirFd, const char* path, int flags) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, const char*, int)> next("__openat64_2");
    return interposed::Open(path, flags, [&](const char* p) { return next(dirFd, p, flags); });
}

EXPORTED int ioctl(int fd, unsigned long request, ...) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, unsigned long, ...)> next("ioctl");
    void* argument = nullptr;
    READ_IOCTL_ARGUMENT(argument, request);
    // The kernel takes the request as 32 bits; a program that passes a negative int gets it
    // sign-extended here.
    return interposed::Ioctl(fd, static_cast<unsigned int>(request), argument,
                             [&] { return next(fd, request, argument); });
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
EXPORTED int __ioctl_time64(int fd, unsigned long request, ...) __THROW {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int, unsigned long, ...)> next("__ioctl_time64");
    void* argument = nullptr;
    READ_IOCTL_ARGUMENT(argument, request);
    return interposed::Ioctl(fd, static_cast<unsigned int>(request), argument,
                             [&] { return next(fd, request, argument); });
}
#endif

EXPORTED int close(int fd) {
    VV_SANITIZER_READY();
    static const libc_next::Call<int(int)> next("close");
    return interposed::Close(fd, [&] { return next(fd); });
}

}  // extern "C"
