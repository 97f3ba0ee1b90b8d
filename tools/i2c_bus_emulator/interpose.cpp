// What a program does on the bus: /dev/i2c-1 and its descriptors are answered here, every other
// path and descriptor goes on to the next library untouched. The spellings of open, ioctl and
// close are libc_next's (interposed_calls.h); read and write are the bus's own.

// The entry points are defined under their plain names, which these settings would rename
// (64-bit offsets and time on 32-bit machines) or wrap (fortification).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <unistd.h>

#include <cstddef>

#include "tools/i2c_bus_emulator/bus_device.h"
#include "tools/libc_next/interposed_calls.h"
#include "tools/libc_next/libc_next.h"

extern "C" void __chk_fail(void) __attribute__((__noreturn__));

namespace {

using i2c_bus::BusHandle;

// read and its fortified spelling; bufferLength is what the fortified caller knows of buffer.
ssize_t Read(int fd, void* buffer, std::size_t count, std::size_t bufferLength,
             interposed::PassOn<ssize_t> passOn) {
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

int interposed::Open(const char* path, int flags, PassOnPath<int> passOn) {
    if (i2c_bus::IsBusPath(path)) {
        return i2c_bus::OpenBus(flags);
    }
    const int fd = passOn(path);
    if (fd >= 0) {
        i2c_bus::DropIfStale(fd);
    }
    return fd;
}

int interposed::Ioctl(int fd, unsigned long request, void* argument, PassOn<int> passOn) {
    BusHandle h;
    return i2c_bus::LookUp(fd, &h) ? i2c_bus::BusIoctl(h, request, argument) : passOn();
}

int interposed::Close(int fd, PassOn<int> passOn) {
    i2c_bus::ForgetBus(fd);
    return passOn();
}

extern "C" {

EXPORTED ssize_t write(int fd, const void* buffer, std::size_t count) {
    VV_SANITIZER_READY();
    static const libc_next::Call<ssize_t(int, const void*, std::size_t)> next("write");
    BusHandle h;
    return i2c_bus::LookUp(fd, &h) ? i2c_bus::BusWrite(h, buffer, count) : next(fd, buffer, count);
}

EXPORTED ssize_t read(int fd, void* buffer, std::size_t count) {
    VV_SANITIZER_READY();
    static const libc_next::Call<ssize_t(int, void*, std::size_t)> next("read");
    return Read(fd, buffer, count, count, [&] { return next(fd, buffer, count); });
}

EXPORTED ssize_t __read_chk(int fd, void* buffer, std::size_t count, std::size_t bufferLength) {
    VV_SANITIZER_READY();
    static const libc_next::Call<ssize_t(int, void*, std::size_t, std::size_t)> next("__read_chk");
    return Read(fd, buffer, count, bufferLength,
                [&] { return next(fd, buffer, count, bufferLength); });
}

}  // extern "C"
