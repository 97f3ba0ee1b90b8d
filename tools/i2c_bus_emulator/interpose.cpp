// The C library entry points a program uses on the bus, replaced for /dev/i2c-1 and its
// descriptors; every other path and descriptor goes on to the next library untouched. Each call
// has one body; its other spellings (64-bit, fortified, 64-bit time) forward to it.

// This file defines the entry points under their plain names, which these settings would
// rename (64-bit offsets and time on 32-bit machines) or wrap (fortification). Both variants
// are defined below instead, whatever the program was built with.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>

#include "bus_device.h"
#include "libc_next.h"

// Everything else in the library stays hidden, so that it cannot clash with the program's names.
#define EXPORTED __attribute__((visibility("default")))

extern "C" void __chk_fail(void) __attribute__((__noreturn__));

namespace {

using i2c_bus::BusHandle;

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The mode argument exists only where the flags create a file; it is passed as an int.
mode_t ModeArgument(int flags, va_list args) {
    return TakesMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// open and every spelling of it: the bus, or the next library's call (passOn).
template <typename PassOn>
int Open(const char* path, int flags, PassOn passOn) {
    if (i2c_bus::IsBusPath(path)) {
        return i2c_bus::OpenBus(flags);
    }
    const int fd = passOn();
    if (fd >= 0) {
        i2c_bus::DropIfStale(fd);
    }
    return fd;
}

template <typename PassOn>
int Ioctl(int fd, unsigned long request, void* argument, PassOn passOn) {
    BusHandle h;
    return i2c_bus::LookUp(fd, &h) ? i2c_bus::BusIoctl(h, request, argument) : passOn();
}

// read and its fortified spelling; bufferLength is what the fortified caller knows of buffer.
template <typename PassOn>
ssize_t Read(int fd, void* buffer, std::size_t count, std::size_t bufferLength, PassOn passOn) {
    BusHandle h;
    if (!i2c_bus::LookUp(fd, &h)) {
        return passOn();
    }
    if (count > bufferLength) {
        __chk_fail();
    }
    return i2c_bus::BusRead(h, buffer, count);
}

}  // namespace

extern "C" {

EXPORTED int open(const char* path, int flags, ...) {
    static const libc_next::Call<int(const char*, int, ...)> next("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(path, flags, mode); });
}

EXPORTED int open64(const char* path, int flags, ...) {
    static const libc_next::Call<int(const char*, int, ...)> next("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(path, flags, mode); });
}

EXPORTED int openat(int dirFd, const char* path, int flags, ...) {
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(dirFd, path, flags, mode); });
}

EXPORTED int openat64(int dirFd, const char* path, int flags, ...) {
    static const libc_next::Call<int(int, const char*, int, ...)> next("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Open(path, flags, [&] { return next(dirFd, path, flags, mode); });
}

// The fortified forms that -D_FORTIFY_SOURCE builds call when the flags are not constant.
EXPORTED int __open_2(const char* path, int flags) {
    static const libc_next::Call<int(const char*, int)> next("__open_2");
    return Open(path, flags, [&] { return next(path, flags); });
}

EXPORTED int __open64_2(const char* path, int flags) {
    static const libc_next::Call<int(const char*, int)> next("__open64_2");
    return Open(path, flags, [&] { return next(path, flags); });
}

EXPORTED int __openat_2(int dirFd, const char* path, int flags) {
    static const libc_next::Call<int(int, const char*, int)> next("__openat_2");
    return Open(path, flags, [&] { return next(dirFd, path, flags); });
}

EXPORTED int __openat64_2(int dirFd, const char* path, int flags) {
    static const libc_next::Call<int(int, const char*, int)> next("__openat64_2");
    return Open(path, flags, [&] { return next(dirFd, path, flags); });
}

// The third argument is taken as a pointer-sized word whatever it is, as the C library does.
EXPORTED int ioctl(int fd, unsigned long request, ...) __THROW {
    static const libc_next::Call<int(int, unsigned long, ...)> next("ioctl");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Ioctl(fd, request, argument, [&] { return next(fd, request, argument); });
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
// What 32-bit builds with a 64-bit time_t call in place of ioctl.
EXPORTED int __ioctl_time64(int fd, unsigned long request, ...) __THROW {
    static const libc_next::Call<int(int, unsigned long, ...)> next("__ioctl_time64");
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    return Ioctl(fd, request, argument, [&] { return next(fd, request, argument); });
}
#endif

EXPORTED ssize_t write(int fd, const void* buffer, std::size_t count) {
    static const libc_next::Call<ssize_t(int, const void*, std::size_t)> next("write");
    BusHandle h;
    return i2c_bus::LookUp(fd, &h) ? i2c_bus::BusWrite(h, buffer, count) : next(fd, buffer, count);
}

EXPORTED ssize_t read(int fd, void* buffer, std::size_t count) {
    static const libc_next::Call<ssize_t(int, void*, std::size_t)> next("read");
    return Read(fd, buffer, count, count, [&] { return next(fd, buffer, count); });
}

EXPORTED ssize_t __read_chk(int fd, void* buffer, std::size_t count, std::size_t bufferLength) {
    static const libc_next::Call<ssize_t(int, void*, std::size_t, std::size_t)> next("__read_chk");
    return Read(fd, buffer, count, bufferLength,
                [&] { return next(fd, buffer, count, bufferLength); });
}

EXPORTED int close(int fd) {
    static const libc_next::Call<int(int)> next("close");
    i2c_bus::ForgetBus(fd);
    return next(fd);
}

}  // extern "C"
