// The C library entry points a program uses on the video device, replaced for /dev/video0 and
// its descriptors; every other path and descriptor goes on to the next library untouched.

// This file defines the entry points under their plain names, which these settings would
// rename (64-bit offsets and time on 32-bit machines) or wrap (fortification). Both variants
// are defined below instead, whatever the program was built with.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "emulator_log.h"
#include "emulator_settings.h"
#include "libc_next.h"
#include "video_device.h"

// Everything else in the library stays hidden, so that it cannot clash with the program's names.
#define EXPORTED __attribute__((visibility("default")))

namespace {

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using FortifiedOpenFunction = int (*)(const char*, int);
using FortifiedOpenAtFunction = int (*)(int, const char*, int);
using IoctlFunction = int (*)(int, unsigned long, ...);
template <typename Offset>
using MmapFunction = void* (*)(void*, std::size_t, int, int, int, Offset);

// One lock for the table and every device: calls on the device are short, and a program
// rarely has more than one thread on it.
std::mutex& DeviceLock() {
    static std::mutex lock;
    return lock;
}

std::map<int, std::shared_ptr<VideoDevice>>& Devices() {
    static std::map<int, std::shared_ptr<VideoDevice>> devices;
    return devices;
}

// Lets every call on other descriptors pass without taking the lock while no device is open.
std::atomic<int> openDevices{0};

bool IsDevicePath(const char* path) {
    return path != nullptr && std::strcmp(path, kDevicePath) == 0;
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::kNoDevice:
            return "nodev";
        case Fault::kUnplug:
            return "unplug";
        case Fault::kNoFirstFrame:
            return "no-first-frame";
        default:
            return "none";
    }
}

int OpenDevice(int flags) {
    const EmulatorSettings settings = ReadSettings();
    if (settings.fault == Fault::kNoDevice) {
        EmulatorLog log;
        log.Open(settings.logPath.c_str());
        log.Line("open %s: no device (fault nodev)", kDevicePath);
        errno = ENOENT;
        return -1;
    }
    int error = 0;
    std::unique_ptr<VideoDevice> device = VideoDevice::Open(settings, flags, &error);
    if (device == nullptr) {
        errno = error;
        return -1;
    }
    const int fd = device->Fd();
    device->Log().Line("open %s flags 0x%x: fd %d, fault %s", kDevicePath,
                       static_cast<unsigned>(flags), fd, FaultName(settings.fault));
    try {
        std::lock_guard<std::mutex> hold(DeviceLock());
        // A stale entry can only be a device whose descriptor was closed behind our back.
        if (Devices().insert_or_assign(fd, std::move(device)).second) {
            ++openDevices;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

std::shared_ptr<VideoDevice> FindDevice(int fd) {
    if (openDevices.load() == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(DeviceLock());
    const auto found = Devices().find(fd);
    return found != Devices().end() ? found->second : nullptr;
}

// The mode argument exists only where the flags create a file; it is passed as an int.
mode_t ModeArgument(int flags, va_list args) {
    return TakesMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int DeviceIoctl(VideoDevice& device, int fd, unsigned long request, void* arg) {
    for (;;) {
        int result;
        {
            std::lock_guard<std::mutex> hold(DeviceLock());
            result = device.Ioctl(request, arg);
        }
        // A blocking descriptor waits in DQBUF for the next frame, outside the lock.
        const bool wait = result == -EAGAIN && VideoDevice::IsDequeue(request) &&
                          (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
        if (wait) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, -1) < 0) {
                return -1;
            }
            continue;
        }
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
}

int Ioctl(IoctlFunction next, int fd, unsigned long request, void* arg) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    if (device == nullptr) {
        return next(fd, request, arg);
    }
    return DeviceIoctl(*device, fd, request, arg);
}

template <typename Offset>
void* Mmap(MmapFunction<Offset> next, void* address, std::size_t length, int protection, int flags,
           int fd, Offset offset) {
    const std::shared_ptr<VideoDevice> device = FindDevice(fd);
    if (device == nullptr) {
        return next(address, length, protection, flags, fd, offset);
    }
    int error = 0;
    void* mapped;
    {
        std::lock_guard<std::mutex> hold(DeviceLock());
        mapped = device->Map(address, length, protection, flags, offset, &error);
    }
    if (mapped == MAP_FAILED) {
        errno = error;
    }
    return mapped;
}

}  // namespace

extern "C" {

EXPORTED int open(const char* path, int flags, ...) {
    static const auto next = libc_next::Find<OpenFunction>("open");
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return next(path, flags, mode);
}

EXPORTED int open64(const char* path, int flags, ...) {
    static const auto next = libc_next::Find<OpenFunction>("open64");
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return next(path, flags, mode);
}

EXPORTED int openat(int dirFd, const char* path, int flags, ...) {
    static const auto next = libc_next::Find<OpenAtFunction>("openat");
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return next(dirFd, path, flags, mode);
}

EXPORTED int openat64(int dirFd, const char* path, int flags, ...) {
    static const auto next = libc_next::Find<OpenAtFunction>("openat64");
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return next(dirFd, path, flags, mode);
}

// The fortified forms a program built with _FORTIFY_SOURCE calls instead.
EXPORTED int __open_2(const char* path, int flags) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    static const auto next = libc_next::Find<FortifiedOpenFunction>("__open_2");
    return next(path, flags);
}

EXPORTED int __open64_2(const char* path, int flags) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    static const auto next = libc_next::Find<FortifiedOpenFunction>("__open64_2");
    return next(path, flags);
}

EXPORTED int __openat_2(int dirFd, const char* path, int flags) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    static const auto next = libc_next::Find<FortifiedOpenAtFunction>("__openat_2");
    return next(dirFd, path, flags);
}

EXPORTED int __openat64_2(int dirFd, const char* path, int flags) {
    if (IsDevicePath(path)) {
        return OpenDevice(flags);
    }
    static const auto next = libc_next::Find<FortifiedOpenAtFunction>("__openat64_2");
    return next(dirFd, path, flags);
}

EXPORTED int close(int fd) {
    static const auto next = libc_next::Find<int (*)(int)>("close");
    if (openDevices.load() == 0) {
        return next(fd);
    }
    std::shared_ptr<VideoDevice> device;
    {
        std::lock_guard<std::mutex> hold(DeviceLock());
        const auto found = Devices().find(fd);
        if (found != Devices().end()) {
            device = std::move(found->second);
            Devices().erase(found);
            --openDevices;
        }
    }
    if (device == nullptr) {
        return next(fd);
    }
    device->Log().Line("fd %d closed", fd);
    return 0;  // the device closes its descriptors when its last user lets go
}

EXPORTED int ioctl(int fd, unsigned long request, ...) __THROW {
    // A pointer for every request the device knows; passed on as it came for the others.
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static const auto next = libc_next::Find<IoctlFunction>("ioctl");
    return Ioctl(next, fd, request, arg);
}

// What ioctl() is called under by programs for 32-bit machines built with 64-bit time_t.
EXPORTED int __ioctl_time64(int fd, unsigned long request, ...) __THROW {
    // A pointer for every request the device knows; passed on as it came for the others.
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static const auto timeNext = libc_next::Find<IoctlFunction>("__ioctl_time64");
    static const auto plainNext = libc_next::Find<IoctlFunction>("ioctl");
    return Ioctl(timeNext != nullptr ? timeNext : plainNext, fd, request, arg);
}

EXPORTED void* mmap(void* address, std::size_t length, int protection, int flags, int fd,
                    off_t offset) __THROW {
    static const auto next = libc_next::Find<MmapFunction<off_t>>("mmap");
    return Mmap(next, address, length, protection, flags, fd, offset);
}

EXPORTED void* mmap64(void* address, std::size_t length, int protection, int flags, int fd,
                      off64_t offset) __THROW {
    static const auto next = libc_next::Find<MmapFunction<off64_t>>("mmap64");
    return Mmap(next, address, length, protection, flags, fd, offset);
}

}  // extern "C"
